#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UBSan) into
# build-fuzz/ and runs each for a while on a copy of its seed corpus.
#   scripts/fuzz.sh                 build, then run every target 60 s
#   scripts/fuzz.sh -t 600 frames   run one target (or several) 600 s each
#   scripts/fuzz.sh -b              build only
# Targets run one after another unless -p N runs N at a time. New inputs go
# to build-fuzz/corpus/<target>/ (seeds stay untouched); a crash leaves its
# input in build-fuzz/artifacts/<target>/: copy it into
# tests/fuzz/corpus/<target>/ once fixed, so that the replay test keeps it.
set -euo pipefail
cd "$(dirname "$0")/.."

secs=60
parallel=1
build_only=0
while getopts "t:p:b" opt; do
  case $opt in
    t) secs=$OPTARG ;;
    p) parallel=$OPTARG ;;
    b) build_only=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
all=(frames mdata speccfg jsonconf strfmt history paramset journal csv calreport history_import)
targets=("${@:-${all[@]}}")

# clang and libFuzzer come from Debian; only this script needs them.
need=()
command -v clang++-14 >/dev/null || command -v clang++ >/dev/null || need+=(clang-14)
[ -n "$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null)" ] || need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  echo "fuzz: installing ${need[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
CXX=$(command -v clang++-14 || command -v clang++)
CC=$(command -v clang-14 || command -v clang)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_COMPILER="$CC" -DVANTOR_FUZZ=ON -DVANTOR_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "${FUZZ_BUILD_JOBS:-4}" --target "${targets[@]/#/fuzz_}"
[ "$build_only" -eq 1 ] && exit 0

run_one() {
  local t=$1
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/artifacts/$t"
  # Leaks are not what these runs look for (Qt keeps some globals alive).
  local rc=0
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/tests/fuzz/fuzz_$t" -max_total_time="$secs" -max_len=70000 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$t/" \
    "build-fuzz/corpus/$t" "tests/fuzz/corpus/$t" >"build-fuzz/fuzz_$t.log" 2>&1 || rc=$?
  local execs
  # A run stopped by a crash prints no final stats: its last status line counts.
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/fuzz_$t.log" | grep -o '[0-9]*$' ||
    grep -o '^#[0-9]*' "build-fuzz/fuzz_$t.log" | tail -n1 | tr -d '#')
  echo "fuzz: $t: rc=$rc executions=$execs crashes=$(ls "build-fuzz/artifacts/$t" | wc -l) (log build-fuzz/fuzz_$t.log)"
  return $rc
}

status=0
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
