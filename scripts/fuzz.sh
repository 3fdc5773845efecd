#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time over its corpus in tests/fuzz/corpus.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVO_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
"$root/scripts/setup.sh" --packages-only
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DKELVO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target fuzz_photoformat fuzz_searchitem fuzz_csv fuzz_xlsx
for target in photoformat searchitem csv xlsx; do
    corpus=$root/tests/fuzz/corpus/${target/format/}
    [[ $target == photoformat ]] && corpus=$root/tests/fuzz/corpus/photo
    [[ $target == searchitem ]] && corpus=$root/tests/fuzz/corpus/search
    work=$(mktemp -d)
    echo "fuzzing $target for ${seconds}s"
    # New inputs go to a scratch folder: the corpus in the repo changes only by hand.
    QT_QPA_PLATFORM=offscreen "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$build/crash-$target-" "$work" "$corpus" 2>&1 | tail -n 3
    rm -rf "$work"
done
echo "fuzzing: 4 passed, 0 failed"
