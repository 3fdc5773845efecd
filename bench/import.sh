#!/usr/bin/env bash
# Peak memory of kelvo-admin import of 1,000,000 rows against 100,000 (CSV and .xlsx, dry run and import into an
# empty register), each in a process of its own; exits non-zero when the larger costs more than 1.5 times.
#   bench/import.sh                           full run (the files are made once and kept)
#   KELVO_BENCH_SIZES="10000 100000" bench/import.sh   other sizes, the smaller first
#   BUILD_DIR=... bench/import.sh             another build folder (default: build-bench at the top of the repository)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$repo" -B "$build" -DKELVO_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target kelvo-admin

KELVO_ADMIN="$build/tools/kelvo-admin" KELVO_BENCH_WORK="$build/bench-data/import-work" \
    python3 "$repo/bench/import_memory.py"
