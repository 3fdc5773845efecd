#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time over its corpus in tests/fuzz/corpus; exits
# non-zero when one finds a crash or a sanitizer report.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVO_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
"$root/scripts/setup.sh" --packages-only
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DKELVO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# target:corpus folder
targets=(photoformat:photo searchitem:search servicefile:service restore:restore csv:csv xlsx:xlsx)
built=(--target fuzz_access)
for entry in "${targets[@]}"; do built+=(--target "fuzz_${entry%%:*}"); done
cmake --build "$build" -j "$(nproc)" "${built[@]}"
passed=0
for entry in "${targets[@]}"; do
    target=${entry%%:*}
    work=$(mktemp -d)
    echo "fuzzing $target for ${seconds}s"
    # New inputs go to a scratch folder: the corpus in the repo changes only by hand.
    QT_QPA_PLATFORM=offscreen "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$build/crash-$target-" "$work" "$root/tests/fuzz/corpus/${entry#*:}" \
        2>&1 | tail -n 3
    rm -rf "$work"
    passed=$((passed + 1))
done
# The Access reader: libmdb crashes on some damaged files, which in Kelvo ends only the helper that reads them; here
# the run goes on past such a crash (its input is kept as a crash- file) and the stacks say whose it was.
work=$(mktemp -d)
echo "fuzzing access for ${seconds}s"
QT_QPA_PLATFORM=offscreen "$build/tests/fuzz/fuzz_access" -fork=1 -ignore_crashes=1 -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/crash-access-" "$work" "$root/tests/fuzz/corpus/access" \
    >"$build/fuzz-access.log" 2>&1 || true
grep -E '^#[0-9]+: cov|INFO: fuzzed for|crashes:' "$build/fuzz-access.log" | tail -n 3
rm -rf "$work"
# Only libmdb may crash: a report whose innermost frame is anywhere else, or any undefined behaviour, is Kelvo's.
ours=$(awk '/==ERROR: |ERROR: libFuzzer: deadly signal/ { open = 1; next }
            open && /^ *#0 / { if ($0 !~ /libmdb/) print; open = 0 }
            /runtime error:/ { print }' "$build/fuzz-access.log")
echo "access: $(find "$build" -maxdepth 1 -name 'crash-access-*' | wc -l) inputs that crashed inside libmdb, in $build/crash-access-*"
if [[ -n $ours ]]; then
    echo "access: crashes outside libmdb (see $build/fuzz-access.log):" >&2
    echo "$ours" >&2
    echo "fuzzing: $passed passed, 1 failed"
    exit 1
fi
echo "fuzzing: $((passed + 1)) passed, 0 failed"
