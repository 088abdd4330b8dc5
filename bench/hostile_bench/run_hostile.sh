#!/usr/bin/env bash
# Runs hostile_bench against a real program started in a network namespace of
# its own (port 5000 there, no one else's), offscreen, with a fresh temp folder.
#   bench/hostile_bench/run_hostile.sh PROGRAM HOSTILE_BENCH [cases]
# e.g. bench/hostile_bench/run_hostile.sh build-rel/src/vantor build-rel/bench/hostile_bench/hostile_bench
set -euo pipefail
prog=$(realpath "$1")
bench=$(realpath "$2")
cases=${3:-idle,ka16,ka32,trickle38,trickle65,garbage1m,steady1m,hugelen}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp QT_QPA_PLATFORM=offscreen
unshare -n bash -c '
  ip link set lo up
  "$0" >"$1/program.out" 2>&1 &
  pid=$!
  for i in $(seq 50); do [ -f "$1/@brelmo/vantor/logs/app.log" ] && break; sleep 0.1; done
  sleep 1
  "$2" --pid "$pid" --log "$1/@brelmo/vantor/logs/app.log" --cases "$3"
  kill "$pid"; wait "$pid" 2>/dev/null || true
' "$prog" "$tmp" "$bench" "$cases"
