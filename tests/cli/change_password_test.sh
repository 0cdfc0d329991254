#!/bin/sh
# change-password from a script: the current password and the new one twice on standard
# input; refusals change nothing; afterwards only the new password opens the vault and
# every file comes out as it went in.
set -u
tool="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" HOME="$scratch/home"
mkdir -p "$HOME"
vault="$XDG_DATA_HOME/Quillbox"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect STATUS STDERR-SUBSTRING STDIN COMMAND...
expect() {
    want_status=$1 want_err=$2 input=$3
    shift 3
    printf "%s" "$input" | "$tool" "$@" >"$scratch/out" 2>"$scratch/err"
    status=$?
    [ "$status" -eq "$want_status" ] || fail "$* exited $status, wanted $want_status ($(cat "$scratch/err"))"
    if [ -n "$want_err" ] && ! grep -qF -e "$want_err" "$scratch/err"; then
        fail "$*: stderr lacks '$want_err': $(cat "$scratch/err")"
    fi
}

old="correct horse battery"
new="another long passphrase"
expect 0 "" "$old
" create --password-stdin
head -c 300000 /dev/urandom >"$scratch/a.bin"
printf 'hello' >"$scratch/b.txt"
cp "$scratch/a.bin" "$scratch/a.keep"
cp "$scratch/b.txt" "$scratch/b.keep"
expect 0 "" "$old
" import --password-stdin "$scratch/a.bin" "$scratch/b.txt"

state() { find "$vault" -type f | sort | xargs cat | cksum; }
before=$(state)
expect 1 "Incorrect master password" "not the password
$new
$new
" change-password --password-stdin
expect 1 "Password must be at least 12 characters." "$old
short one
short one
" change-password --password-stdin
expect 1 "Passwords do not match." "$old
$new
$new!
" change-password --password-stdin
expect 2 "Usage: qeltvault change-password" "" change-password extra
[ "$(state)" = "$before" ] || fail "a refused change touched the vault"

expect 0 "" "$old
$new
$new
" change-password --password-stdin
grep -qF "The master password was changed." "$scratch/out" || fail "no result: $(cat "$scratch/out")"
grep -qF "Deletion backups and manual backups made earlier still open with the password they were made with." "$scratch/out" \
    || fail "no note on earlier backups: $(cat "$scratch/out")"
ls -a "$XDG_DATA_HOME" | grep -v '^\.\{1,2\}$' | grep -vx Quillbox && fail "something was left beside the vault"

expect 1 "Incorrect master password" "$old
" check-password --password-stdin
expect 0 "" "$new
" check-password --password-stdin
mkdir "$scratch/out-files"
expect 0 "" "$new
" export --password-stdin a.bin "$scratch/out-files/a.bin"
expect 0 "" "$new
" export --password-stdin b.txt "$scratch/out-files/b.txt"
cmp -s "$scratch/a.keep" "$scratch/out-files/a.bin" || fail "a.bin differs after the change"
cmp -s "$scratch/b.keep" "$scratch/out-files/b.txt" || fail "b.txt differs after the change"

[ "$failures" -eq 0 ] || exit 1
echo "all change-password checks passed"
