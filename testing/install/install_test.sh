#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix, checks that everything lands where it belongs, and
# runs the installed harnox-check, which must find the installed library on its own.
#
# usage: install_test.sh CMAKE BUILD-DIR APP-ID [sanitized]
set -uo pipefail

cmake=$1 build=$2 app_id=$3 sanitized=${4:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

"$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || {
    cat "$prefix.log"
    rm -f "$prefix.log"
    echo "FAIL: cmake --install"
    exit 1
}
rm -f "$prefix.log"

library=$(find "$prefix" -name libKIBRANDO.so -type f)
for file in bin/harnox bin/harnox-check share/applications/$app_id.desktop \
    share/metainfo/$app_id.metainfo.xml share/man/man1/harnox.1.gz share/doc/harnox/copyright \
    share/doc/harnox/changelog.gz; do
    [ -e "$prefix/$file" ] || fail "$file was not installed"
done
# The library is loaded by path like a plug-in: it belongs in a folder of Harnox's own, not
# among the system's shared libraries, and no header promises it to programs that link.
[[ "$library" == "$prefix"/lib*/harnox/libKIBRANDO.so ]] ||
    fail "libKIBRANDO.so was not installed in <libdir>/harnox: ${library:-nowhere}"
[ ! -e "$prefix/include" ] || fail "headers were installed: $(find "$prefix/include" -type f)"
[ -x "$prefix/bin/harnox-check" ] || { echo "$failures check(s) failed"; exit 1; }

# Nothing in the environment may point the programs at a library.
output=$(env -u LD_LIBRARY_PATH -C / "$prefix/bin/harnox-check" --json 2>"$prefix/err")
status=$?
[ "$status" -eq 0 ] || fail "installed harnox-check exited with $status: $(cat "$prefix/err")"
grep -q "\"library\":\"$library\"" <<<"$output" ||
    fail "installed harnox-check did not use the installed library: $output"
grep -q '"outcome":"completed"' <<<"$output" || fail "the run did not complete: $output"
# The edge probe's cases run in the helper installed under libexec. electric-fence cannot be
# preloaded into a program built with AddressSanitizer, so a sanitizer build leaves this out.
if [ "$sanitized" != sanitized ]; then
    edges=$(env -u LD_LIBRARY_PATH -C / "$prefix/bin/harnox-check" --edges --json 2>"$prefix/err")
    status=$?
    [ "$status" -eq 0 ] ||
        fail "installed harnox-check --edges exited with $status: $edges $(cat "$prefix/err")"
fi
# The block tests' runner is installed beside the edge probe's helper, and passes our library.
runner=$(find "$prefix" -path '*/libexec/harnox/harnox-test-runner' -type f)
if [ -x "$runner" ]; then
    records=$("$runner" --tests run,retention,address,shuffled --library "$library" \
        --size 100000 3>&1 1>/dev/null 2>"$prefix/err")
    status=$?
    [ "$status" -eq 0 ] && [ "$(tail -n 1 <<<"$records")" = done ] ||
        fail "installed harnox-test-runner exited with $status: $records $(cat "$prefix/err")"
    grep -q '^result .* completed [1-9]' <<<"$records" &&
        fail "our library failed a block test: $records"
else
    fail "harnox-test-runner was not installed in <libexecdir>/harnox: ${runner:-nowhere}"
fi
echo "installed into $prefix; harnox-check used $library"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "install: all checks passed"
