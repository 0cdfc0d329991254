#!/bin/sh
# Ordinary set-ups with links: a home behind a link (a data disk, /home kept under /var) and
# a vault folder moved to another disk and linked back. Every vault command works through
# them; a link planted inside the vault is still refused. Decrypted copies that a killed
# program left behind go with the next command that opens the vault, unless another
# process has the vault open.
set -u
tool="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() {
    verb=$1
    shift
    printf 'correct horse battery\n' | "$tool" "$verb" --password-stdin "$@" >"$scratch/out" 2>"$scratch/err" 8<&-
}

# create, import, ls, export and check-password through the links; the original goes from
# its real folder and the vault's files land in the real vault folder.
use_vault() {
    what=$1 real=$2
    run create || fail "$what: create: $(cat "$scratch/err")"
    [ -f "$real/vault.json" ] || fail "$what: no vault in $real"
    run info || fail "$what: info: $(cat "$scratch/err")"
    grep -qF "Vault folder: $real" "$scratch/out" || fail "$what: info names the real folder: $(cat "$scratch/out")"
    printf 'note' >"$HOME/note.txt"
    run import "$HOME/note.txt" || fail "$what: import: $(cat "$scratch/err")"
    [ -s "$scratch/err" ] && fail "$what: import warned: $(cat "$scratch/err")"
    [ -e "$HOME/note.txt" ] && fail "$what: the original is still there"
    run ls || fail "$what: ls: $(cat "$scratch/err")"
    grep -q 'note.txt' "$scratch/out" || fail "$what: ls does not show the item: $(cat "$scratch/out")"
    run export note.txt "$HOME/back.txt" || fail "$what: export: $(cat "$scratch/err")"
    [ "$(cat "$HOME/back.txt" 2>/dev/null)" = note ] || fail "$what: the export differs"
    run check-password || fail "$what: check-password: $(cat "$scratch/err")"
}

# ---------------------------------------------------------------- a home behind a link
mkdir -p "$scratch/var/home/user"
ln -s "$scratch/var/home" "$scratch/home"
export HOME="$scratch/home/user"
unset XDG_DATA_HOME
use_vault "linked home" "$scratch/var/home/user/.local/share/Quillbox"

# ---------------------------------------------------------------- the vault folder is a link
export HOME="$scratch/plain-home" XDG_DATA_HOME="$scratch/data"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$scratch/disk/Quillbox"
ln -s "$scratch/disk/Quillbox" "$XDG_DATA_HOME/Quillbox"
real="$scratch/disk/Quillbox"
use_vault "linked vault folder" "$real"
[ -L "$XDG_DATA_HOME/Quillbox" ] || fail "the user's link was replaced"
[ "$(stat -c %a "$real")" = 700 ] || fail "the real vault folder is $(stat -c %a "$real"), not 700"

# ---------------------------------------------------------------- links planted inside the vault
mv "$real/metadata.db" "$scratch/metadata.db"
ln -s "$scratch/metadata.db" "$real/metadata.db"
before=$(cksum <"$scratch/metadata.db")
run ls && fail "ls opened a database behind a link"
grep -q 'metadata.db' "$scratch/err" || fail "ls did not say which file: $(cat "$scratch/err")"
[ "$(cksum <"$scratch/metadata.db")" = "$before" ] || fail "the file behind the link changed"
rm "$real/metadata.db"
mv "$scratch/metadata.db" "$real/metadata.db"
run ls || fail "ls once the link is gone: $(cat "$scratch/err")"

# ---------------------------------------------------------------- copies a killed program left
mkdir -p "$real/tmp"
printf 'plain' >"$real/tmp/0F0E0D0C-0B0A-4908-8706-050403020100-note.txt"
# The running program holds the vault open (the same lock its database takes): its copies
# may be open in other applications and stay.
exec 8<"$real"
flock -s 8 || fail "could not hold the vault open"
run ls || fail "ls beside the running program: $(cat "$scratch/err")"
[ -f "$real/tmp/0F0E0D0C-0B0A-4908-8706-050403020100-note.txt" ] || fail "a running program's copy was erased"
exec 8<&-
# Nobody has the vault open: the copies are leftovers.
run ls || fail "ls: $(cat "$scratch/err")"
[ -e "$real/tmp" ] && fail "the leftover copies are still there: $(ls -A "$real/tmp")"
# A command refused for a wrong password changes nothing.
mkdir -p "$real/tmp"
printf 'plain' >"$real/tmp/left.txt"
printf 'wrong password\n' | "$tool" ls --password-stdin >/dev/null 2>&1 && fail "ls with a wrong password"
[ -f "$real/tmp/left.txt" ] || fail "a refused command erased the copies"
run ls || fail "ls: $(cat "$scratch/err")"
[ -e "$real/tmp" ] && fail "the second leftover is still there"

[ "$failures" -eq 0 ] || exit 1
echo "the vault works through the user's links; planted links and leftover copies are handled"
