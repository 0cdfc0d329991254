#!/bin/sh
# Item commands as a script drives them: names that would act on a terminal are printed
# escaped, and export never follows a link nor writes into someone else's folder.
set -u
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") # the export cases run in another folder
scratch=$(mktemp -d)
trap 'chmod -R u+rwX "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" HOME="$scratch/home"
mkdir -p "$HOME" "$scratch/in" "$scratch/x"
password="correct horse battery"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect STATUS STDERR-SUBSTRING COMMAND... (the password on standard input)
expect() {
    want_status=$1 want_err=$2
    shift 2
    printf '%s\n' "$password" | "$tool" "$@" >"$scratch/out" 2>"$scratch/err"
    status=$?
    [ "$status" -eq "$want_status" ] || fail "$* exited $status, wanted $want_status ($(cat "$scratch/err"))"
    if [ -n "$want_err" ] && ! grep -qF -e "$want_err" "$scratch/err"; then
        fail "$*: stderr lacks '$want_err': $(cat "$scratch/err")"
    fi
    raw_controls "$scratch/out" && fail "$*: raw control bytes on stdout: $(cat "$scratch/out")"
    raw_controls "$scratch/err" && fail "$*: raw control bytes on stderr: $(cat "$scratch/err")"
}

# Bytes a terminal acts on: ESC, BEL, DEL, C1 CSI (U+009B), RLO (U+202E), LRI (U+2066).
raw_controls() {
    od -An -tx1 -v -w1000000 "$1" | grep -qE ' (1b|07|7f)( |$)| c2 9b| e2 80 ae| e2 81 a6'
}

expect 0 "" create --password-stdin

# ---------------------------------------------------------------- names shown escaped
# raw name (printf format) | how it must be printed
while IFS='|' read -r format escaped; do
    name=$(printf "$format")
    printf 'x' >"$scratch/in/$name"
    expect 0 "" import --password-stdin "$scratch/in/$name"
    expect 0 "" ls --password-stdin
    grep -qF -e "$escaped" "$scratch/out" || fail "ls shows '$format' as: $(cat "$scratch/out")"
done <<'TABLE'
esc\033]0;retitled\007.txt|esc\x1b]0;retitled\x07.txt
bell\007.txt|bell\x07.txt
csi\033[2J\033[1A.txt|csi\x1b[2J\x1b[1A.txt
c1-csi\302\2332J.txt|c1-csi\u009b2J.txt
invoice\342\200\256fdp.exe|invoice\u202efdp.exe
isolate\342\201\246x.txt|isolate\u2066x.txt
del\177.txt|del\x7f.txt
two\nlines.txt|two\x0alines.txt
tab\tbed.txt|tab\x09bed.txt
TABLE
[ "$(wc -l <"$scratch/out")" -eq 9 ] || fail "ls printed $(wc -l <"$scratch/out") lines for 9 items"
# Four fields per row, whatever the names hold.
awk -F '\t' 'NF != 4 { exit 1 }' "$scratch/out" || fail "a name split a row: $(cat "$scratch/out")"
# Unchanged text passes as it is.
printf 'x' >"$scratch/in/plain é ü.txt"
expect 0 "" import --password-stdin "$scratch/in/plain é ü.txt"
expect 0 "" ls --password-stdin
grep -qF "plain é ü.txt" "$scratch/out" || fail "ordinary text changed: $(cat "$scratch/out")"

# Error texts on standard error: an argument, a path from the core, a name in our own text.
expect 1 'No item “no\x1b[2Jsuch”' export --password-stdin "$(printf 'no\033[2Jsuch')" "$scratch/x/"
expect 2 'Unknown command “\x1b]0;t\x07”' "$(printf '\033]0;t\007')"
expect 1 'gone\u202e\x1b[2J.txt' import --password-stdin "$(printf "$scratch/in/gone\342\200\256\033[2J.txt")"
expect 0 "" export --password-stdin "$(printf 'bell\007.txt')" "$scratch/x/"
grep -qxF "$scratch/x/bell\x07.txt" "$scratch/out" || fail "export prints the path it wrote escaped: $(cat "$scratch/out")"
expect 1 'bell\x07.txt” already exists' export --password-stdin "$(printf 'bell\007.txt')" "$scratch/x/"
rm "$scratch/x/$(printf 'bell\007.txt')"

# ---------------------------------------------------------------- export destinations
printf 'secret contents' >"$scratch/in/doc.txt"
expect 0 "" import --password-stdin "$scratch/in/doc.txt"
cd "$scratch/x" || exit 1
mkdir own target
printf 'old' >own/kept.txt
ln own/kept.txt own/kept-link.txt
ln -s target link-to-folder
ln -s "$scratch/x/nowhere.txt" dangling
mkdir with-link && ln -s "$scratch/x/elsewhere.txt" with-link/doc.txt
mkfifo own/pipe
umask 027

# label | arguments after "export --password-stdin" | status | stderr | check afterwards
while IFS='|' read -r label arguments status message check; do
    # shellcheck disable=SC2086 # the arguments are split on purpose
    expect "$status" "$message" export --password-stdin $arguments
    sh -c "$check" || fail "$label: '$check' does not hold"
done <<'TABLE'
own folder|doc.txt own|0||test "$(cat own/doc.txt)" = "secret contents" && test "$(stat -c %a own/doc.txt)" = 640
new file name|doc.txt own/new.txt|0||test "$(cat own/new.txt)" = "secret contents"
existing file|doc.txt own/kept.txt|1|own/kept.txt” already exists; pass --force to replace it.|test "$(cat own/kept.txt)" = old
existing file, forced|--force doc.txt own/kept.txt|0||test "$(cat own/kept.txt)" = "secret contents" && test "$(cat own/kept-link.txt)" = old
link to a folder|doc.txt link-to-folder|1|link-to-folder” is a symbolic link|test -z "$(ls -A target)"
link to a folder, slash|doc.txt link-to-folder/|1|is a symbolic link|test -z "$(ls -A target)"
link to a folder, forced|--force doc.txt link-to-folder|1|is a symbolic link|test -z "$(ls -A target)" && test -L link-to-folder
dangling link|doc.txt dangling|1|dangling” is a symbolic link|test ! -e nowhere.txt && test -L dangling
dangling link, forced|--force doc.txt dangling|1|is a symbolic link|test ! -e nowhere.txt && test -L dangling
link at the item's name|--force doc.txt with-link|1|with-link/doc.txt” is a symbolic link|test ! -e elsewhere.txt
not an ordinary file|--force doc.txt own/pipe|1|is not an ordinary file|test -p own/pipe
missing folder|doc.txt missing/doc.txt|1|missing” does not exist|test ! -e missing
file given as a folder|doc.txt own/new.txt/|1|is not a folder|test -f own/new.txt
TABLE

# A folder someone else owns: only root can make one here.
mkdir foreign
if [ "$(id -u)" -eq 0 ] && chown nobody foreign 2>/dev/null; then
    chmod 777 foreign
    expect 1 "foreign” is a folder that belongs to another user" export --password-stdin doc.txt foreign
    [ -z "$(ls -A foreign)" ] || fail "something was written into the foreign folder: $(ls -A foreign)"
else
    echo "SKIP: a folder of another user needs root"
fi
leftovers=$(find "$scratch/x" -name '.qeltvault-export-*')
[ -z "$leftovers" ] || fail "private export folders left behind: $leftovers"

# ---------------------------------------------------------------- moves
expect 0 "" mkdir --password-stdin Box
expect 0 "" mkdir --password-stdin Box/Inner
expect 0 "" mv --password-stdin doc.txt Box/Inner
expect 0 "" ls --password-stdin Box/Inner
grep -qF "doc.txt" "$scratch/out" || fail "mv did not put doc.txt into Box/Inner: $(cat "$scratch/out")"
expect 0 "" export --password-stdin Box/Inner/doc.txt "$scratch/x/moved.txt"
[ "$(cat "$scratch/x/moved.txt")" = "secret contents" ] || fail "the moved file lost its contents"
expect 1 "cannot be moved into itself" mv --password-stdin Box Box/Inner
expect 1 "is not a folder" mv --password-stdin Box Box/Inner/doc.txt
expect 0 "" trash --password-stdin Box/Inner
expect 1 "Items in the Trash cannot be changed" mv --password-stdin Box/Inner/doc.txt Box
expect 0 "" restore --password-stdin Box/Inner
expect 0 "" mv --password-stdin Box/Inner /
expect 0 "" ls --password-stdin
grep -qF "Inner" "$scratch/out" || fail "mv to / did not reach the top: $(cat "$scratch/out")"
expect 2 "Usage: qeltvault mv ITEM FOLDER" mv --password-stdin Inner

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all item command checks passed"
