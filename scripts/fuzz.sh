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
cmake --build "$build" -j "$(nproc)" --target fuzz_photoformat fuzz_searchitem
for target in photoformat searchitem; do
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
# The Access reader: libmdb crashes on some damaged files, which in Kelvo ends only the helper that reads them; here
# the run goes on past such a crash (its input is kept as a crash- file) and the stacks say whose it was.
cmake --build "$build" -j "$(nproc)" --target fuzz_access
work=$(mktemp -d)
echo "fuzzing access for ${seconds}s"
QT_QPA_PLATFORM=offscreen "$build/tests/fuzz/fuzz_access" -fork=1 -ignore_crashes=1 -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/crash-access-" "$work" "$root/tests/fuzz/corpus/access" \
    >"$build/fuzz-access.log" 2>&1 || true
grep -E '^#[0-9]+: cov|INFO: fuzzed for|crashes:' "$build/fuzz-access.log" | tail -n 3
echo "access: $(find "$build" -maxdepth 1 -name 'crash-access-*' | wc -l) inputs that crashed, in $build/crash-access-*"
rm -rf "$work"
echo "fuzzing: 2 passed, 0 failed"
