#!/usr/bin/env bash
# Checks that the library's folders depend downward only, by what their
# sources include and by what their compiled objects call.
# Usage: check_layers.sh SRC_DIR OBJECT...
set -euo pipefail
src=$1
shift

# The folders each folder may use besides itself.
declare -A allowed=(
  [frame]=""
  [timeline]="frame"
  [dsp]="frame timeline"
  [taps]="frame timeline"
  [split]="frame"
  [mixer]="frame timeline dsp taps split"
)
failed=0
complain() { echo "layering: $*" >&2; failed=1; }
may_use() {  # from to
  [[ $1 == "$2" ]] && return 0
  [[ " ${allowed[$1]} " == *" $2 "* ]]
}

# Includes.
for folder in "${!allowed[@]}"; do
  while IFS=: read -r file line text; do
    used=$(sed -E 's/.*#include *"([a-z]+)\/.*/\1/' <<<"$text")
    [[ -n ${allowed[$used]+x} ]] || continue
    may_use "$folder" "$used" || complain "$file:$line includes $used/ ($text)"
  done < <(grep -n -H -E '^#include *"[a-z]+/' "$src/$folder"/*.{h,cpp} 2>/dev/null || true)
done

# Calls: which object defines each symbol, then who uses it.
declare -A definer
for obj in "$@"; do
  while read -r sym; do definer[$sym]=$obj; done < <(nm --defined-only "$obj" | awk '$2 ~ /^[TWDRBV]$/ {print $3}')
done
folder_of() { sed -E 's/.*\/(frame|mixer|dsp|timeline|taps|split)\/[^/]*$/\1/' <<<"$1"; }
declare -A edge
for obj in "$@"; do
  from=$(folder_of "$obj")
  while read -r sym; do
    to_obj=${definer[$sym]:-}
    [[ -n $to_obj && $to_obj != "$obj" ]] || continue
    to=$(folder_of "$to_obj")
    [[ -n ${allowed[$from]+x} && -n ${allowed[$to]+x} ]] || continue
    may_use "$from" "$to" || complain "$(basename "$obj") calls $(basename "$to_obj"): $(c++filt "$sym")"
    edge["$obj>$to_obj"]=$sym
  done < <(nm -u "$obj" | awk '{print $2}')
done
for key in "${!edge[@]}"; do
  a=${key%%>*}
  b=${key#*>}
  [[ $a < $b && -n ${edge["$b>$a"]+x} ]] && complain "$(basename "$a") and $(basename "$b") call each other"
done
((failed == 0)) && echo "layering: every dependency points down"
exit $failed
