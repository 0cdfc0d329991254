#!/bin/sh
# Drives qeltvault as a script would: passwords on standard input, exit statuses and the
# exact messages on standard error.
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

expect 0 "" "" info
grep -qx "Vault exists: no" "$scratch/out" || fail "info on an empty folder: $(cat "$scratch/out")"
grep -qF "Vault folder: $vault" "$scratch/out" || fail "info names the folder"

expect 1 "Vault not found" "whatever password
" check-password --password-stdin
expect 1 "Password must be at least 12 characters" "elevenchars
" create --password-stdin
[ ! -e "$vault/vault.json" ] || fail "a weak password left a manifest"
expect 0 "" "correct horse battery
" create --password-stdin
expect 1 "A vault already exists at this location" "correct horse battery
" create --password-stdin

before=$(cat "$vault/vault.json" "$vault/salt.bin" "$vault/keycheck.bin" | cksum)
expect 1 "Incorrect master password" "not the password
" check-password --password-stdin
[ "$(cat "$scratch/err")" = "Incorrect master password" ] || fail "wrong password message is exactly the text: $(cat "$scratch/err")"
after=$(cat "$vault/vault.json" "$vault/salt.bin" "$vault/keycheck.bin" | cksum)
[ "$before" = "$after" ] || fail "a wrong password changed the vault files"
expect 0 "" "correct horse battery
" check-password --password-stdin

# The password never comes from an argument, nor silently from a pipe without the flag.
expect 2 "Unexpected argument" "" check-password "correct horse battery"
expect 1 "--password-stdin" "correct horse battery
" check-password

expect 0 "" "" info
for line in "Vault exists: yes" "Version: 1.0.0" "Encryption version: 1" "Fingerprint enabled: no" "Recovery configured: no"; do
    grep -qxF "$line" "$scratch/out" || fail "info lacks '$line'"
done
grep -q "310000 iterations" "$scratch/out" || fail "info shows the iteration count"

# A damaged manifest: a clear decoding error, exit 1.
printf '{"vaultID":' >"$vault/vault.json"
expect 1 "couldn’t be read" "correct horse battery
" check-password --password-stdin
expect 1 "couldn’t be read" "" info

expect 2 "Unknown command" "" frobnicate
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all CLI checks passed"
