#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the Debian package that cpack made in a build as Debian would: lintian with no error
# or warning, the AppStream metadata and the desktop entry valid, every binary hardened, the
# manual pages rendering (English in any locale, Japanese in a UTF-8 one), the Windows runners
# shipped, and the programs working from the package unpacked into a temporary root, where
# harnox-check must find the library unpacked beside it rather than any installed one.
#
# usage: check_package.sh BUILD-DIR
# BUILD-DIR is a Release build for the prefix /usr with HARNOX_PACKAGE_CHECKS on, in which cpack
# has run since the last build: cmake --workflow --preset package does all of it, and runs this
# check as its test (ctest -L package). Needs dpkg-dev, lintian, devscripts, help2man, appstream,
# desktop-file-utils, man-db and locales.
set -uo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD-DIR" >&2
    exit 2
fi
build=$1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
give_up() {
    echo "FAIL: $*"
    echo "package: stopped, $((failures + 1)) check(s) failed"
    exit 1
}

for tool in dpkg-deb lintian hardening-check appstreamcli desktop-file-validate man lexgrog; do
    command -v "$tool" >/dev/null || give_up "$tool is not installed"
done

debs=("$build"/harnox_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    give_up "no single harnox_*.deb in $build: run cpack there first"
fi
deb=${debs[0]}
for binary in harnox harnox-check libKIBRANDO.so; do
    [ "$deb" -nt "$build/bin/$binary" ] ||
        give_up "$(basename "$deb") is older than $build/bin/$binary: run cpack there again"
done

echo "=== lintian -EvI --pedantic $(basename "$deb")"
# Lintian warns on its own standard error when run as root, as in containers; that is no finding.
lintian_output=$(lintian -EvI --pedantic "$deb" 2>/dev/null)
lintian_status=$?
[ -n "$lintian_output" ] && echo "$lintian_output"
findings=$(grep -c '^[EW]: ' <<<"$lintian_output")
[ "$findings" -eq 0 ] || fail "lintian reports $findings error(s) or warning(s)"
[ "$lintian_status" -eq 0 ] || fail "lintian exited with status $lintian_status"
echo "lintian: $findings errors or warnings, $(grep -c '^[IPX]: ' <<<"$lintian_output") other tags"

depends=$(dpkg-deb -f "$deb" Depends)
for package in fonts-noto-cjk qt6-translations-l10n; do
    grep -Eq "(^|, )$package(,| |$)" <<<"$depends" ||
        fail "the package does not depend on $package: $depends"
done

for package in qt6-wayland wine; do
    grep -Eq "(^|, )$package(,| |$)" <<<"$(dpkg-deb -f "$deb" Recommends)" ||
        fail "the package does not recommend $package"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root" || give_up "dpkg -x could not unpack $deb"

echo "=== AppStream metadata and desktop entry"
metainfo=$(find "$root/usr/share/metainfo" -name '*.metainfo.xml' 2>/dev/null)
if [ "$(wc -w <<<"$metainfo")" -ne 1 ]; then
    fail "the package holds no single AppStream metainfo file: ${metainfo:-none}"
else
    appstreamcli validate --no-net --strict "$metainfo" ||
        fail "$(basename "$metainfo") is not valid"
    id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$metainfo")
    [ "$(basename "$metainfo")" = "$id.metainfo.xml" ] ||
        fail "$(basename "$metainfo") does not bear its component id $id"
    desktop=$root/usr/share/applications/$id.desktop
    if [ -f "$desktop" ]; then
        if desktop-file-validate "$desktop"; then
            echo "$(basename "$desktop"): valid"
        else
            fail "$(basename "$desktop") is not valid"
        fi
    else
        fail "no desktop entry matches the AppStream id $id"
    fi
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
        fail "the AppStream metadata does not launch $id.desktop"
    grep -q '<summary xml:lang="ja">' "$metainfo" ||
        fail "the AppStream metadata has no Japanese summary"
    grep -q '<p xml:lang="ja">' "$metainfo" ||
        fail "the AppStream metadata has no Japanese description"
fi

echo "=== Hardening"
# Debian 12's dpkg-buildflags does not turn on control-flow protection, so it is not asked for.
# hardening-check's fortify and stack-protector findings can be false alarms: a binary in which
# no call has a size the compiler cannot prove gets no fortified call, and one with no array on
# its stack gets no canary. Those two are then confirmed from the compile commands instead.
commands=$(grep '"command"' "$build/compile_commands.json")
unflagged=$({
    grep -v -e '-fstack-protector-strong' <<<"$commands"
    grep -v -e '-D_FORTIFY_SOURCE=2' <<<"$commands"
} | sort -u | grep -c .)
if [ -z "$commands" ] || [ "$unflagged" -ne 0 ]; then
    fail "$unflagged compile command(s) lack the stack protector or _FORTIFY_SOURCE"
fi
while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
    name=${file#"$root"}
    report=$(hardening-check --nocfprotection "$file")
    echo "$report"
    for feature in "Position Independent Executable" "Read-only relocations" "Immediate binding"; do
        grep -Eq "^ $feature: (yes|no, regular shared library)" <<<"$report" ||
            fail "$name: $feature"
    done
    grep -Eq '^ Stack protected: (yes|no, not found)' <<<"$report" || fail "$name: stack protector"
    grep -Eq '^ Fortify Source functions: (yes|unknown|no, only unprotected)' <<<"$report" ||
        fail "$name: _FORTIFY_SOURCE"
done < <(find "$root" -type f -print0)

echo "=== The installed harnox-check, unpacked in $root"
library=$(find "$root" -name libKIBRANDO.so -type f)
[[ "$library" == "$root"/usr/lib/*/harnox/libKIBRANDO.so ]] ||
    fail "libKIBRANDO.so is not in the private folder <libdir>/harnox: ${library:-missing}"
[ -z "$(find "$root/usr/include" -type f 2>/dev/null)" ] || fail "the package ships headers"
# Nothing in the environment may point the program at a library, and no installed copy may serve.
output=$(env -u LD_LIBRARY_PATH -C / "$root/usr/bin/harnox-check" --json --size 100000 \
    2>"$root/err")
status=$?
if [ "$status" -ne 0 ]; then
    fail "the unpacked harnox-check exited with $status: $(cat "$root/err")"
elif ! grep -q "\"library\":\"$library\"" <<<"$output"; then
    fail "the unpacked harnox-check did not use the unpacked library $library: $output"
elif ! grep -q '"outcome":"completed"' <<<"$output"; then
    fail "the run did not complete: $output"
else
    echo "harnox-check ran from $root and used $library"
fi

# The Windows runners, for the DLLs the user has, where the installed harnox-check looks for them.
for runner in windows-x86_64/harnox-test-runner.exe windows-i686/harnox-test-runner.exe \
    windows-i686/harnox-test-runner-stdcall.exe; do
    [ -f "$root/usr/libexec/harnox/$runner" ] ||
        fail "the package lacks /usr/libexec/harnox/$runner (built with HARNOX_OTHER_KINDS?)"
done

echo "=== Manual pages"
# As Debian ships translated pages: the English ones in man1, in plain ASCII, render the same
# with no locale at all, as on a fresh minimal system; the Japanese ones in man/ja/man1 render
# in a UTF-8 locale. groff reports a line it cannot break or adjust.
check_page() {  # page, program, locale, man's options for it...
    local page=$1 program=$2 locale=$3
    shift 3
    if [ ! -f "$page" ]; then
        fail "no manual page ${page#"$root"}"
        return 1
    fi
    local warnings text whatis
    warnings=$(env -u LANG -u LANGUAGE LC_ALL=$locale MANWIDTH=80 man --warnings "$@" -l -Z \
        "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "${page#"$root"} renders with warnings: $warnings"
    text=$(env -u LANG -u LANGUAGE LC_ALL=$locale MANWIDTH=80 MANPAGER=cat man -l "$page" \
        2>/dev/null)
    # A justified name line may space its words out.
    grep -Eq "^ *$program +- " <<<"$text" || fail "${page#"$root"} renders without its name line"
    whatis=$(lexgrog "$page")
    grep -q "\"$program - " <<<"$whatis" || fail "${page#"$root"} has no whatis entry: $whatis"
    echo "${page#"$root"}: $(grep -Em1 "^ *$program +- " <<<"$text" | sed 's/^ *//')"
}
for program in harnox harnox-check; do
    english=$root/usr/share/man/man1/$program.1.gz
    if check_page "$english" "$program" C; then
        ! zcat "$english" | LC_ALL=C grep -q '[^ -~]' ||
            fail "${english#"$root"} is not plain ASCII: $(zcat "$english" | LC_ALL=C grep -m1 '[^ -~]')"
    fi
    # As lintian renders it.
    check_page "$root/usr/share/man/ja/man1/$program.1.gz" "$program" C.UTF-8 -E UTF-8 -Tutf8
done
# help2man must have found the help's synopsis and options, whatever words Qt's translation gives
# their headings, and the page must not carry the folder it was built in.
check_page=$(LC_ALL=C.UTF-8 MANPAGER=cat man -l "$root/usr/share/man/ja/man1/harnox-check.1.gz" \
    2>/dev/null)
for section in SYNOPSIS OPTIONS; do
    grep -q "^$section" <<<"$check_page" || fail "harnox-check(1) has no $section section"
done
grep -q -- '--library' <<<"$check_page" || fail "harnox-check(1) does not describe --library"
! grep -q "$(cd "$build" && pwd)" <<<"$check_page" || fail "harnox-check(1) names the build folder"
# The English page is written by hand: it must name every option that the help gives.
english_page=$(LC_ALL=C MANWIDTH=200 MANPAGER=cat man -l "$root/usr/share/man/man1/harnox-check.1.gz" \
    2>/dev/null)
for option in $(env -u LD_LIBRARY_PATH "$root/usr/bin/harnox-check" --help | grep -oE -- '--[a-z-]+' |
    sort -u); do
    grep -q -- "$option" <<<"$english_page" || fail "the English harnox-check(1) lacks $option"
done

echo "=== Words kept whole in the manual pages"
# A line of a page may break at a space, or between two Japanese characters, but never inside a
# word: not at a hyphen of a word or a name (electric-fence, x86_64-linux-gnu), and not with a
# space put where the text has none, as a help broken at a count of characters and joined again
# gave. The sources of the Japanese pages put no space between two Japanese characters.
japanese_character='[\p{Han}\p{Hiragana}\p{Katakana}ー、。，．：；！？（）「」『』]'
for width in 40 60 80 120 200; do
    for page in "$root"/usr/share/man/man1/*.1.gz "$root"/usr/share/man/ja/man1/*.1.gz; do
        lines=$(env -u LANG -u LANGUAGE LC_ALL=C.UTF-8 MANWIDTH=$width MANPAGER=cat man -l "$page" \
            2>/dev/null | sed 's/^ *//')
        # groff's utf8 device shows a hyphen as U+2010.
        broken=$(tr '\n' ' ' <<<"$lines" | LC_ALL=C.UTF-8 grep -oP '\w+[-\x{2010}] \w+' | head -3 |
            paste -sd,)
        [ -z "$broken" ] || fail "${page#"$root"} breaks a word at a hyphen at $width columns: $broken"
        spaced=$(LC_ALL=C.UTF-8 grep -P -m3 "$japanese_character $japanese_character" <<<"$lines")
        [ -z "$spaced" ] ||
            fail "${page#"$root"} puts a space between Japanese characters at $width columns: $spaced"
    done
done
# Each text of the help, as the help gives it each on one line, stands whole on a line of the
# Japanese harnox-check(1) set as wide (after its option's name, where that is short): the
# description's paragraphs, then each option's description, after its names and the two or more
# spaces that follow them in the help.
help_texts=$(env -u LD_LIBRARY_PATH COLUMNS=1000 "$root/usr/bin/harnox-check" --help |
    awk 'NR > 1 && $0 == "" { options = 1 } NR > 1 && !options && $0 != ""; options && /^  -/' |
    sed -E 's/^  -([^ ]| [^ ])*  +//')
wide_page=$(env -u LANG -u LANGUAGE LC_ALL=C.UTF-8 MANWIDTH=1000 MANPAGER=cat man -l \
    "$root/usr/share/man/ja/man1/harnox-check.1.gz" 2>/dev/null | sed 's/^ *//')
[ "$(grep -c . <<<"$help_texts")" -ge 10 ] ||
    fail "harnox-check --help gives too few texts to compare with its page: $help_texts"
while IFS= read -r text; do
    grep -qF -- "$text" <<<"$wide_page" || fail "harnox-check(1) does not hold whole: $text"
done <<<"$help_texts"
echo "checked at 40 to 200 columns, and $(grep -c . <<<"$help_texts") texts of the help whole"

echo "=== The Japanese manual pages under man -L ja"
# As a reader finds them by name, through man/ja in the manual path, rather than by file. man-db
# guesses the encoding of a page under ja/ that does not declare one (Japanese's legacy EUC-JP,
# unless it passes for UTF-8); each page declares UTF-8 on its first line, which manconv, man-db's
# converter, reads before any encoding it is told: so told EUC-JP, it must give the page back as
# it is. Then each page must show, under man -L ja, a text of its own from the texts table, in
# C.UTF-8 and in a Japanese UTF-8 locale.
manconv=/usr/libexec/man-db/manconv
[ -x "$manconv" ] || give_up "man-db's $manconv is not installed"
texts_table=$(cd "$(dirname "$0")/../.." && pwd)/texts/texts.txt
table_text() {
    local text
    text=$(sed -n "s/^$1 = //p" "$texts_table")
    [ -n "$text" ] || give_up "no text $1 in $texts_table"
    echo "$text"
}
# The window's button, which harnox(1) names, and an option of the help that harnox-check(1) is
# made from.
declare -A own_text=([harnox]=$(table_text StartButton) [harnox-check]=$(table_text OptionQuiet))
# ja_JP.UTF-8 as the system has it, or else made from the locales package's sources into the
# temporary root, leaving the system's locales as they are.
japanese=(LC_ALL=ja_JP.UTF-8)
if [ "$(env "${japanese[@]}" locale charmap 2>/dev/null)" != UTF-8 ]; then
    japanese=(LOCPATH="$root/locales" LC_ALL=ja_JP.UTF-8)
    mkdir -p "$root/locales"
    localedef -i ja_JP -f UTF-8 "$root/locales/ja_JP.UTF-8" >/dev/null 2>&1
fi
japanese_name=ja_JP.UTF-8
if [ "$(env "${japanese[@]}" locale charmap 2>/dev/null)" != UTF-8 ]; then
    # The nearest to a Japanese locale without one: man-db takes the language from LANGUAGE too.
    japanese=(LC_ALL=C.UTF-8 LANGUAGE=ja)
    japanese_name="C.UTF-8 with LANGUAGE=ja"
    echo "No ja_JP.UTF-8 locale can be had (is locales installed?): $japanese_name stands in for it"
fi
shows_own_text() {  # program, the locale's name, its environment...
    local program=$1 locale=$2 shown
    shift 2
    shown=$(env -u LANG -u LANGUAGE "$@" MANPATH="$root/usr/share/man" MANWIDTH=80 MANPAGER=cat \
        man -L ja "$program" 2>/dev/null)
    # The text may fall over two lines, at a space or between two Japanese characters.
    if grep -qF -- "${own_text[$program]// /}" <<<"$(tr -d ' \n' <<<"$shown")"; then
        echo "man -L ja $program in $locale: shows 「${own_text[$program]}」"
    else
        fail "man -L ja $program in $locale does not show 「${own_text[$program]}」:" \
            "$(head -c 300 <<<"$shown")"
    fi
}
for program in harnox harnox-check; do
    page=$root/usr/share/man/ja/man1/$program.1.gz
    zcat "$page" | "$manconv" -q -f EUC-JP -t UTF-8 2>/dev/null | cmp -s - <(zcat "$page") ||
        fail "${page#"$root"} does not declare itself UTF-8 to man-db: $(zcat "$page" | head -1)"
    shows_own_text "$program" C.UTF-8 LC_ALL=C.UTF-8
    shows_own_text "$program" "$japanese_name" "${japanese[@]}"
done

if [ "$failures" -ne 0 ]; then
    echo "package: $failures check(s) failed ($(basename "$deb"))"
    exit 1
fi
echo "package: all checks passed ($(basename "$deb"): lintian clean, metadata valid," \
    "hardened, runs unpacked, manual pages render)"
