#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the application need.
# Idempotent and quiet when everything is present.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev
  libqt6sql6-sqlite libqt6sql6-psql
  postgresql util-linux
  libgl-dev
  nlohmann-json3-dev libspdlog-dev libsodium-dev zlib1g-dev
  xvfb xauth openbox fonts-noto-cjk fonts-dejavu-core
  poppler-utils
  clang-format
  dpkg-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
