#!/bin/sh
# Names QELT Vault as the handler of "qeltvault:" links in a mimeapps.list, or takes it out.
#
#   mimeapps.sh set FILE            the same merge the program does at start-up: the
#                                   default application, and first among the added
#                                   associations; every other line stays as it was
#   mimeapps.sh unset FILE [new]    removes this program from both lists; with "new" (the
#                                   install created the file) a file left with nothing but
#                                   group headers is removed
#
# The file is replaced atomically and only written when something changes.
set -eu

mode=${1:?usage: mimeapps.sh set|unset FILE [new]}
file=${2:?usage: mimeapps.sh set|unset FILE [new]}
created=${3:-}
case "$mode" in
    set|unset) ;;
    *) echo "mimeapps.sh: unknown mode $mode" >&2; exit 2 ;;
esac

if [ "$mode" = unset ] && [ ! -e "$file" ]; then
    exit 0
fi
if [ -e "$file" ] && [ ! -r "$file" ]; then
    echo "mimeapps.sh: $file cannot be read." >&2
    exit 1
fi
folder=$(dirname -- "$file")
mkdir -p -- "$folder"
tmp=$(mktemp "$folder/.mimeapps.list.XXXXXX")
trap 'rm -f -- "$tmp"' EXIT

# awk exits 0 when the result in $tmp should replace the file, 3 when nothing changed and
# 4 when the file should go.
status=0
QV_FILE=$file QV_MODE=$mode QV_CREATED=$created awk '
function trim(s) { sub(/^[ \t\r\n\f\v]+/, "", s); sub(/[ \t\r\n\f\v]+$/, "", s); return s }
# Sets gb and ge to the first group named g: its key lines are [gb, ge); gb < 0 when absent.
function group_range(g,   i, t) {
    gb = -1; ge = n
    for (i = 0; i < n; i++) {
        t = trim(L[i])
        if (substr(t, 1, 1) != "[") continue
        if (gb >= 0) { ge = i; return }
        if (t == "[" g "]") gb = i + 1
    }
}
function key_line(k,   i, eq) {
    for (i = gb; i < ge; i++) {
        eq = index(L[i], "=")
        if (eq > 1 && trim(substr(L[i], 1, eq - 1)) == k) return i
    }
    return -1
}
function insert_line(at, s,   i) { for (i = n; i > at; i--) L[i] = L[i - 1]; L[at] = s; n++ }
function delete_line(at,   i) { for (i = at; i < n - 1; i++) L[i] = L[i + 1]; n--; delete L[n] }
function set_key(g, k, v,   at, pos) {
    group_range(g)
    if (gb < 0) {
        if (n > 0 && trim(L[n - 1]) != "") L[n++] = ""
        L[n++] = "[" g "]"
        L[n++] = k "=" v
        return
    }
    at = key_line(k)
    if (at >= 0) { L[at] = k "=" v; return }
    # After the group'"'"'s last non-empty line, so a blank separator stays where it was.
    pos = ge
    while (pos > gb && trim(L[pos - 1]) == "") pos--
    insert_line(pos, k "=" v)
}
function value_of(g, k,   at) {
    group_range(g)
    if (gb < 0) return ""
    at = key_line(k)
    if (at < 0) return ""
    return trim(substr(L[at], index(L[at], "=") + 1))
}
# The list value without id (and without empty items), joined with ";".
function without(list, id,   parts, count, i, out) {
    count = split(list, parts, ";")
    out = ""
    for (i = 1; i <= count; i++)
        if (parts[i] != "" && parts[i] != id) out = out (out == "" ? "" : ";") parts[i]
    return out
}
function remove_from(g, k, id,   rest, at) {
    group_range(g)
    if (gb < 0) return
    at = key_line(k)
    if (at < 0) return
    rest = without(trim(substr(L[at], index(L[at], "=") + 1)), id)
    if (rest == "") delete_line(at)
    else L[at] = k "=" rest ";"
}
BEGIN {
    file = ENVIRON["QV_FILE"]; mode = ENVIRON["QV_MODE"]
    mime = "x-scheme-handler/qeltvault"; id = "com.quillbox.app.desktop"
    n = 0
    while ((r = (getline line < file)) > 0) L[n++] = line
    close(file)
    before = n
    for (i = 0; i < n; i++) O[i] = L[i]

    if (mode == "set") {
        set_key("Default Applications", mime, id ";")
        rest = without(value_of("Added Associations", mime), id)
        set_key("Added Associations", mime, id ";" (rest == "" ? "" : rest ";"))
    } else {
        remove_from("Default Applications", mime, id)
        remove_from("Added Associations", mime, id)
        if (ENVIRON["QV_CREATED"] == "new") {
            empty = 1
            for (i = 0; i < n; i++) {
                t = trim(L[i])
                if (t != "" && substr(t, 1, 1) != "[") empty = 0
            }
            if (empty) exit 4
        }
    }

    changed = (n != before)
    for (i = 0; i < n && !changed; i++) if (L[i] != O[i]) changed = 1
    if (!changed) exit 3
    for (i = 0; i < n; i++) print L[i]
    exit 0
}' > "$tmp" || status=$?

case "$status" in
    0)
        chmod 0644 "$tmp"
        mv -f -- "$tmp" "$file"
        ;;
    3) ;;
    4) rm -f -- "$file" ;;
    *) exit "$status" ;;
esac
