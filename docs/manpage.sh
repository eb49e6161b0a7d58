#!/bin/sh
# Builds the orvamix(1) manual page: the template with its COMMANDS and
# OPTIONS sections made from the tool's --help (every command listed under
# "Subcommands:" gets its own section).
# Usage: manpage.sh TOOL TEMPLATE OUTPUT VERSION
set -eu
tool=$1 template=$2 output=$3 version=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" --help >"$work/top"
commands=$(awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1; next } { on = 0 }' "$work/top")
[ -n "$commands" ] || { echo "manpage.sh: $tool --help lists no commands" >&2; exit 1; }
: >"$work/commands"
for command in $commands; do
    "$tool" "$command" --help >"$work/help"
    awk -v mode=command -v name="$command" -f "$here/help2roff.awk" "$work/help" >>"$work/commands"
done
awk -v mode=top -f "$here/help2roff.awk" "$work/top" >"$work/options"
awk -v version="$version" -v commands="$work/commands" -v options="$work/options" '
    function insert(file,    line) { while ((getline line < file) > 0) print line; close(file) }
    $0 == "@COMMANDS@" { insert(commands); next }
    $0 == "@OPTIONS@" { insert(options); next }
    { gsub(/@PROJECT_VERSION@/, version); print }
' "$template" >"$output.tmp"
mv "$output.tmp" "$output"
