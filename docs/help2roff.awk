# Turns the tool's --help text (CLI11's layout) into manual page source.
#   mode=command name=NAME: a .SS section for the command: its description,
#     each option group as a list of options, then its closing paragraphs
#     (a "Form:" or "Example:" line gets its command line set in bold);
#   mode=top: the top level's own options as a list.
# An option line is two spaces, the option and its value names, two or more
# spaces, the description; a description too long for the line continues on
# lines indented further.

function escape(text) {
    gsub(/\\/, "\\e", text)
    return text
}
function dashes(text) {
    gsub(/-/, "\\-", text)
    return text
}
function line_start(text) {
    if (text ~ /^[.']/) return "\\&" text
    return text
}
function term_roff(term,    n, words, i, flags, rest, out, k, f) {
    n = split(term, words, / +/)
    rest = ""
    if (words[1] ~ /^-/) {
        k = split(words[1], f, ",")
        out = ""
        for (i = 1; i <= k; i++) out = out (i > 1 ? ", " : "") "\\fB" dashes(escape(f[i])) "\\fR"
        start = 2
    } else {
        out = ""
        start = (n > 1) ? 2 : 1
    }
    required = 0
    for (i = start; i <= n; i++) {
        if (words[i] == "REQUIRED") { required = 1; continue }
        rest = rest (rest == "" ? "" : " ") words[i]
    }
    if (rest != "") out = out (out == "" ? "" : " ") "\\fI" escape(rest) "\\fR"
    if (required) out = out " (required)"
    return out
}
function flush_entry() {
    if (entry_term == "") return
    if (pending_heading != "") {
        print ".PP"
        print ".I \"" escape(pending_heading) "\""
        pending_heading = ""
    }
    print ".TP"
    print line_start(term_roff(entry_term))
    print line_start(escape(entry_desc))
    entry_term = ""
    entry_desc = ""
}
# An option too long for its column is followed by a single space: its
# value names are the upper-case words after it (FILE, MODE:{a,b}, ...,
# REQUIRED), the description is the rest.
function split_long_term(body,    n, words, i) {
    n = split(body, words, / /)
    entry_term = words[1]
    for (i = 2; i <= n && words[i] ~ /^([A-Z][A-Z0-9_=]*(:\{[^}]*\})?|\.\.\.)$/; i++) entry_term = entry_term " " words[i]
    entry_desc = ""
    for (; i <= n; i++) entry_desc = entry_desc (entry_desc == "" ? "" : " ") words[i]
}
function add_entry(line,    body, gap) {
    flush_entry()
    body = substr(line, 3)
    gap = match(body, /[^ ]  +[^ ]/)
    if (gap) {
        entry_term = substr(body, 1, gap)
        entry_desc = substr(body, gap + 1)
        sub(/^ +/, "", entry_desc)
    } else {
        split_long_term(body)
    }
    sub(/ +$/, "", entry_term)
    if (entry_term ~ /^-h,--help/ && mode == "command") entry_term = ""
}

BEGIN { state = "description"; paragraph = 0; entry_term = ""; printed_heading = 0; pending_heading = "" }

/^Usage:/ { state = "sections"; next }

state == "description" {
    if (mode == "command") {
        if (!printed_heading) { print ".SS " name; printed_heading = 1 }
        if ($0 != "") print line_start(escape($0))
    }
    next
}

# A group heading: "Options:", "Positionals:", "Output options:", ...
/^[^ ].*:$/ {
    flush_entry()
    group = $0
    state = "group"
    # Printed with the group's first entry: a group of nothing but --help
    # stays out.
    if (mode == "command") pending_heading = (group == "Positionals:") ? "Arguments:" : group
    next
}

state == "group" && /^  +[^ ]/ {
    if ($0 ~ /^         /) {
        sub(/^ +/, "", $0)
        entry_desc = entry_desc (entry_desc == "" ? "" : " ") $0
    } else if (mode == "command" || group == "Options:") {
        add_entry($0)
    }
    next
}

/^$/ { flush_entry(); if (state != "description") { state = "text"; paragraph = 0 } next }

state == "text" && mode == "command" {
    if ($0 ~ /^(Form|Example): /) {
        label = substr($0, 1, index($0, ":"))
        command = substr($0, length(label) + 2)
        print ".PP"
        print label
        print ".RS"
        print ".B " dashes(escape(command))
        print ".RE"
        paragraph = 0
        next
    }
    if (!paragraph) { print ".PP"; paragraph = 1 }
    print line_start(escape($0))
    next
}

END { flush_entry() }
