#!/usr/bin/env bash
# The school year's roll-over of 100,000 records against a bare UPDATE of the same rows' 班級, on the files and on
# a throw-away PostgreSQL server, each engine against itself in the same run; exits non-zero when a roll-over takes
# more than twice its baseline on either.
#   bench/rollover.sh                       full run
#   ROLLOVER_RECORDS=10000 bench/rollover.sh   another size
#   REPETITIONS=5 bench/rollover.sh         timings of each figure (default 3; the median is taken)
#   BUILD_DIR=... bench/rollover.sh         another build folder (default: build-bench at the top of the repository;
#                                           one configured already keeps its build type)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/engines.sh"
both_engines bench_rollover kelvo_bench_rollover "$0"
