#!/usr/bin/env bash
# What the trail's entries cost the writes they record: an import of 100,000 rows (target at most 1.5 times) and a
# single 儲存 of the record window (at most 1.1 times), each against the same register with the trail's triggers
# dropped, on the files and on a throw-away PostgreSQL server, each engine against itself in the same run; exits
# non-zero when a figure misses its target on either.
#   bench/trail.sh                         full run
#   TRAIL_ROWS=10000 bench/trail.sh        another size
#   SAVES=500 bench/trail.sh               saves a run (default 200; the median is taken)
#   REPETITIONS=5 bench/trail.sh           runs of each figure, in turns (default 3; the median is taken)
#   BUILD_DIR=... bench/trail.sh           another build folder (default: build-bench at the top of the repository;
#                                          one configured already keeps its build type)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/engines.sh"
both_engines bench_trail kelvo_bench_trail "$0"
