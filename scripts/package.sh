#!/usr/bin/env bash
# Builds the Debian package kelvo_<version>_<arch>.deb in a fresh build folder and prints its path last.
# Usage: scripts/package.sh [build folder, default build-package/; emptied first]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${KELVO_PACKAGE_BUILD_DIR:-$root/build-package}}
"$root/scripts/setup.sh" --packages-only

# Only ever empty a build folder: never a folder of something else given by mistake.
if [[ -d "$build" && -n "$(ls -A "$build")" && ! -f "$build/CMakeCache.txt" ]]; then
    echo "package.sh: $build is not empty and not a build folder; not emptying it" >&2
    exit 1
fi
rm -rf "$build"
mkdir -p "$build"
build=$(cd "$build" && pwd)
cd "$build"

# Debian's own compiler and linker flags (hardening included), as a Debian build would use them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$build/kelvo_${version}_$(dpkg --print-architecture).deb
[[ -f "$deb" ]] || { echo "package.sh: no package at $deb" >&2; exit 1; }
echo "$deb"
