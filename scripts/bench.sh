#!/usr/bin/env bash
# Builds the benchmarks (release, in build/bench) and prints the resampler
# table against the peer libraries; with "kernels", runs the kernel
# benchmarks instead. Extra arguments go to the program.
#   scripts/bench.sh            the peer table (3 interleaved rounds)
#   scripts/bench.sh 5          the same with 5 rounds
#   scripts/bench.sh kernels    the kernels, plain and fast side by side
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_BUILD_BENCH=ON >/dev/null
cmake --build build/bench -j8 --target dsp_peers_bench dsp_kernels_bench >/dev/null
if [[ "${1:-}" == kernels ]]; then
  shift
  exec build/bench/bin/dsp_kernels_bench "$@"
fi
exec build/bench/bin/dsp_peers_bench "$@"
