#!/usr/bin/env bash
# Builds the benchmarks (release, in build/bench) and prints the resampler
# table against the peer libraries; with "kernels", runs the kernel
# benchmarks instead. Extra arguments go to the program.
#   scripts/bench.sh            the peer table (3 interleaved rounds)
#   scripts/bench.sh 5          the same with 5 rounds
#   scripts/bench.sh kernels    the kernels, plain and fast side by side
#   scripts/bench.sh mixer      the mixer's fixed cost per source (one-frame
#                               reads of 64 sources) and one 1:1 stereo source
#                               against the memset + copy + add floor
# The peer table is followed by the mixer figures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_BUILD_BENCH=ON >/dev/null
cmake --build build/bench -j6 --target dsp_peers_bench dsp_kernels_bench mixer_bench >/dev/null
mixer_figures() {
  build/bench/bin/mixer_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_filter='frames:1$|sources:1/rate:48000/quality:1/|MemsetCopyAdd' "$@"
}
if [[ "${1:-}" == mixer ]]; then
  shift
  mixer_figures "$@"
  exit
fi
if [[ "${1:-}" == kernels ]]; then
  shift
  exec build/bench/bin/dsp_kernels_bench "$@"
fi
build/bench/bin/dsp_peers_bench "$@"
echo
mixer_figures
