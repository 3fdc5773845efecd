#!/usr/bin/env bash
# Builds the record-set benchmarks, generates the demo registers once, runs everything and prints each
# figure as a ratio against its baseline from the same run. Exits non-zero when a target is missed.
#   bench/run.sh                 full run (about 2 minutes on 2 cores, plus ~20 s the first time for the data)
#   REPETITIONS=5 bench/run.sh   fewer repetitions (default 9; the median is taken)
#   BUILD_DIR=... bench/run.sh   another build folder (default: build-bench at the top of the repository)
#   KELVO_BENCH_SERVER=0 bench/run.sh   without the figures over a throw-away PostgreSQL server and the delayed link
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
repetitions=${REPETITIONS:-9}

cmake -S "$repo" -B "$build" -DKELVO_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target bench_recordset bench_walk kelvo-admin

data=$build/bench-data
source "$repo/bench/demo-register.sh"
for n in 1000 10000 100000; do demo_register "$data/home-$n" "$n"; done
export KELVO_BENCH_DATA=$data

out=$build/bench-results
mkdir -p "$out"
"$build/bench/bench_recordset" \
    --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$out/recordset.json" --benchmark_out_format=json
for n in 1000 100000; do
    "$build/bench/bench_walk" "$n" >"$out/walk-$n.json"
done
# The same record-set figures over a throw-away PostgreSQL server (KELVO_BENCH_SERVER=0 leaves them out).
# A failure there is reported after the table, where its rows read "missing".
rm -f "$out/recordset-server.json"
server_status=0
export KELVO_BENCH_SERVER=${KELVO_BENCH_SERVER:-1}
if [[ $KELVO_BENCH_SERVER != 0 ]]; then
    "$repo/scripts/pg-test-server.sh" "$repo/bench/server.sh" "$build" "$out/recordset-server.json" "$repetitions" ||
        server_status=$?
fi

# A missed target is named in the table's last line; the script goes on to the link's session, then fails.
table_status=0
KELVO_BENCH_DIR="$repo/bench" python3 - "$out" <<'EOF' || table_status=$?
import json, os, statistics, sys

out = sys.argv[1]
with open(os.path.join(out, "recordset.json")) as f:
    report = json.load(f)
# Medians in microseconds. One repetition has no aggregates: its one run is the figure.
def medians(benchmarks, prefix=""):
    found, runs = {}, {}
    for b in benchmarks:
        key = prefix + "/".join(b["run_name"].split("/")[:3])
        if b.get("aggregate_name") == "median":
            found[key] = b["real_time"]
        elif b.get("run_type") == "iteration":
            runs.setdefault(key, []).append(b["real_time"])
    for key, times in runs.items():
        found.setdefault(key, statistics.median(times))
    return found

median = medians(report["benchmarks"])
server = os.path.join(out, "recordset-server.json")
if os.path.exists(server):
    with open(server) as f:
        median.update(medians(json.load(f)["benchmarks"], "server:"))
walk = {}
for n in (1000, 100000):
    with open(os.path.join(out, f"walk-{n}.json")) as f:
        walk[n] = json.load(f)

rows = []
def ratio(figure, measured, baseline, target, unit="us"):
    m, b = median.get(measured), median.get(baseline)
    if m is None or b is None:
        rows.append((figure, "missing", "missing", "", target, "FAIL"))
        return
    r = m / b
    result = "info" if target == "-" else ("pass" if r <= float(target.lstrip("<= ")) else "FAIL")
    rows.append((figure, f"{m:.1f} {unit}", f"{b:.1f} {unit}", f"{r:.2f}", target, result))

for n in ("1000", "100000"):
    ratio(f"open, {n} rows (vs SELECT rowid)", f"open/recordset/{n}", f"open/bare/{n}", "<= 2")
for name in ("step_next", "step_prior", "step_first_last"):
    ratio(f"{name.replace('_', ' ')} (100000 vs 10000 rows)", f"{name}/recordset/100000", f"{name}/recordset/10000", "<= 1.5")
for name in ("step_next", "step_prior", "step_first_last"):
    ratio(f"  {name.replace('_', ' ')} (100000 vs 1000 rows, all cached)", f"{name}/recordset/100000",
          f"{name}/recordset/1000", "-")
for n in ("1000", "100000"):
    ratio(f"locate plate, {n} rows (vs the search reading the row)", f"locate_plate/recordset/{n}",
          f"locate_plate/bare_row/{n}", "<= 2")
for n in ("1000", "100000"):
    ratio(f"locate address, {n} rows", f"locate_address/recordset/{n}", f"locate_address/bare/{n}", "<= 1.5")
for n in ("1000", "100000"):
    ratio(f"post edit, {n} rows", f"post_edit/recordset/{n}", f"post_edit/bare/{n}", "<= 1.5")
for n in ("1000", "100000"):
    ratio(f"post insert, {n} rows", f"post_insert/recordset/{n}", f"post_insert/bare/{n}", "<= 1.5")

if os.environ["KELVO_BENCH_SERVER"] != "0":
    for n in ("1000", "100000"):
        ratio(f"server: open, {n} rows (vs SELECT Id)", f"server:open/recordset/{n}", f"server:open/bare/{n}", "<= 2")
    for name in ("step_next", "step_prior", "step_first_last"):
        ratio(f"server: {name.replace('_', ' ')} (100000 vs 10000 rows)", f"server:{name}/recordset/100000",
              f"server:{name}/recordset/10000", "<= 1.5")
    for name in ("step_next", "step_prior", "step_first_last"):
        ratio(f"  server: {name.replace('_', ' ')} (100000 vs 1000 rows, all cached)",
              f"server:{name}/recordset/100000", f"server:{name}/recordset/1000", "-")
    for n in ("1000", "100000"):
        ratio(f"server: locate plate, {n} rows", f"server:locate_plate/recordset/{n}", f"server:locate_plate/bare/{n}", "<= 2")
    for n in ("1000", "100000"):
        ratio(f"server: post edit, {n} rows", f"server:post_edit/recordset/{n}", f"server:post_edit/bare/{n}", "<= 1.5")
    for n in ("1000", "100000"):
        ratio(f"server: post insert, {n} rows", f"server:post_insert/recordset/{n}", f"server:post_insert/bare/{n}", "<= 1.5")

peak = walk[100000]["maxrss_kb"] / 1024
rows.append(("walk peak RSS, 100000 rows", f"{peak:.1f} MB", "64 MB", f"{peak / 64:.2f}", "<= 1",
             "pass" if peak <= 64 and walk[100000]["rows_walked"] == 100000 else "FAIL"))
small = walk[1000]["maxrss_kb"] / 1024
rows.append(("walk peak RSS (100000 vs 1000 rows)", f"{peak:.1f} MB", f"{small:.1f} MB", f"{peak / small:.2f}", "-", "info"))

# Where the time goes: not targets, but the figures that explain the ones above.
for n in ("1000", "100000"):
    ratio(f"  open: ordered snapshot read, {n} rows", f"open/bare_ordered/{n}", f"open/bare/{n}", "-")
    ratio(f"  locate plate vs the search alone, {n} rows", f"locate_plate/recordset/{n}", f"locate_plate/bare/{n}", "-")
    ratio(f"  locate plate unbound, {n} rows", f"locate_plate/recordset_unbound/{n}", f"locate_plate/bare/{n}", "-")
    ratio(f"  locate plate, preparing each, {n} rows", f"locate_plate/bare_prepare_each/{n}", f"locate_plate/bare/{n}", "-")
    ratio(f"  locate address unbound, {n} rows", f"locate_address/recordset_unbound/{n}", f"locate_address/bare/{n}", "-")
    ratio(f"  64-row chunk read: random vs walking, {n} rows", f"chunk_read_random/bare/{n}", f"chunk_read/bare/{n}", "-")
ratio("  64-row chunk read walking (100000 vs 1000 rows)", "chunk_read/bare/100000", "chunk_read/bare/1000", "-")

sys.path.insert(0, os.environ["KELVO_BENCH_DIR"])
from ratio_table import print_table
missed = print_table(rows)
if os.environ["KELVO_BENCH_SERVER"] == "0":
    print("The figures over a server were left out (KELVO_BENCH_SERVER=0).")
sys.exit(1 if missed else 0)
EOF
# A session over a delayed link: round trips and times, on a throw-away server of its own.
link_status=0
if [[ $KELVO_BENCH_SERVER != 0 ]]; then
    BUILD_DIR="$build" REPETITIONS=3 "$repo/bench/link.sh" || link_status=$?
fi
if ((server_status)); then
    echo "bench/run.sh: the figures over the server failed (exit $server_status); their rows read missing" >&2
    exit "$server_status"
fi
if ((link_status)); then
    echo "bench/run.sh: the session over a delayed link failed or missed a target (exit $link_status)" >&2
    exit "$link_status"
fi
if ((table_status)); then
    echo "bench/run.sh: targets missed (named under the record-set table)" >&2
    exit "$table_status"
fi
