#!/usr/bin/env bash
# Builds the DICOM door's libFuzzer target (platform/dicom/tools/fuzz) with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build folder of its own, and runs it. Not part of CI.
# Usage: scripts/fuzz.sh build
#        scripts/fuzz.sh run SECONDS WORKERS
#   build  builds build-fuzz/ (the first run takes several minutes) and writes the seed corpus:
#          python3-pydicom's test files and the project's fixtures, each by every road.
#   run    builds, then fuzzes with WORKERS processes for SECONDS of wall time (WORKERS x SECONDS
#          of processor time). Crashes, hangs and running out of memory are kept and the run goes on.
# In build-fuzz/fuzz/: corpus/ grows from run to run, crashes/ keeps every input that failed,
# fuzz.log the run's output. A kept input replays with build-fuzz/fuzz-bin/door_fuzz FILE;
# platform/dicom/tools/fuzz/keep_case.py keeps it for good as a case of the door's differential test (a recipe
# instead of the bytes when it grew from a pydicom file). A leak ends a worker's job as a crash
# does; once a leak is known, ASAN_OPTIONS=detect_leaks=0 lets the run look past it.
# Missing clang or its sanitizer runtimes (libclang-rt-14-dev) are installed with apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in
  build) ;;
  run) [ $# -eq 3 ] || { echo "usage: scripts/fuzz.sh run SECONDS WORKERS" >&2; exit 2; } ;;
  *) echo "usage: scripts/fuzz.sh build | run SECONDS WORKERS" >&2; exit 2 ;;
esac

missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

export CC=clang CXX=clang++
export BUILD_DIR=build-fuzz
export ORVANTA_CMAKE_ARGS="-DORVANTA_SANITIZE=address,undefined,fuzzer-no-link -DORVANTA_FUZZ=ON -DORVANTA_CUDA=OFF"
scripts/build.sh door_fuzz door_fuzz_seeds

work=build-fuzz/fuzz
mkdir -p "$work/corpus" "$work/crashes"
if [ ! -d "$work/seeds" ]; then
  build-fuzz/fuzz-bin/door_fuzz_seeds "$work/seeds.new"
  mv "$work/seeds.new" "$work/seeds"
fi
[ "$mode" = build ] && exit 0

seconds=$2
workers=$3
# Leaks are reported at a worker's end like any other fault; the toolkit's own allocations that
# live for the process are listed in lsan.supp.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TMPDIR=${TMPDIR:-/tmp}
build-fuzz/fuzz-bin/door_fuzz -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 -print_funcs=0 \
  -dict=platform/dicom/tools/fuzz/dicom.dict -artifact_prefix="$work/crashes/" \
  "$work/corpus" "$work/seeds" 2>&1 | tee "$work/fuzz.log" || status=$?
echo "last count: $(grep '^#' "$work/fuzz.log" | tail -1)"
echo "corpus: $(find "$work/corpus" -type f | wc -l) inputs; inputs kept in crashes/: $(find "$work/crashes" -type f | wc -l)"
exit "${status:-0}"
