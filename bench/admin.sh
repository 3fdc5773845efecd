#!/usr/bin/env bash
# kelvo-admin's data commands against the sqlite3 shell doing the same work, in the same run, as ratios:
# export and import of 100,000 records, backup of the 100,000-record register with photos, and the peak memory of
# a photo import of 10,000 JPEGs against one of 100.
#   bench/admin.sh                 full run (the 3 GB register is made once and kept, like bench/run.sh's)
#   REPETITIONS=3 bench/admin.sh   repetitions of each timing (default 5; the median is taken)
#   BUILD_DIR=... bench/admin.sh   another build folder (default: build-bench at the top of the repository)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}

cmake -S "$repo" -B "$build" -DKELVO_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target kelvo-admin

data=$build/bench-data
home=$data/home-100000
source "$repo/bench/demo-register.sh"
demo_register "$home" 100000

KELVO_ADMIN="$build/tools/kelvo-admin" KELVO_BENCH_HOME="$home" KELVO_BENCH_WORK="$data/admin-work" \
    KELVO_BENCH_DIR="$repo/bench" REPETITIONS="${REPETITIONS:-5}" python3 "$repo/bench/admin.py"
