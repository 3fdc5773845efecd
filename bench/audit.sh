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

source "$(dirname "${BASH_SOURCE[0]}")/engines.sh"
both_engines bench_audit kelvo_bench_audit "$0"
