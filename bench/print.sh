#!/usr/bin/env bash
# The register report, its preview and the tab 群體 over demo registers of 1,000, 10,000 and 100,000 records;
# each figure as a ratio against a baseline measured in the same run. Exits non-zero when a target is missed.
#   bench/print.sh                 full run (about 3 minutes on 2 cores, plus the data the first time)
#   REPETITIONS=3 bench/print.sh   fewer repetitions (default 5 processes for the PDF, 9 reads in-process)
#   BUILD_DIR=... bench/print.sh   another build folder (default: build-bench, whose registers bench/run.sh shares)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
repetitions=${REPETITIONS:-5}

cmake -S "$repo" -B "$build" -DKELVO_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target bench_print kelvo-admin

data=$build/bench-data
source "$repo/bench/demo-register.sh"
for n in 1000 10000 100000; do demo_register "$data/home-$n" "$n"; done
export KELVO_BENCH_DATA=$data QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.*=false'
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime

out=$build/print-results
mkdir -p "$out"
rm -f "$out"/*.jsonl "$out"/*.json
# The PDF in a process of its own each time, the sizes in turn; the file is written to a scratch folder.
for round in $(seq "$repetitions"); do
    for n in 1000 10000 100000; do
        "$build/bench/bench_print" report "$n" "$runtime/report.pdf" >>"$out/report-$n.jsonl"
    done
done
# The previews in turn, a process each round: a round's figure is the median of 9 openings.
for round in $(seq "$repetitions"); do
    for n in 1000 100000; do
        "$build/bench/bench_print" preview "$n" 9 >>"$out/preview-$n.jsonl"
    done
done
"$build/bench/bench_print" groups 100000 9 >"$out/groups-100000.json"

KELVO_BENCH_DIR="$repo/bench" python3 - "$out" <<'PY'
import json, os, statistics, sys

out = sys.argv[1]
def lines(name):
    with open(os.path.join(out, name)) as f:
        return [json.loads(l) for l in f if l.strip()]
report = {n: lines(f"report-{n}.jsonl") for n in (1000, 10000, 100000)}
seconds = {n: statistics.median(r["seconds"] for r in report[n]) for n in report}
rss = {n: statistics.median(r["maxrss_kb"] for r in report[n]) / 1024 for n in report}
preview = {n: statistics.median(r["first_page_ms"] for r in lines(f"preview-{n}.jsonl")) for n in (1000, 100000)}
groups = lines("groups-100000.json")[0]

rows = []
def row(figure, m, b, unit, target):
    r = m / b
    result = "info" if target == "-" else ("pass" if r <= float(target.lstrip("<= ")) else "FAIL")
    rows.append((figure, f"{m:.1f} {unit}", f"{b:.1f} {unit}", f"{r:.2f}", target, result))

row("report PDF, 100000 vs 10000 records", seconds[100000], seconds[10000], "s", "<= 11")
row("report PDF peak RSS, 100000 vs 1000 records", rss[100000], rss[1000], "MB", "<= 1.5")
row("preview first page, 100000 vs 1000 records", preview[100000], preview[1000], "ms", "<= 1.5")
row("group view read vs bare grouped query, 100000", groups["refresh_ms"], groups["bare_ms"], "ms", "<= 2")
row("group view read, 100000, vs one frame", groups["refresh_ms"], 1000 / 60, "ms", "<= 1")
row("  report PDF, 10000 vs 1000 records", seconds[10000], seconds[1000], "s", "-")
rows.append(("  report pages at 100000", str(report[100000][0]["pages"]), "", "", "-", "info"))

sys.path.insert(0, os.environ["KELVO_BENCH_DIR"])
from ratio_table import print_table
sys.exit(1 if print_table(rows) else 0)
PY
