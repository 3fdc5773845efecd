#!/usr/bin/env bash
# kelvo-admin server push of a demo register against psql's \copy of the same rows into the same tables, on a
# throw-away PostgreSQL server, as ratios: the register as made (photos ~30 KB each), and a copy without its
# photos. Both sides are whole transactions over the local socket; the push's time includes starting kelvo-admin
# and reading the files.
#   bench/push.sh                        10,000 records (made once, like bench/run.sh's registers)
#   PUSH_RECORDS=1000 bench/push.sh      a smaller register
#   REPETITIONS=1 bench/push.sh          timings of each side (default 3; the median is taken)
#   BUILD_DIR=... bench/push.sh          another build folder (default: build-bench at the top of the repository)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$repo/build-bench}")
records=${PUSH_RECORDS:-10000}
repetitions=${REPETITIONS:-3}

if [[ -z ${KELVO_TEST_PG:-} ]]; then
    cmake -S "$repo" -B "$build" -DKELVO_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j2 --target kelvo-admin
    source "$repo/bench/demo-register.sh"
    demo_register "$build/bench-data/home-$records" "$records"
    exec "$repo/scripts/pg-test-server.sh" env BUILD_DIR="$build" PUSH_RECORDS="$records" \
        REPETITIONS="$repetitions" "$0"
fi

# Inside the server's run from here.
source "$(dirname "${BASH_SOURCE[0]}")/server-psql.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
admin() { env -u XDG_CONFIG_HOME HOME="$1" "$build/tools/kelvo-admin" "${@:2}"; }

# home KIND: the register as made, or a copy of it without its photos (sqlite3), which shows the rows' own cost.
home_of() {
    local home=$work/$1
    if [[ ! -d $home ]]; then
        mkdir -p "$home/Desktop/password"
        for file in Password.mdb Kelvo.mdb; do
            if [[ $1 == photos ]]; then
                ln -s "$build/bench-data/home-$records/Desktop/password/$file" "$home/Desktop/password/$file"
            else
                cp "$build/bench-data/home-$records/Desktop/password/$file" "$home/Desktop/password/$file"
            fi
        done
        [[ $1 == photos ]] || sqlite3 "$home/Desktop/password/Kelvo.mdb" "DELETE FROM KelvoPhoto; VACUUM;"
    fi
    echo "$home"
}

# measure KIND: appends "push-start:end copy-start:end" of one repetition to $work/KIND.times.
measure() {
    local home push copy
    home=$(home_of "$1")
    psql dbname=kelvo_test -c "DROP DATABASE IF EXISTS kelvo_push" -c "CREATE DATABASE kelvo_push"
    admin "$home" server connect "$KELVO_TEST_PG dbname=kelvo_push" >/dev/null
    push=$EPOCHREALTIME
    admin "$home" server push >/dev/null
    push+=":$EPOCHREALTIME"
    rm -f "$home/Desktop/password/Kelvo.server"

    # The same rows, as the push left them, into the same tables emptied: the server's bulk load.
    for table in userinfo kelvo kelvophoto; do
        psql dbname=kelvo_push -c "\\copy $table TO '$work/$table.copy'"
    done
    psql dbname=kelvo_test -c "DROP DATABASE IF EXISTS kelvo_copy" -c "CREATE DATABASE kelvo_copy TEMPLATE kelvo_push"
    psql dbname=kelvo_copy -c "TRUNCATE userinfo, kelvo, kelvophoto"
    copy=$EPOCHREALTIME
    psql dbname=kelvo_copy -1 -c "\\copy userinfo FROM '$work/userinfo.copy'" -c "\\copy kelvo FROM '$work/kelvo.copy'" \
        -c "\\copy kelvophoto FROM '$work/kelvophoto.copy'"
    copy+=":$EPOCHREALTIME"
    echo "$push $copy" >>"$work/$1.times"
}

for ((i = 0; i < repetitions; i++)); do
    measure text
    measure photos
done

KELVO_BENCH_DIR="$repo/bench" python3 - "$records" "$work" <<'EOF'
import os, statistics, sys

records, work = int(sys.argv[1]), sys.argv[2]

def median(runs):  # "start:end" in seconds, one a run
    return statistics.median(float(b) - float(a) for a, b in (r.split(":") for r in runs))

sys.path.insert(0, os.environ["KELVO_BENCH_DIR"])
from ratio_table import print_table
rows = []
for kind, what in (("text", "without photos"), ("photos", "with photos")):
    with open(os.path.join(work, kind + ".times")) as f:
        runs = [line.split() for line in f]
    push, copy = median(r[0] for r in runs), median(r[1] for r in runs)
    rows.append((f"server push, {records} records {what} (vs psql \\copy)", f"{push:.2f} s", f"{copy:.2f} s",
                 f"{push / copy:.2f}", "-", "info"))
print_table(rows)
EOF
