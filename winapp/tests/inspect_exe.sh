#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reads a build of harnox.exe from its file, as it cannot always be run here (a kernel without
# 32-bit support cannot run the i686 one): the machine it is for, a GUI program, no DLL but the
# system's (libstdc++, libgcc and winpthread are linked in), the manifest that declares its DPI
# awareness; and its zip: harnox.exe, our KIBRANDO.dll of the same kind and the README.
#   inspect_exe.sh x86_64|i686 HARNOX.EXE ZIP
# Each check says ok or not ok and the script goes on; its status says whether all passed.
set -uo pipefail
arch=$1 exe=$2 zip=$3
objdump=x86_64-w64-mingw32-objdump
failures=0
check() {  # passed?, what
    if [ "$1" = 0 ]; then echo "ok $2"; else echo "not ok $2"; failures=$((failures + 1)); fi
}

case $arch in
    x86_64) format=pei-x86-64 magic=020b ;;
    i686) format=pei-i386 magic=010b ;;
    *) echo "unknown ARCH $arch" >&2; exit 2 ;;
esac
headers=$("$objdump" -p "$exe")
grep -q "file format $format" <<<"$headers"; check $? "harnox.exe is $format"
grep -Eq "^Magic[[:space:]]+$magic" <<<"$headers"; check $? "its optional header's magic is $magic"
grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers"; check $? "a Windows GUI program"
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort -u)
echo "imports: $(tr '\n' ' ' <<<"$imports")"
! grep -Eiq 'libstdc|libgcc|winpthread|KIBRANDO' <<<"$imports"
check $? "no runtime DLL to carry along, and KIBRANDO.dll is not linked but loaded"
unexpected=$(grep -Eiv '^(kernel32|user32|gdi32|msvcrt|advapi32|shell32|comctl32)\.dll$' \
    <<<"$imports" || true)
[ -z "$unexpected" ]; check $? "only the system's DLLs${unexpected:+ (also: $unexpected)}"
grep -aq '<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>' \
    "$exe"
check $? "the manifest declares system DPI awareness"
grep -aq 'Microsoft.Windows.Common-Controls' "$exe"; check $? "and the current common controls"

name=$(basename "$zip" .zip)
listing=$(python3 -c 'import sys, zipfile; print("\n".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' "$zip")
expected=$(printf '%s\n' "$name/KIBRANDO.dll" "$name/README.txt" "$name/harnox.exe")
[ "$listing" = "$expected" ]; check $? "$name.zip holds harnox.exe, KIBRANDO.dll and README.txt"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$unpacked"
"$objdump" -f "$unpacked/$name/KIBRANDO.dll" | grep -q "file format $format"
check $? "its KIBRANDO.dll is $format too"
cmp -s "$exe" "$unpacked/$name/harnox.exe"; check $? "its harnox.exe is this build"
grep -q 'KIBRANDO.dll' "$unpacked/$name/README.txt" && grep -q '^\[English\]' "$unpacked/$name/README.txt" &&
    ! grep -q '{{' "$unpacked/$name/README.txt"
check $? "its README is filled in, in Japanese and English"
[ "$failures" = 0 ]
