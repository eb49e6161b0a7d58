#!/usr/bin/env bash
# orvamix against sox on the same mixes, measured side by side in one run:
# rounds alternate between the two, and each figure is the median of the
# rounds. Prints wall and CPU seconds (user + system, child processes
# included) and the ratios sox / orvamix (above 1: orvamix is faster).
#
#   bench/tool/sox_compare.sh [ROUNDS] [ORVAMIX]
#
# ROUNDS defaults to 3; ORVAMIX to build/release/bin/orvamix (built first
# if missing). sox comes from scripts/deps.sh bench. The inputs are
# generated tones, written to a temporary directory that is removed after.
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-3}
tool=${2:-build/release/bin/orvamix}
scripts/deps.sh bench
if [[ ! -x $tool ]]; then
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/release -j6 --target orvamix-tool >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# tone FILE RATE SECONDS N: a stereo 16-bit WAV of two tones that differ per N.
tone() {
  sox -q -n -r "$2" -c 2 -b 16 "$1" synth "$3" sine $((200 + 10#$4 * 37)) sine $((300 + 10#$4 * 53)) vol 0.05
}

# measure NAME CMD...: runs CMD, appends "wall cpu" to $work/NAME.
measure() {
  local name=$1 out
  shift
  out=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$out" >>"$work/$name"
}

median() {  # median of column $2 of file $1
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}

report() {  # report LABEL TOOLFILE SOXFILE
  local tw tc sw sc
  tw=$(median "$work/$2" 1); tc=$(median "$work/$2" 2)
  sw=$(median "$work/$3" 1); sc=$(median "$work/$3" 2)
  awk -v l="$1" -v tw="$tw" -v tc="$tc" -v sw="$sw" -v sc="$sc" 'BEGIN {
    printf "%-44s %8.2f %8.2f %7.2fx %8.2f %8.2f %7.2fx\n", l, tw, sw, sw / tw, tc, sc, sc / tc }'
}

echo "generating inputs in $work ..." >&2
inputs16=()
for i in $(seq -w 1 16); do
  tone "$work/a$i.wav" 44100 60 "$i"
  inputs16+=("$work/a$i.wav")
done
rates=(44100 48000 32000 22050 96000 88200 16000 24000)
inputs8=()
for i in "${!rates[@]}"; do
  tone "$work/b$i.wav" "${rates[$i]}" 600 "$i"
  inputs8+=("$work/b$i.wav")
done
same8=()
for i in $(seq 1 8); do
  tone "$work/c$i.wav" 48000 600 "$i"
  same8+=("$work/c$i.wav")
done

# sox -m scales every input by 1/N unless told otherwise: -v 1 keeps the sum.
sox16=(sox -q -m); for f in "${inputs16[@]}"; do sox16+=(-v 1 "$f"); done; sox16+=("$work/sox.wav" rate 48k)
# The pipeline that resamples each input in a process of its own.
sox8=(sox -q -m); for f in "${inputs8[@]}"; do sox8+=(-v 1 "|sox -q $f -p rate 48k"); done; sox8+=("$work/sox.wav")
soxsame=(sox -q -m); for f in "${same8[@]}"; do soxsame+=(-v 1 "$f"); done; soxsame+=("$work/sox.wav")

for ((r = 1; r <= rounds; ++r)); do
  echo "round $r of $rounds ..." >&2
  measure t16 "$tool" mix "${inputs16[@]}" --rate 48000 -q -o "$work/tool.wav"
  measure s16 "${sox16[@]}"
  measure t8 "$tool" mix "${inputs8[@]}" --rate 48000 -q -o "$work/tool.wav"
  measure s8 "${sox8[@]}"
  measure t8one "$tool" mix "${inputs8[@]}" --rate 48000 -j 1 -q -o "$work/tool.wav"
  measure t8q2 "$tool" mix --quality 2 "${inputs8[@]}" --rate 48000 -q -o "$work/tool.wav"
  measure tsame "$tool" mix "${same8[@]}" -q -o "$work/tool.wav"
  measure ssame "${soxsame[@]}"
done

printf "%-44s %8s %8s %8s %8s %8s %8s\n" "mix (median of $rounds rounds)" "orvamix" "sox" "wall" "orvamix" "sox" "CPU"
printf "%-44s %8s %8s %8s %8s %8s %8s\n" "" "wall s" "wall s" "ratio" "CPU s" "CPU s" "ratio"
report "16 x 60 s, 44.1 -> 48 kHz (sox -m, rate)" t16 s16
report "8 x 10 min, 8 rates -> 48 kHz (sox pipes)" t8 s8
report "  the same, orvamix -j 1" t8one s8
report "  the same, orvamix --quality 2" t8q2 s8
report "8 x 10 min, all 48 kHz (sox -m)" tsame ssame
echo "goals: 16 x 60 s: wall ratio >= 3; 8 rates: wall ratio > 1 and CPU ratio >= 3" >&2
