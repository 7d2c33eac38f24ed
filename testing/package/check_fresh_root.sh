#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian package that cpack made, with apt and its recommendations, into a fresh
# Debian root, as a user installs it, and there checks our x86-64 DLL with the installed
# harnox-check under the wine that came with it: status 0; and a DLL that loses what it was
# given: status 1. The root is made once per build folder (debootstrap, from the mirror this
# machine's apt uses), in BUILD-DIR/fresh-root; a later run removes the package from it and
# installs it again.
#
# usage: check_fresh_root.sh BUILD-DIR
# BUILD-DIR is the package build (cmake --preset package), in which cpack has run, with the
# other kinds of library built. Needs root, for debootstrap and chroot, and debootstrap; without
# them it says so and exits with 77, which ctest takes as skipped.
set -uo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD-DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
root=$build/fresh-root
skip() {
    echo "fresh root: not checked: $*"
    exit 77
}
give_up() {
    echo "FAIL: $*"
    echo "fresh root: failed"
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "making a Debian root and entering it needs root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
debs=("$build"/harnox_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || give_up "no single harnox_*.deb in $build"
kinds=$build/other-kinds/windows-x86_64
for library in "$kinds/KIBRANDO.dll" "$kinds/faults/keeps_recent/KIBRANDO.dll"; do
    [ -f "$library" ] || give_up "$library was not built (HARNOX_OTHER_KINDS, mingw-w64)"
done

# The mirror and the release this machine installs from.
read -r mirror codename < <(apt-get indextargets --format '$(REPO_URI) $(CODENAME)' \
    'Label: Debian' 2>/dev/null | grep -v -- '-' | sort -u | head -n 1)
[ -n "${mirror:-}" ] || give_up "apt names no Debian mirror"

# The root's own file systems, mounted by the command given before the mount points; and the
# command in the root, with the environment a fresh login has.
mount_and_enter='
    root=$1
    shift
    mount -t proc proc "$root/proc" &&
        mount --bind /dev "$root/dev" &&
        mount -t tmpfs tmpfs "$root/dev/shm" &&
        mount -t tmpfs tmpfs "$root/tmp" || exit 1
    chroot "$root" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive "$@"'

# Everything inside runs in a mount namespace of its own, whose mounts go with it. Where this
# machine's own root is no mount point (this check run inside a chroot), no namespace can be made
# private: the mounts are then made here, each time, and taken down again before anything else.
if unshare --mount --propagation private true 2>/dev/null; then
    inside() {
        unshare --mount --propagation private bash -c "$mount_and_enter" inside "$root" "$@"
    }
else
    unmount_root() {
        for mounted in tmp dev/shm dev proc; do umount -l "$root/$mounted" 2>/dev/null; done
        return 0
    }
    inside() {
        local status=0
        bash -c "$mount_and_enter" inside "$root" "$@" || status=$?
        unmount_root
        return "$status"
    }
    trap unmount_root EXIT
fi

if [ ! -f "$root/.harnox-root-made" ]; then
    echo "=== debootstrap $codename from $mirror into $root"
    rm -rf "$root"
    debootstrap --variant=minbase "$codename" "$root" "$mirror" >"$build/fresh-root.log" 2>&1 ||
        give_up "debootstrap failed: see $build/fresh-root.log"
    touch "$root/.harnox-root-made"
fi

echo "=== apt install $(basename "${debs[0]}"), with its recommendations"
cp "${debs[0]}" "$root/root/harnox.deb"
inside apt-get purge -y harnox >/dev/null 2>&1
inside apt-get update -q >/dev/null || give_up "apt-get update failed in the root"
inside apt-get install -y -q /root/harnox.deb >"$build/fresh-root-install.log" 2>&1 ||
    give_up "apt could not install the package: see $build/fresh-root-install.log"
inside dpkg-query -W -f='${Status}\n' wine64 | grep -q 'install ok installed' ||
    give_up "installing the package did not bring wine64 with it"

rm -rf "$root/root/dlls" "$root/root/results"
mkdir -p "$root/root/dlls/ours" "$root/root/dlls/loses" "$root/root/results"
cp "$kinds/KIBRANDO.dll" "$root/root/dlls/ours/"
cp "$kinds/faults/keeps_recent/KIBRANDO.dll" "$root/root/dlls/loses/"
# Both in one mount namespace, whose /dev/shm wine's server (which opens files for wine's
# programs) shares with harnox-check; the server is waited for, so that none outlives it.
inside bash -c '
    for name in ours loses; do
        harnox-check --tests run,retention --size 100000 --seed 1 --json \
            --library /root/dlls/$name/KIBRANDO.dll >/root/results/$name.json \
            2>/root/results/$name.err
        echo $? >/root/results/$name.status
    done
    WINEPREFIX=/root/.cache/harnox/wine64 /usr/lib/wine/wineserver -w'
failures=0
for row in "ours 0" "loses 1"; do
    read -r name expected <<<"$row"
    status=$(cat "$root/root/results/$name.status" 2>/dev/null)
    output=$(cat "$root/root/results/$name.json" 2>/dev/null)
    if [ "$status" != "$expected" ]; then
        echo "FAIL: $name: harnox-check exited with ${status:-nothing}, not $expected: $output"
        sed 's/^/    /' "$root/root/results/$name.err"
        failures=$((failures + 1))
    else
        echo "$name: status $status, as expected: $output"
    fi
done
if [ "$failures" -ne 0 ]; then
    echo "fresh root: $failures check(s) failed"
    exit 1
fi
echo "fresh root: the installed package checked our DLL (status 0) and one that loses data" \
    "(status 1) under the wine it recommends"
