#!/usr/bin/env bash
# The record window's import of 100,000 CSV rows against kelvo-admin import of the same file, in the same run, and
# the window's longest event-loop stall during it and during a 10,000-photo import. Exits non-zero naming each
# figure that misses its target.
#   bench/clerk.sh [ROWS [PHOTOS]]
#   BUILD_DIR=... bench/clerk.sh   another build folder (default: build-bench at the top of the repository)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}

cmake -S "$repo" -B "$build" -DKELVO_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target kelvo-admin bench_clerk
QT_QPA_PLATFORM=offscreen "$build/bench/bench_clerk" "$build/tools/kelvo-admin" "${1:-100000}" "${2:-10000}"
