#!/usr/bin/env bash
# The school year's roll-over of 100,000 records against a bare UPDATE of the same rows' 班級, on the files and on
# a throw-away PostgreSQL server, each engine against itself in the same run; exits non-zero when a roll-over takes
# more than twice its baseline on either.
#   bench/rollover.sh                       full run
#   ROLLOVER_RECORDS=10000 bench/rollover.sh   another size
#   REPETITIONS=5 bench/rollover.sh         timings of each figure (default 3; the median is taken)
#   BUILD_DIR=... bench/rollover.sh         another build folder (default: build-bench at the top of the repository)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$repo/build-bench}")

if [[ -z ${KELVO_TEST_PG:-} ]]; then
    cmake -S "$repo" -B "$build" -DKELVO_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j2 --target bench_rollover
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    status=0
    "$build/bench/bench_rollover" "$work" || status=$?
    "$repo/scripts/pg-test-server.sh" env BUILD_DIR="$build" "$0" || status=$?
    exit "$status"
fi

# Inside the server's run from here: a database of its own.
source "$(dirname "${BASH_SOURCE[0]}")/server-psql.sh"
psql -c "CREATE DATABASE kelvo_bench_rollover"
KELVO_TEST_PG="$KELVO_TEST_PG dbname=kelvo_bench_rollover" "$build/bench/bench_rollover"
