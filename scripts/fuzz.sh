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
built=()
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
echo "fuzzing: $passed passed, 0 failed"
