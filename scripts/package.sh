#!/usr/bin/env bash
# Builds the Debian package: a release build (build/package) and CPack's
# DEB generator. The package lands in build/package/packages/.
# Usage: scripts/package.sh   (JOBS=N limits the parallel compiles)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" build
dir="$root/build/package"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DORVA_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}"
# The API reference goes in when Doxygen is there.
if command -v doxygen >/dev/null; then cmake --build "$dir" --target docs; fi
(cd "$dir" && cpack -G DEB)
ls "$dir"/packages/*.deb
