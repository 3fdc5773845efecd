#!/usr/bin/env bash
# Kelvo over a slow link: a throw-away PostgreSQL server holding the 100,000-record register, reached through
# bench/linkproxy.py, which delays each direction (10 ms: 20 ms a round trip, a gate desk on Wi-Fi) and counts
# round trips. bench_link runs a session (start-up, sign-in, the record window's commands, the gate desk's lookup)
# with the delay and without it, the same without delay over 1,000 records, and with the delay over 100,000 records
# of which one was deleted (a gap in the identities), to show what grows with the register. Prints a markdown table; the proxy's logs (what each round trip sent) stay in the results folder.
# Exits 1 when a session failed or an action misses its target.
#   bench/link.sh                 full run (a few minutes, plus the 1,000-record register the first time)
#   REPETITIONS=3 bench/link.sh   sessions per case (default 3: times are medians over them)
#   DELAY_MS=15 bench/link.sh     another delay each way (default 10)
#   BUILD_DIR=build bench/link.sh another build folder (default: build-bench, whose registers bench/run.sh shares);
#                                 a folder already configured keeps its build type
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$repo/build-bench}")
repetitions=${REPETITIONS:-3}
delay=${DELAY_MS:-10}

if [[ ${1:-} != --on-server ]]; then
    type=()
    [[ -f $build/CMakeCache.txt ]] || type=(-DCMAKE_BUILD_TYPE=Release)
    cmake -S "$repo" -B "$build" -DKELVO_BENCH=ON "${type[@]}" >/dev/null
    cmake --build "$build" -j2 --target bench_link kelvo-admin
    source "$repo/bench/demo-register.sh"
    demo_register "$build/bench-data/home-1000" 1000
    exec "$repo/scripts/pg-test-server.sh" "$repo/bench/link.sh" --on-server
fi

# From here on inside scripts/pg-test-server.sh.
source "$(dirname "${BASH_SOURCE[0]}")/server-psql.sh"
socket=$(sed -n 's/.*host=\([^ ]*\).*/\1/p' <<<"$KELVO_TEST_PG")/.s.PGSQL.5432
scratch=$(mktemp -d)
proxy_pid=
cleanup() {
    [[ -z $proxy_pid ]] || kill "$proxy_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
out=$build/link-results
mkdir -p "$out"
rm -f "$out"/*.jsonl "$out"/*.log

# The 1,000-record register goes there with server connect and push, from a home of its own; the 100,000 one is
# it grown on the server, each copy with a plate of its own and a small bitmap for a photo (the 3 GB of real
# photos would take longer to push than the whole run).
mkdir -p "$scratch/push/Desktop/password"
for file in Password.mdb Kelvo.mdb; do
    ln -s "$build/bench-data/home-1000/Desktop/password/$file" "$scratch/push/Desktop/password/$file"
done
psql -c "CREATE DATABASE kelvo_link_1000"
env -u XDG_CONFIG_HOME HOME="$scratch/push" "$build/tools/kelvo-admin" server connect \
    "$KELVO_TEST_PG dbname=kelvo_link_1000" >/dev/null
env -u XDG_CONFIG_HOME HOME="$scratch/push" "$build/tools/kelvo-admin" server push >/dev/null
psql -c "CREATE DATABASE kelvo_link_100000 TEMPLATE kelvo_link_1000"
photo=$(python3 -c '
import struct
pixels = bytes([40, 90, 160] * 16)  # 4 x 4, 24 bits, rows of 12 bytes
header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, 4, 4, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
print((header + info + pixels).hex())')
columns='"停車證號", "身分證字號", "姓名", "科系", "班級", "學號", "住址", "聯絡電話 (手機)", "聯絡電話 (宅)", "部別"'
psql dbname=kelvo_link_100000 <<SQL
INSERT INTO Kelvo ("車牌號碼", $columns)
    SELECT "車牌號碼" || '-' || g, $columns FROM Kelvo, generate_series(1, 99) g ORDER BY g, Id;
INSERT INTO KelvoPhoto (Id, "相片") SELECT Id, '\\x$photo'::bytea FROM Kelvo WHERE Id > 1000;
VACUUM ANALYZE Kelvo, KelvoPhoto;
SQL
psql dbname=kelvo_link_1000 -c "VACUUM ANALYZE Kelvo, KelvoPhoto"

# session DB DELAY RUN: one bench_link process through a proxy of its own, on kelvo_link_DB.
session() {
    local n=$1 ms=$2 run=$3
    local home=$scratch/home-$n
    if [[ ! -d $home ]]; then
        mkdir -p "$home/Desktop/password"
        chmod 700 "$home" "$home/Desktop" "$home/Desktop/password"
        psql dbname=kelvo_link_$n -At -c \
            "SELECT \"車牌號碼\" FROM Kelvo WHERE Id % 9973 = 7 OR Id IN (3, 500) ORDER BY Id" >"$home/plates"
    fi
    local log=$out/proxy-$n-$ms.log
    echo "=== session $run" >>"$log"
    python3 "$repo/bench/linkproxy.py" --listen 0 --control 0 --to "$socket" --delay "$ms" --log "$log" \
        >"$scratch/proxy.out" &
    proxy_pid=$!
    for _ in $(seq 100); do
        grep -q '^ready' "$scratch/proxy.out" && break
        sleep 0.1
    done
    local port control
    read -r _ port control <"$scratch/proxy.out"
    # No password anywhere: the server trusts local connections, as the tests' server does.
    (umask 077 && echo "host=127.0.0.1 port=$port dbname=kelvo_link_$n user=kelvo_test" \
        >"$home/Desktop/password/Kelvo.server")
    env -u XDG_CONFIG_HOME HOME="$home" QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.*=false' \
        "$build/bench/bench_link" "$control" "$home/plates" 5 >"$scratch/session.jsonl" 2>"$scratch/session.err" ||
        { grep -v 'This plugin does not support' "$scratch/session.err" >&2; echo "bench_link failed ($n, $ms ms)" >&2; }
    kill "$proxy_pid"
    wait "$proxy_pid" 2>/dev/null || true
    proxy_pid=
    sed "s/^{/{\"run\": $run, /" "$scratch/session.jsonl" >>"$out/link-$n-$ms.jsonl"
}

export XDG_RUNTIME_DIR=$scratch
# The first session of a desk that writes brings the register's permits and plate keys up to date, a statement a
# record: done once without delay and left out of the figures, so that the sessions measure the commands alone.
session 100000 0 0
session 1000 0 0
rm -f "$out"/*.jsonl "$out"/*.log
# A register that has lost one record: its identities have a gap, so the record set reads them all.
psql -c "CREATE DATABASE kelvo_link_gap TEMPLATE kelvo_link_100000"
psql dbname=kelvo_link_gap -c "DELETE FROM Kelvo WHERE Id = 50000" -c "VACUUM ANALYZE Kelvo, KelvoPhoto"
for run in $(seq "$repetitions"); do
    session 100000 "$delay" "$run"
    session 100000 0 "$run"
done
session 1000 0 1
session gap "$delay" 1

KELVO_BENCH_DIR="$repo/bench" python3 - "$out" "$delay" <<'PY'
import json, os, statistics, sys

out, delay = sys.argv[1], sys.argv[2]
def load(name):
    actions, status = {}, []
    with open(os.path.join(out, name)) as f:
        for line in f:
            row = json.loads(line)
            if "action" not in row:
                status.append(row)
                continue
            a = actions.setdefault(row["action"], {"round_trips": [], "connections": [], "bytes_down": [], "ms": []})
            for key in a:
                a[key] += row[key]
    return actions, status

slow, slow_status = load(f"link-100000-{delay}.jsonl")
fast, fast_status = load("link-100000-0.jsonl")
small, small_status = load("link-1000-0.jsonl")
gap, gap_status = load(f"link-gap-{delay}.jsonl")
failed = [s for s in slow_status + fast_status + small_status + gap_status if not s["signed_in"] or s["errors"]]
for status in failed:
    print("a session failed:", status)

# action, label, target (most round trips), what the target is
targets = [
    ("start-up", "start-up to the login window", 5),
    ("sign-in", "sign-in to the record window shown", 10),
    ("next", "下一筆", 3),
    ("last", "最後一筆 (from 第一筆)", 3),
    ("grid page", "a page of the grid (scroll bar)", 1),
    ("search plate", "search by plate (搜尋 車牌號碼)", 2),
    ("modify", "修改", 3),
    ("save", "儲存 (after 修改 and one key)", 3),
    ("save photo", "儲存 with a changed photo", 3),
    ("delete", "刪除 (the next record shown)", 3),
    ("F5", "F5", None),
    ("tab group", "the tab 群體", None),
    ("report preview", "報表 preview, first page", None),
    ("lookup, first", "gate desk lookup, the first after sign-in", 3),
    ("lookup", "gate desk lookup", 3),
]
missed = []
def spread(values):
    lo, hi = min(values), max(values)
    return f"{lo:.0f}" if lo == hi else f"{lo:.0f}–{hi:.0f}"

print(f"| action | round trips | at 1,000 records | with a gap | KB down | KB down, with a gap | "
      f"time, {2 * float(delay):g} ms round trip | time, no delay | target | |")
print("|---|---|---|---|---|---|---|---|---|---|")
for key, label, target in targets:
    if key not in slow:
        print(f"| {label} | missing | | | | | | |")
        missed.append(label)
        continue
    rt = slow[key]["round_trips"] + fast[key]["round_trips"]
    rt_small = small.get(key, {}).get("round_trips", [])
    rt_gap = gap.get(key, {}).get("round_trips", [])
    down, down_gap = statistics.median(slow[key]["bytes_down"]), statistics.median(gap.get(key, slow[key])["bytes_down"])
    why = []
    # Nothing may grow with the register: the same command over 1,000 records, and over 100,000 with one gap.
    if rt_small and (max(rt) >= 2 * max(rt_small) + 2 or max(rt_small) >= 2 * max(rt) + 2):
        why.append("round trips depend on the data")
    if down_gap > 2 * down + 16 * 1024:
        why.append("reads grow with a gap")
    most = max(rt + rt_gap)
    if target is not None and most > target:
        why.append(f"{most:.0f} round trips")
    verdict = "misses: " + ", ".join(why) if why else "meets"
    if why:
        missed.append(label)
    target_text = "nothing grows" if target is None else f"≤ {target}"
    if key == "grid page":
        target_text = "≤ 1 a page"
    print(f"| {label} | {spread(rt)} | {spread(rt_small) if rt_small else '-'} | "
          f"{spread(rt_gap) if rt_gap else '-'} | {down / 1024:.1f} | "
          f"{down_gap / 1024:.1f} | {statistics.median(slow[key]['ms']):.1f} ms | "
          f"{statistics.median(fast[key]['ms']):.1f} ms | {target_text} | {verdict} |")
for label in missed:
    print("missed its target:", label)
sys.exit(1 if failed or missed else 0)
PY
echo "proxy logs (what each round trip sent): $out/proxy-*.log"
