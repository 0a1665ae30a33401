#!/usr/bin/env bash
# The running program receiving 2,000 CT files (512x512, 16-bit) from storescu in one association,
# against storescp -od receiving the same files from the same storescu command: the receivers'
# processor time from just before the send until every file is stored and indexed, and the wall
# time, in alternating rounds (default 4) after a warm-up pair. The files are made once and kept
# in build/bench-data. Take the figures at a load of 8 or less: the load is printed with each run.
# Usage: bench/receive_program.sh [files] [size] [rounds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVANTA_BUILD:-$root/build}"
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target program bench_receive_program
uptime
"$build/bench/bench_receive_program" "${1:-2000}" "${2:-512}" "${3:-4}"
uptime
