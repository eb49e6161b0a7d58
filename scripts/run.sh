#!/usr/bin/env bash
# The main job: builds the release tree when needed and runs the built-in
# default (the demo). Extra arguments are passed to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" build
dir="$root/build/release"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
if [[ -x "$dir/bin/orvamix" ]]; then
  (($#)) || set -- demo
  exec "$dir/bin/orvamix" "$@"
fi
exec "$dir/bin/hostinfo" "$@"
