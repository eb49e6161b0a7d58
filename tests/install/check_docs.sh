#!/usr/bin/env bash
# Fails when a public symbol lacks its documentation comment: every function
# declared in the public headers, every function the shared libraries export
# (which must be declared there), every type, struct field and constant.
# A documentation comment is a /** ... */ block right before the declaration,
# or a /**< ... */ on its line. Parts between @cond and @endcond are skipped.
# Usage: check_docs.sh NM LIBRARY... HEADER...   (libraries end in .so*)
set -euo pipefail
nm=$1
shift
libraries=() headers=()
for f in "$@"; do
  if [[ $f == *.so* ]]; then libraries+=("$f"); else headers+=("$f"); fi
done

# Prints "documented NAME", "undocumented NAME FILE:LINE" and "function NAME".
scan() {
  awk '
    function report(name, documented) {
      if (documented) print "documented", name
      else print "undocumented", name, FILENAME ":" FNR
    }
    function doc_before() { return last_doc_end > 0 && last_doc_end == previous }
    FNR == 1 { depth = 0; in_doc = 0; in_plain = 0; in_cond = 0; in_struct = 0; last_doc_end = 0; previous = 0; guard = "" }
    {
      line = $0
      if (line ~ /@cond/) in_cond = 1
      if (line ~ /@endcond/) { in_cond = 0; previous = FNR; next }
      if (in_cond) next
      if (in_doc || in_plain) {
        if (index(line, "*/")) { if (in_doc) last_doc_end = FNR; in_doc = 0; in_plain = 0; previous = FNR }
        next
      }
      if (line ~ /^[ \t]*$/) next
      if (line ~ /^[ \t]*\/\*\*[^<]/ || line ~ /^[ \t]*\/\*\*$/) {
        if (index(substr(line, index(line, "/**") + 3), "*/")) { last_doc_end = FNR; previous = FNR; next }
        in_doc = 1
        next
      }
      if (line ~ /^[ \t]*\/\*/) {
        if (!index(substr(line, index(line, "/*") + 2), "*/")) in_plain = 1
        previous = FNR
        next
      }
      if (depth > 0) { depth += gsub(/\(/, "(", line) - gsub(/\)/, ")", line); previous = FNR; next }
      depth = gsub(/\(/, "(", line) - gsub(/\)/, ")", line)
      trailing = index(line, "/**<") > 0
      if (line ~ /^#ifndef [A-Z_]+_H$/) { guard = $2 }
      if (line ~ /^#define /) {
        if ($2 != guard) report($2, trailing || doc_before())
      } else if (line ~ /^typedef struct [A-Za-z_]+ \{/) {
        report($3, doc_before()); in_struct = 1
      } else if (in_struct && line ~ /^\}/) {
        in_struct = 0
      } else if (in_struct && line ~ /;/) {
        name = line
        if (match(name, /\(\*[A-Za-z_0-9]+\)/)) name = substr(name, RSTART + 2, RLENGTH - 3)
        else { sub(/[ \t]*(\[[^]]*\])?;.*/, "", name); sub(/.*[ *]/, "", name) }
        report(name, trailing || doc_before())
      } else if (line ~ /^typedef /) {
        name = line
        if (match(name, /[A-Za-z_0-9]+\(/)) name = substr(name, RSTART, RLENGTH - 1)
        else { sub(/;.*/, "", name); sub(/.* /, "", name) }
        report(name, trailing || doc_before())
      } else if (line ~ /(ORVA_API|ORVAMIX_API|^int32_t MP[A-Za-z]+\()/) {
        name = line
        if (match(name, /[A-Za-z_0-9]+\(/)) {
          name = substr(name, RSTART, RLENGTH - 1)
          print "function", name
          report(name, trailing || doc_before())
        }
      }
      previous = FNR
    }
  ' "$@"
}

result=$(scan "${headers[@]}")
failures=$(grep '^undocumented ' <<<"$result" || true)
declared=$(awk '$1 == "function" { print $2 }' <<<"$result" | sort -u)
documented=$(awk '$1 == "documented" { print $2 }' <<<"$result" | sort -u)
[[ -n $declared ]] || { echo "no function declarations found in ${headers[*]}" >&2; exit 1; }

status=0
if [[ -n $failures ]]; then
  echo "Symbols without a documentation comment:" >&2
  sed 's/^undocumented /  /' <<<"$failures" >&2
  status=1
fi
for library in "${libraries[@]}"; do
  exported=$("$nm" -D --defined-only --format=posix "$library" | awk '$2 != "A" { print $1 }' | sort -u)
  [[ -n $exported ]] || { echo "$library exports nothing" >&2; status=1; }
  undeclared=$(comm -23 <(echo "$exported") <(echo "$documented"))
  if [[ -n $undeclared ]]; then
    echo "$library exports functions no public header documents:" >&2
    sed 's/^/  /' <<<"$undeclared" >&2
    status=1
  fi
done
count=$(wc -l <<<"$declared")
((status == 0)) && echo "$count functions and every type and constant of ${#headers[@]} headers documented"
exit $status
