#!/usr/bin/env bash
# The window 稽核紀錄 over a trail of 100,000 entries: each filter as the window applies it (its count and the first
# screen of rows) against a bare SELECT count(*) of the same, on the files and on a throw-away PostgreSQL server,
# each engine against itself in the same run; exits non-zero when a filter takes more than 3 times its baseline, or
# longer than a frame (16 ms).
#   bench/audit.sh                        full run
#   AUDIT_ENTRIES=10000 bench/audit.sh    another size
#   REPETITIONS=9 bench/audit.sh          timings of each figure (default 5; the median is taken)
#   BUILD_DIR=... bench/audit.sh          another build folder (default: build-bench at the top of the repository;
#                                         one configured already keeps its build type)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$repo/build-bench}")

if [[ -z ${KELVO_TEST_PG:-} ]]; then
    type=()
    [[ -f $build/CMakeCache.txt ]] || type=(-DCMAKE_BUILD_TYPE=Release)
    cmake -S "$repo" -B "$build" -DKELVO_BENCH=ON "${type[@]}" >/dev/null
    cmake --build "$build" -j2 --target bench_audit
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    status=0
    "$build/bench/bench_audit" "$work" || status=$?
    "$repo/scripts/pg-test-server.sh" env BUILD_DIR="$build" "$0" || status=$?
    exit "$status"
fi

# Inside the server's run from here: a database of its own.
source "$(dirname "${BASH_SOURCE[0]}")/server-psql.sh"
psql -c "CREATE DATABASE kelvo_bench_audit"
KELVO_TEST_PG="$KELVO_TEST_PG dbname=kelvo_bench_audit" "$build/bench/bench_audit"
