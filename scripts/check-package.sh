#!/usr/bin/env bash
# Installs the Debian package on a clean Debian 12 root and tries the installed
# program there: its version, its usage, and a few seconds of an offscreen run
# whose log must show the window coming up with the shipped catalogue loaded.
# Needs root and a Debian mirror; takes minutes, so it is not part of CI.
#   scripts/check-package.sh [vantor_*.deb] [root folder]
# The package comes from a Release build:
#   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel && (cd build-rel && cpack -G DEB)
set -euo pipefail
cd "$(dirname "$0")/.."

deb=${1:-$(ls -t build-rel/vantor_*.deb 2>/dev/null | head -1)}
[ -f "$deb" ] || { echo "check-package: no package; build one with cpack -G DEB in build-rel" >&2; exit 2; }
root=${2:-$(mktemp -d /var/tmp/vantor-root.XXXXXX)}
[ "$(id -u)" -eq 0 ] || { echo "check-package: needs root (debootstrap, chroot)" >&2; exit 2; }

# The Debian mirror that apt uses on this machine.
mirror=${MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$(grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' | grep -v security | head -1 || true)
fi
if [ -z "$mirror" ]; then
  mirror=$(sed 's/\[[^]]*\]//' /etc/apt/sources.list 2>/dev/null | awk '$1 == "deb" && $3 == "bookworm" {print $2}' | head -1 || true)
fi
mirror=${mirror:-http://deb.debian.org/debian}

step() { printf '\n$ %s\n' "$*"; }
in_root() { chroot "$root" "$@"; }

command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null
if [ ! -x "$root/usr/bin/apt-get" ]; then
  step debootstrap --variant=minbase bookworm "$root" "$mirror"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -20 "$root.debootstrap.log" >&2; exit 1; }
  echo "(log in $root.debootstrap.log)"
fi
mount -t proc proc "$root/proc"
trap 'umount "$root/proc"' EXIT
cp "$deb" "$root/tmp/"
pkg=/tmp/$(basename "$deb")

step chroot "$root" apt-get install -y "$pkg"
in_root apt-get update -qq
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y "$pkg" >"$root.apt.log" 2>&1 ||
  { tail -20 "$root.apt.log" >&2; exit 1; }
grep -E 'newly installed|^Setting up vantor' "$root.apt.log"
echo "(log in $root.apt.log)"
step chroot "$root" dpkg -L vantor
in_root dpkg -L vantor | grep -v '/$' | grep -E '/(bin|vantor|applications|apps)/'
step chroot "$root" vantor --version
in_root env -u DISPLAY vantor --version
step chroot "$root" vantor --help
in_root env -u DISPLAY vantor --help

# The tool port stays inside a network namespace of its own.
step unshare -n chroot "$root" env QT_QPA_PLATFORM=offscreen TMPDIR=/tmp/vantor-check vantor '(5 s)'
rm -rf "$root/tmp/vantor-check"
mkdir -p "$root/tmp/vantor-check"
unshare -n chroot "$root" env -u DISPLAY QT_QPA_PLATFORM=offscreen TMPDIR=/tmp/vantor-check \
  timeout -s TERM 5 vantor >"$root/tmp/vantor-check/stdout" 2>&1 || true
log=$root/tmp/vantor-check/@brelmo/vantor/logs/app.log
step cat /tmp/vantor-check/@brelmo/vantor/logs/app.log '(in the root)'
cat "$log"

grep -q 'AppWin started' "$log" || { echo "check-package: FAILED: the window did not come up" >&2; exit 1; }
grep -q 'spec catalogue /usr/share/vantor/speccfg/spec.cfg loaded' "$log" ||
  { echo "check-package: FAILED: the catalogue was not loaded" >&2; exit 1; }
if grep -q 'Failed to load spec config' "$log"; then echo "check-package: FAILED: catalogue load failed" >&2; exit 1; fi
echo
echo "check-package: OK ($deb on $root)"
