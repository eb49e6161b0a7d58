#!/usr/bin/env bash
# The manual page made at build time lists every command of `orvamix --help`
# and every option of each command's help, so that a change of the help's
# layout cannot silently drop one; and man reads it without a warning.
# Usage: manpage_options.sh TOOL MANPAGE
set -euo pipefail
tool=$1 page=$2
source=$(<"$page")
status=0
commands=$("$tool" --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1; next } { on = 0 }')
[[ -n $commands ]] || { echo "orvamix --help lists no commands" >&2; exit 1; }
for command in "" $commands; do
  [[ -z $command || $source == *".SS $command"* ]] || { echo "no section for $command" >&2; status=1; }
  options=$("$tool" $command --help | grep -oE '(^|[ ,])--?[a-z][a-z0-9-]*' | sed 's/^[ ,]//' | sort -u)
  for option in $options; do
    roff=${option//-/\\-}
    [[ $source == *"\\fB$roff\\fR"* ]] || { echo "orvamix $command: $option is not in the manual page" >&2; status=1; }
  done
done
warnings=$(MANWIDTH=80 man --warnings -l -P cat "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || { echo "man warns: $warnings" >&2; status=1; }
exit $status
