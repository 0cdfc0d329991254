#!/bin/sh
# open: the copy goes to the desktop's program (here a stand-in for xdg-open that edits it
# the way editors save), its changes come back into the vault, and the copy is erased when
# the command ends: at the end of its input, at Enter, at an interrupt.
set -u
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$(mktemp -d)
trap 'chmod -R u+rwX "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" HOME="$scratch/home"
# Copies stay in the vault's tmp folder whatever the machine's runtime folder is.
unset XDG_RUNTIME_DIR
mkdir -p "$HOME" "$scratch/in" "$scratch/bin" "$scratch/out"
password="correct horse battery"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

printf '%s\n' "$password" | "$tool" create --password-stdin >/dev/null 2>&1 || fail "create"

# The stand-in "program": the mode file says how it saves the copy it is given.
cat >"$scratch/bin/xdg-open" <<'SH'
#!/bin/sh
dir=${0%/*}
case "$(cat "$dir/mode")" in
    append) printf ' appended' >>"$1" ;;
    rename) { cat "$1"; printf ' saved by rename'; } >"$1.new" && mv "$1.new" "$1" ;;
    fail) printf '%s\n' "$1" >"$dir/opened"; exit 4 ;;
    *) ;;
esac
printf '%s\n' "$1" >"$dir/opened"
exit 0
SH
chmod +x "$scratch/bin/xdg-open"

printf 'original' >"$scratch/in/notes.txt"
printf '%s\n' "$password" | "$tool" import --password-stdin "$scratch/in/notes.txt" >/dev/null 2>&1 || fail "import"

contents() {
    rm -f "$scratch/out/notes.txt"
    printf '%s\n' "$password" | "$tool" export --password-stdin notes.txt "$scratch/out/notes.txt" >/dev/null 2>&1 \
        || fail "export"
    cat "$scratch/out/notes.txt" 2>/dev/null
}

# mode | what the item holds afterwards
while IFS='|' read -r mode expected; do
    printf '%s' "$mode" >"$scratch/bin/mode"
    rm -f "$scratch/bin/opened"
    # The input ends right after the password: the command saves and ends at once.
    printf '%s\n' "$password" | PATH="$scratch/bin:$PATH" "$tool" open --password-stdin notes.txt \
        >"$scratch/stdout" 2>"$scratch/stderr"
    status=$?
    [ "$status" -eq 0 ] || fail "open ($mode) exited $status: $(cat "$scratch/stderr")"
    copy=$(cat "$scratch/bin/opened" 2>/dev/null)
    grep -qF "Decrypted copy: $copy" "$scratch/stdout" || fail "open ($mode) did not say where the copy is: $(cat "$scratch/stdout")"
    grep -qF "Waiting" "$scratch/stdout" || fail "open ($mode) did not say it waits"
    [ -e "$copy" ] && fail "open ($mode) left the copy $copy"
    got=$(contents)
    [ "$got" = "$expected" ] || fail "after open ($mode) the item holds '$got', wanted '$expected'"
done <<'TABLE'
append|original appended
rename|original appended saved by rename
none|original appended saved by rename
TABLE

# A program that could not open it: exit 1, nothing changed, no copy left.
printf 'fail' >"$scratch/bin/mode"
printf '%s\n' "$password" | PATH="$scratch/bin:$PATH" "$tool" open --password-stdin notes.txt >/dev/null 2>"$scratch/stderr"
[ $? -eq 1 ] || fail "open with a failing opener did not exit 1"
grep -q "could not be opened" "$scratch/stderr" || fail "no reason given: $(cat "$scratch/stderr")"
[ -z "$(ls -A "$XDG_DATA_HOME/Quillbox/tmp" 2>/dev/null | grep -v '^\.')" ] || fail "a copy stayed after a failed open"

# Ctrl-C while it waits (its input stays open): the change is saved and the copy erased.
# The stand-in writes "opened" only after its edit, so a fresh one means the edit is made.
printf 'append' >"$scratch/bin/mode"
rm -f "$scratch/bin/opened"
mkfifo "$scratch/input"
PATH="$scratch/bin:$PATH" "$tool" open --password-stdin notes.txt <"$scratch/input" >"$scratch/stdout" 2>"$scratch/stderr" &
pid=$!
exec 3>"$scratch/input"
printf '%s\n' "$password" >&3
tries=0
until grep -q "Waiting" "$scratch/stdout" 2>/dev/null && [ -e "$scratch/bin/opened" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || break
    sleep 0.05
done
kill -INT "$pid"
wait "$pid"
status=$?
exec 3>&-
[ "$status" -eq 0 ] || fail "open ended by Ctrl-C exited $status: $(cat "$scratch/stderr")"
got=$(contents)
[ "$got" = "original appended saved by rename appended" ] || fail "after Ctrl-C the item holds '$got'"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
