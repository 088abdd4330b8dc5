#!/usr/bin/env bash
# Draws the operator's guide's pictures in its three languages (docs/,
# docs/zh_TW/, docs/zh_CN/) on a virtual 1366 x 768 screen with the openbox
# window manager, so that the window's pictures show its title bar and its
# place as a laptop's desktop does.
# Usage: scripts/screenshots.sh [BUILD_DIR [OUTDIR]]   (defaults: build, docs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs}
tool="$build/tools/screenshots/vantor-screenshots"
# Built (or brought up to date) first, so that the pictures show this source.
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vantor-screenshots >/dev/null
export QT_QPA_PLATFORM=xcb
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-xcb.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# shellcheck disable=SC2016
xvfb-run -a -s "-screen 0 1366x768x24" bash -c '
  openbox & wm=$!
  sleep 1
  rc=0; "$0" "$1" || rc=$?
  kill "$wm" 2>/dev/null || true
  exit "$rc"' "$tool" "$out"
