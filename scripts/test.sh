#!/usr/bin/env bash
# Builds the project three ways (release, AddressSanitizer+UBSan,
# ThreadSanitizer) and runs every test in each. Exits non-zero on any failure.
# Usage: scripts/test.sh [release|asan|tsan ...]   (default: all three)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" build
jobs=$(nproc)
configs=("$@")
((${#configs[@]})) || configs=(release asan tsan)
for config in "${configs[@]}"; do
  case $config in
    release) sanitizer="" ;;
    asan) sanitizer=address ;;
    tsan) sanitizer=thread ;;
    *) echo "unknown build: $config" >&2; exit 2 ;;
  esac
  dir="$root/build/$config"
  echo "=== $config build" >&2
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_SANITIZER="$sanitizer" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $config tests" >&2
  # halt_on_error keeps a sanitizer report from scrolling past as a pass.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
