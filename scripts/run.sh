#!/usr/bin/env bash
# Sets up and builds Kelvo and kelvo-admin (not the tests: scripts/test.sh builds those), creates the data
# folder on the desktop if there is none, and starts Kelvo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVO_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh" Kelvo kelvo-admin
if ! "$build/tools/kelvo-admin" exists >/dev/null 2>&1; then
    echo "No data folder yet: creating it. Choose the administrator's account name and password."
    "$build/tools/kelvo-admin" init
fi
exec "$build/app/Kelvo"
