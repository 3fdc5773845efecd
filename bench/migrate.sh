#!/usr/bin/env bash
# kelvo-admin migrate of the 5,000-record Access register against mdb-export -b raw reading the same table, in the
# same run, as ratios; and its peak memory against a migration of the 24-record register.
#   KELVO_ACCESS_FIXTURES=DIR bench/migrate.sh   DIR holds large/Kelvo.mdb and large/Password.mdb (see README.md)
#   REPETITIONS=3 ...                            repetitions of each timing (default 5; the median is taken)
#   KELVO_ADMIN=.../kelvo-admin ...              an existing build instead of a Release one in build-bench
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
: "${KELVO_ACCESS_FIXTURES:?set KELVO_ACCESS_FIXTURES to the folder holding large/Kelvo.mdb and large/Password.mdb}"
command -v mdb-export >/dev/null || { echo "mdb-export (Debian's mdbtools) is needed" >&2; exit 1; }

if [[ -z ${KELVO_ADMIN:-} ]]; then
    build=${BUILD_DIR:-$repo/build-bench}
    cmake -S "$repo" -B "$build" -DKELVO_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j2 --target kelvo-admin
    KELVO_ADMIN=$build/tools/kelvo-admin
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
KELVO_ADMIN="$KELVO_ADMIN" KELVO_BENCH_WORK="$work" KELVO_BENCH_DIR="$repo/bench" \
    KELVO_LARGE="$KELVO_ACCESS_FIXTURES/large" KELVO_SMALL="$repo/tests/operations/fixtures/access" \
    REPETITIONS="${REPETITIONS:-5}" python3 "$repo/bench/migrate.py"
