#!/bin/sh
# Crafted backup folders against the real qeltvault: a pipe where a file belongs, links to
# the live vault and to the user's files, a crafted database. Each is refused at once (a
# pipe never blocks: every command runs under a time limit) and the live vault and the
# user's other files stay exactly as they were.
set -u
. "$(dirname "$0")/cli_vault.sh"
make_vault_with_backup

documents="$scratch/Documents"
mkdir -p "$documents"
printf 'work' >"$documents/thesis.tex"
fingerprint() { (cd "$1" && find . -type f -exec sha256sum {} + | sort); }
live_before=$(fingerprint "$live")
documents_before=$(fingerprint "$documents")
check_untouched() {
    [ "$(fingerprint "$live")" = "$live_before" ] || fail "$1: the live vault changed"
    [ "$(fingerprint "$documents")" = "$documents_before" ] || fail "$1: the user's other files changed"
}
# A deletion backup as anyone could make one: Backup.json, Vault/, README.txt.
deletion_backup() {
    folder="$scratch/Downloads/$1"
    mkdir -p "$folder"
    cp -a "$backup" "$folder/Vault"
    printf '{"version":1,"createdAt":1,"appPath":"/x","vaultFileCount":1,"vaultByteCount":1,"includedApp":true}' \
        >"$folder/Backup.json"
    printf 'read me' >"$folder/README.txt"
}
# `run` under a time limit: a command that blocks on a pipe fails the test instead of hanging.
limited() {
    verb=$1
    shift
    printf 'correct horse battery\n' | timeout 20 "$tool" "$verb" --password-stdin "$@" >"$scratch/out" 2>"$scratch/err"
    status=$?
    [ "$status" -ne 124 ] || fail "$verb did not finish"
    return "$status"
}

# ---------------------------------------------------------------- a pipe for vault.json
deletion_backup piped
rm "$folder/Vault/vault.json" && mkfifo "$folder/Vault/vault.json"
limited verify-backup "$folder" && fail "verify-backup accepted a pipe"
grep -q 'vault.json' "$scratch/err" || fail "verify-backup did not name the pipe: $(cat "$scratch/err")"
limited restore-backup "$folder" && fail "restore-backup accepted a pipe"
check_untouched "pipe"

# ---------------------------------------------------------------- objects as a link elsewhere
deletion_backup linked-objects
rm -rf "$folder/Vault/objects" && ln -s "$documents" "$folder/Vault/objects"
limited verify-backup "$folder" && fail "verify-backup accepted a linked objects folder"
grep -q 'objects' "$scratch/err" || fail "verify-backup did not name the link: $(cat "$scratch/err")"
limited restore-backup "$folder" && fail "restore-backup accepted a linked objects folder"
check_untouched "objects link"

# ---------------------------------------------------------------- a trigger in the database
deletion_backup trigger
python3 -c 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute("CREATE TRIGGER t AFTER UPDATE ON objects BEGIN DELETE FROM objects; END"); c.commit()' \
    "$folder/Vault/metadata.db" || fail "could not plant the trigger"
limited verify-backup "$folder" && fail "verify-backup accepted a trigger"
limited restore-backup "$folder" && fail "restore-backup accepted a trigger"
check_untouched "trigger"

# ---------------------------------------------------------------- Vault as a link to the live vault
deletion_backup linked-vault
rm -rf "$folder/Vault" && ln -s "$live" "$folder/Vault"
ln -sf "$documents/thesis.tex" "$folder/README.txt"
limited verify-backup "$folder" && fail "verify-backup accepted a linked Vault"
limited delete-backup "$folder" || fail "delete-backup: $(cat "$scratch/err")"
[ -e "$folder" ] && fail "delete-backup left the backup: $(ls -la "$folder")"
check_untouched "Vault link"
run ls || fail "ls after the hostile backups: $(cat "$scratch/err")"
grep -q 'after-backup.txt' "$scratch/out" || fail "the vault lost an item: $(cat "$scratch/out")"

# ---------------------------------------------------------------- a planted file is left out
deletion_backup planted
truncate -s 1G "$folder/Vault/objects/FILLER"
limited verify-backup "$folder" || fail "verify-backup refused a backup with a stray file: $(cat "$scratch/err")"
grep -q 'objects/FILLER' "$scratch/out" || fail "verify-backup did not name the stray file: $(cat "$scratch/out")"
limited restore-backup "$folder" || fail "restore-backup: $(cat "$scratch/err")"
[ -e "$live/objects/FILLER" ] && fail "the stray file was restored"
run ls || fail "ls after the restore: $(cat "$scratch/err")"
grep -q 'in-backup.txt' "$scratch/out" || fail "the restored vault is not the backup's: $(cat "$scratch/out")"

[ "$failures" -eq 0 ] || exit 1
echo "crafted backups are refused or trimmed, and nothing outside them changes"
