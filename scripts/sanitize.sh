#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer and runs them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVO_SANITIZE_BUILD_DIR:-$root/build-sanitize}
"$root/scripts/setup.sh" --packages-only
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DKELVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
        -DKELVO_WERROR=${KELVO_WERROR:-OFF} >/dev/null
fi
cmake --build "$build" -j "$(nproc)"
# Qt's own plugins leak by design at exit; leaks of ours are caught by the tests' own checks instead.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
