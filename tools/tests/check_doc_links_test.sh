#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows that tools/check-doc-links fails on each kind of dead link and passes what GitHub would
# follow, on small documents written into a folder of this test's own, so that the check over
# the real documents is known to be able to fail.
#
#   check_doc_links_test.sh CHECK-DOC-LINKS WORK-FOLDER
set -uo pipefail
checker=$1
work=$2
rm -rf "$work"
mkdir -p "$work/doc"
trap 'rm -rf "$work"' EXIT

failures=0
check() {
    if [ "$1" -eq 0 ]; then
        echo "ok: $2"
    else
        echo "FAILED: $2"
        failures=$((failures + 1))
    fi
}

cat >"$work/doc/guide.md" <<'EOF'
# The guide

## Checking a library from a script: `harnox-check`

## Harnox on Windows: `harnox.exe`

## Notes

## Notes

### Über [the link](other.md) 12_b
EOF
printf '# Other\n' >"$work/doc/other.md"

# Each row: a name, then a document's line whose one link must be found broken.
broken_rows=(
    "a missing file|See [the manual](missing.md)."
    "a missing file with a fragment|See [the manual](missing.md#notes)."
    "a missing heading|See [the notes](doc/guide.md#no-such-heading)."
    "an anchor that keeps the punctuation|See [it](doc/guide.md#checking-a-library-from-a-script:-harnox-check)."
    "an anchor in upper case|See [it](doc/guide.md#Notes)."
    "a repeat beyond the headings|See [it](doc/guide.md#notes-2)."
    "a missing heading in the same document|See [below](#nowhere)."
    "a fragment of a file that is not Markdown|See [it](doc/other.txt#top)."
    "a second link on a line whose first is sound|See [a](doc/other.md) and [b](doc/gone.md)."
    "a missing folder|See [the tools](tools/)."
)
printf 'plain text\n' >"$work/doc/other.txt"
for row in "${broken_rows[@]}"; do
    name=${row%%|*}
    printf '# Top\n\n%s\n' "${row#*|}" >"$work/README.md"
    output=$("$checker" "$work/README.md" 2>&1)
    status=$?
    [ "$status" -ne 0 ] && [[ $output == *"README.md:3: ("* ]]
    check $? "fails on $name, naming the line"
done

printf '# Top\n\nSee [the manual,\nwhich is gone](missing.md).\n' >"$work/README.md"
output=$("$checker" "$work/README.md" 2>&1)
[ $? -ne 0 ] && [[ $output == *"README.md:4: (missing.md)"* ]]
check $? "fails on a link whose text began on the line before"

# One document whose every link leads somewhere, as GitHub renders them.
cat >"$work/README.md" <<'EOF'
# Top

See [the guide](doc/guide.md), [a heading with code](doc/guide.md#checking-a-library-from-a-script-harnox-check),
[a dotted name](doc/guide.md#harnox-on-windows-harnoxexe), [notes](doc/guide.md#notes) and
[the repeated notes](doc/guide.md#notes-1), [letters beyond ASCII](doc/guide.md#über-the-link-12_b),
[this one](#top), [by a detour](doc/../doc/./other.md#other), [a folder](doc/) and
[a site](https://example.org/missing.md).

Code is not followed: `[not a link](gone.md)`, nor

    [indented](gone.md)

```
[fenced](gone.md)
```
EOF
output=$("$checker" "$work/README.md" "$work/doc/guide.md" 2>&1)
status=$?
[ "$status" -eq 0 ] && [[ $output == *"10 relative links in 2 documents"* ]]
check $? "passes links that lead to files and headings, and counts them ($output)"

[ "$failures" -eq 0 ] && echo "check-doc-links: every case as expected" || exit 1
