#!/bin/sh
# Another process with the vault open (the program, or a long qeltvault command) would go on
# working in the folder a restore moves aside, so restore-backup refuses while anyone holds
# the vault folder's lock, and nothing opens or backs up the vault while a restore holds it.
# The shell takes the same lock (flock on the vault folder) as those processes do.
set -u
. "$(dirname "$0")/cli_vault.sh"
make_vault_with_backup

# ---------------------------------------------------------------- the vault open elsewhere
exec 8<"$live"
flock -s 8 || fail "could not hold the vault open"
run restore-backup "$backup" && fail "restore-backup went through while the vault was open elsewhere"
grep -q 'The vault is open in another copy of QELT Vault or in a qeltvault command' "$scratch/err" \
    || fail "restore-backup did not say why: $(cat "$scratch/err")"
ls "$XDG_DATA_HOME" | grep -q 'pre-restore' && fail "the vault was moved aside"
# Working in the vault at the same time is fine.
run ls || fail "ls beside another holder: $(cat "$scratch/err")"
grep -q 'after-backup.txt' "$scratch/out" || fail "the vault changed: $(cat "$scratch/out")"
run backup "$scratch/backups" || fail "backup beside another holder: $(cat "$scratch/err")"
exec 8<&-

# ---------------------------------------------------------------- a restore holding the vault
exec 8<"$live"
flock -x 8 || fail "could not hold the vault as a restore does"
run ls && fail "ls opened the vault during a restore"
grep -q 'The vault is being restored' "$scratch/err" || fail "ls did not say why: $(cat "$scratch/err")"
count=$(ls "$scratch/backups" | wc -l)
run backup "$scratch/backups" && fail "backup copied the vault during a restore"
grep -q 'The vault is being restored' "$scratch/err" || fail "backup did not say why: $(cat "$scratch/err")"
[ "$(ls -A "$scratch/backups" | wc -l)" -eq "$count" ] || fail "the refused backup left something: $(ls -A "$scratch/backups")"
exec 8<&-

# ---------------------------------------------------------------- nobody else: it goes through
run restore-backup "$backup" || fail "restore-backup once the vault was free: $(cat "$scratch/err")"
run ls || fail "ls after the restore: $(cat "$scratch/err")"
grep -q 'in-backup.txt' "$scratch/out" || fail "the restored vault is not the one listed: $(cat "$scratch/out")"
grep -q 'after-backup.txt' "$scratch/out" && fail "the old vault is still listed"

[ "$failures" -eq 0 ] || exit 1
echo "restores and the vault's other users keep out of each other's way"
