#!/usr/bin/env bash
# The gate desk's lookup over demo registers of 1,000 and 100,000 records: Enter to the verdict painted, for a
# plate typed and a card scanned, against the bare indexed query in the same run, and against one frame. Exits
# non-zero when a target is missed. The registers get the permits' tables the first time (see bench_lookup.cpp).
#   bench/lookup.sh                 full run (about a minute, plus the data the first time)
#   REPETITIONS=5 bench/lookup.sh   fewer rounds (default 9; each round's figure is the median of 256 lookups)
#   BUILD_DIR=... bench/lookup.sh   another build folder (default: build-bench, whose registers bench/run.sh shares)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
repetitions=${REPETITIONS:-9}

cmake -S "$repo" -B "$build" -DKELVO_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target bench_lookup kelvo-admin

data=$build/bench-data
source "$repo/bench/demo-register.sh"
for n in 1000 100000; do demo_register "$data/home-$n" "$n"; done
export KELVO_BENCH_DATA=$data QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.*=false'
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime

out=$build/lookup-results
mkdir -p "$out"
for n in 1000 100000; do
    "$build/bench/bench_lookup" "$n" "$repetitions" >"$out/lookup-$n.json"
done

KELVO_BENCH_DIR="$repo/bench" python3 - "$out" <<'PY'
import json, os, sys

out = sys.argv[1]
r = {n: json.load(open(os.path.join(out, f"lookup-{n}.json"))) for n in (1000, 100000)}
rows = []
def row(figure, m, b, target, unit="us"):
    ratio = m / b
    result = "info" if target == "-" else ("pass" if ratio <= float(target.lstrip("<= ")) else "FAIL")
    rows.append((figure, f"{m:.1f} {unit}", f"{b:.1f} {unit}", f"{ratio:.2f}", target, result))

big = r[100000]
row("lookup, 100000 records, vs the bare indexed query", big["lookup_us"], big["bare_us"], "-")
row("lookup, 100000 records, vs one frame (16 ms)", big["lookup_us"], 16000.0, "<= 1")
row("card scanned, 100000 records, vs one frame (16 ms)", big["card_us"], 16000.0, "<= 1")
row("  lookup, 100000 vs 1000 records", big["lookup_us"], r[1000]["lookup_us"], "-")
row("  without the key indexes: the bare query reading the whole table, 100000 records", big["scan_us"], 16000.0, "-")
for n in (1000, 100000):
    if r[n]["errors"] or r[n]["found"] == 0 or r[n]["cards"] == 0 or r[n]["photo_paints"] < r[n]["found"]:
        rows.append((f"lookups found and painted, {n} records", str(r[n]), "", "", "all", "FAIL"))

sys.path.insert(0, os.environ["KELVO_BENCH_DIR"])
from ratio_table import print_table
print_table(rows)
sys.exit(1 if any(r[5] == "FAIL" for r in rows) else 0)
PY
