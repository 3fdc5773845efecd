#!/usr/bin/env bash
# End-to-end figures as a user feels them: start-up, sign-in, the record window's commands, the grid's scrolling
# and peak memory. Builds what it needs, generates the registers it lacks, runs everything on a virtual screen
# and prints each figure as a ratio against a baseline measured in the same run.
#   bench/e2e.sh                  full run (about 5 minutes on 2 cores)
#   REPETITIONS=5 bench/e2e.sh    fewer repetitions (default 9; the median is taken)
#   BUILD_DIR=... bench/e2e.sh    another build folder (default: build-e2e at the top of the repository)
# The 1,000-, 10,000- and 100,000-record registers are those of bench/run.sh (build-bench/bench-data), made here
# if missing.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build-e2e}
repetitions=${REPETITIONS:-9}
data=$build/bench-data

if [[ ${1:-} != --on-screen ]]; then
    cmake -S "$repo" -B "$build" -DKELVO_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j2 --target Kelvo kelvo-admin floor_dialog floor_text e2e_mapwait bench_session bench_window

    source "$repo/bench/demo-register.sh"
    mkdir -p "$data"
    for n in 0 100; do demo_register "$data/home-$n" "$n"; done
    # The big one is 3 GB: share bench/run.sh's registers instead of making others.
    for n in 1000 10000 100000; do
        shared=$repo/build-bench/bench-data/home-$n
        demo_register "$shared" "$n"
        [[ -e $data/home-$n ]] || ln -s "$shared" "$data/home-$n"
    done
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "${BASH_SOURCE[0]}" --on-screen
fi

export KELVO_BENCH_DATA=$data
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime
unset XDG_CONFIG_HOME
bin=$build/bench
out=$build/e2e-results
mkdir -p "$out"
rm -f "$out"/*.txt "$out"/*.jsonl

# 1. Start-up until the window is mapped, Kelvo at three sizes and the two floors in turn, after one run each unseen.
startup() { # records program title
    HOME=$data/home-$1 "$bin/e2e_mapwait" "$3" "$2" 2>/dev/null
}
for round in warmup $(seq "$repetitions"); do
    for n in floor text 0 10000 100000; do
        if [[ $n == floor ]]; then t=$(startup 0 "$bin/floor_dialog" Floor)
        elif [[ $n == text ]]; then t=$(startup 0 "$bin/floor_text" FloorText)
        else t=$(startup "$n" "$build/app/Kelvo" Form1); fi
        [[ $round == warmup ]] || echo "$t" >>"$out/startup-$n.txt"
    done
done

# 2. Sign-in: "Ok" until the record window is exposed and painted, at 0 and 100,000 records in turn.
for round in warmup $(seq "$repetitions"); do
    for n in 0 100000; do
        line=$("$bin/bench_session" signin "$n" 2>/dev/null)
        [[ $round == warmup ]] || echo "$line" >>"$out/signin-$n.jsonl"
    done
done

# 3 and 4. The record window's commands and the grid's scrolling, offscreen, interleaved at random.
QT_QPA_PLATFORM=offscreen "$bin/bench_window" \
    --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$out/window.json" --benchmark_out_format=json >"$out/window.txt" 2>&1

# 5. Peak memory over start-up, sign-in and a walk with photos; three runs at each size in turn.
for round in 1 2 3; do
    for n in 100 10000; do
        "$bin/bench_session" walk "$n" 2>/dev/null >>"$out/walk-$n.jsonl"
    done
done

KELVO_BENCH_DIR="$repo/bench" python3 - "$out" <<'PY'
import json, os, statistics, sys

out = sys.argv[1]
def lines(name):
    with open(os.path.join(out, name)) as f:
        return [l for l in f.read().split("\n") if l.strip()]
def records(name):
    return [json.loads(l) for l in lines(name)]

rows = []
def row(figure, measured, baseline, ratio, target, unit):
    if target == "-":
        result = "info"
    else:
        result = "pass" if ratio <= target else "FAIL"
    fmt = (lambda v: f"{v:.1f} {unit}") if unit != "MB" else (lambda v: f"{v / 1024:.1f} MB")
    rows.append((figure, fmt(measured), fmt(baseline), f"{ratio:.2f}", "-" if target == "-" else f"<= {target}", result))

def paired(figure, a, b, target, unit):
    # The median of the run-by-run ratios: a run and its baseline ran back to back.
    ratios = [x / y for x, y in zip(a, b)]
    row(figure, statistics.median(a), statistics.median(b), statistics.median(ratios), target, unit)

floor = [float(t) for t in lines("startup-floor.txt")]
text = [float(t) for t in lines("startup-text.txt")]
for n, target in (("0", "-"), ("10000", "-"), ("100000", 1.3)):
    paired(f"start-up to Form1 mapped, {n} records (vs one line of Chinese text)",
           [float(t) for t in lines(f"startup-{n}.txt")], text, target, "ms")
kelvo0 = [float(t) for t in lines("startup-0.txt")]
paired("start-up 100000 vs 0 records", [float(t) for t in lines("startup-100000.txt")], kelvo0, 1.1, "ms")
for n in ("0", "100000"):
    paired(f"  start-up, {n} records, vs empty QDialog", [float(t) for t in lines(f"startup-{n}.txt")], floor, "-", "ms")
paired("  the Chinese-text floor vs empty QDialog", text, floor, "-", "ms")

s0, s1 = records("signin-0.jsonl"), records("signin-100000.jsonl")
if not all(r["signed_in"] for r in s0 + s1):
    rows.append(("sign-in", "failed", "", "", "", "FAIL"))
paired("sign-in: Ok to Form2 exposed, 100000 vs 0 records", [r["signin_ms"] for r in s1], [r["signin_ms"] for r in s0], 1.3, "ms")
paired("  of which the password check (Argon2id)", [r["verify_ms"] for r in s1], [r["verify_ms"] for r in s0], "-", "ms")
paired("  after the check, to Form2 exposed", [r["signin_ms"] - r["verify_ms"] for r in s1],
       [r["signin_ms"] - r["verify_ms"] for r in s0], "-", "ms")

with open(os.path.join(out, "window.json")) as f:
    report = json.load(f)
median, counters = {}, {}
for b in report["benchmarks"]:
    if b.get("aggregate_name") == "median":
        name = "/".join(b["run_name"].split("/")[:2])
        median[name] = b["real_time"]  # microseconds
        counters[name] = b
def bench(figure, name, target, per_step=False):
    big, small = f"{name}/100000", f"{name}/1000"
    if big not in median or small not in median:
        rows.append((figure, "missing", "missing", "", str(target), "FAIL"))
        return
    m, b = median[big], median[small]
    if per_step:
        m, b = m / counters[big]["steps"], b / counters[small]["steps"]
    row(figure, m, b, m / b, target, "us")
bench("最後一筆 (BitBtn4Click) + paint, 100000 vs 1000", "last", 1.5)
bench("search 車牌號碼 (BitBtn10Click) + paint, 100000 vs 1000", "search_plate", 1.5)
bench("grid page step (scroll bar) + paint, 100000 vs 1000", "scroll_pages", 1.5, per_step=True)
bench("  Page Down key in the grid (moves the record)", "page_down_key", "-")
for n in ("1000", "100000"):
    c = counters.get(f"scroll_pages/{n}")
    if c:
        reads = c["blob_reads"]
        rows.append((f"photo reads during the scroll, {n} records", f"{reads:g}", "0", "", "= 0",
                     "pass" if reads == 0 and c["grid_paints"] >= c["steps"] else "FAIL"))
for name in ("last", "search_plate"):
    for n in ("1000", "100000"):
        c = counters.get(f"{name}/{n}")
        if c and (c["errors"] or c["messages"] or c["grid_paints"] < 1 or (name == "search_plate" and c["found"] < 1)):
            rows.append((f"{name}/{n}: no paint, or a box shown", "", "", "", "", "FAIL"))

w0, w1 = records("walk-100.jsonl"), records("walk-10000.jsonl")
if not all(r["walked"] == r["records"] for r in w0 + w1):
    rows.append(("walk did not reach the last record", "", "", "", "", "FAIL"))
paired("peak RSS: start-up, sign-in, walk, 10000 vs 100 records", [r["maxrss_kb"] for r in w1],
       [r["maxrss_kb"] for r in w0], 1.3, "MB")
paired("  peak RSS after start-up only", [r["maxrss_kb_started"] for r in w1], [r["maxrss_kb_started"] for r in w0], "-", "MB")
paired("  resident after the walk", [r["rss_kb_after_walk"] for r in w1], [r["rss_kb_after_walk"] for r in w0], "-", "MB")
paired("  walk time per record", [r["walk_ms"] / r["walked"] * 1000 for r in w1],
       [r["walk_ms"] / r["walked"] * 1000 for r in w0], "-", "us")

sys.path.insert(0, os.environ["KELVO_BENCH_DIR"])
from ratio_table import print_table
print_table(rows)
PY
