#!/bin/sh
# A restore of a backup killed between its two renames leaves the vault under its
# pre-restore name and the checked copy under its staging name: the next command, whatever
# it is, must see the restored vault. A restore that another process is still running must
# be left alone. The interrupted states are laid out by hand, exactly as the restore leaves
# them, so the test does not depend on where a kill happens to land.
set -u
. "$(dirname "$0")/cli_vault.sh"
make_vault_with_backup

# stage NAME PHASE: the restore's staging copy and its record, as the restore writes them.
stage() {
    cp -a "$backup" "$XDG_DATA_HOME/$1"
    printf '{"phase":"%s","preRestore":"Quillbox.pre-restore-2001-01-01-000000","staging":"%s"}' "$2" "$1" \
        >"$XDG_DATA_HOME/.Quillbox.restore.json"
}

# ---------------------------------------------------------------- killed between the renames
stage ".Quillbox-restore-0F6D2C1A-0000-4000-8000-000000000001" swapping
mv "$live" "$XDG_DATA_HOME/Quillbox.pre-restore-2001-01-01-000000"
run ls || fail "ls after a restore killed mid-swap: $(cat "$scratch/err")"
grep -q 'in-backup.txt' "$scratch/out" || fail "the restored vault is not the one listed: $(cat "$scratch/out")"
grep -q 'after-backup.txt' "$scratch/out" && fail "the old vault is listed after the swap was under way"
[ -e "$XDG_DATA_HOME/.Quillbox.restore.json" ] && fail "the restore record was left behind"
[ -d "$XDG_DATA_HOME/Quillbox.pre-restore-2001-01-01-000000" ] || fail "the pre-restore copy went missing"

# ---------------------------------------------------------------- a restore still running
staging=".Quillbox-restore-0F6D2C1A-0000-4000-8000-000000000002"
stage "$staging" copying
# The lock a restore holds while it runs: one per vault location (the folder holding it).
lock="$XDG_RUNTIME_DIR/quillbox/vault-restore-$(stat -c '%d-%i' "$XDG_DATA_HOME")-Quillbox.lock"
mkdir -p "$(dirname "$lock")"
exec 9>"$lock"
flock -x 9 || fail "could not take the restore lock"
run check-password || fail "check-password while a restore runs: $(cat "$scratch/err")"
[ -d "$XDG_DATA_HOME/$staging" ] || fail "a running restore's copy was removed"
[ -e "$XDG_DATA_HOME/.Quillbox.restore.json" ] || fail "a running restore's record was removed"
exec 9>&-
# Its process gone (the lock dropped with it), the next command cleans up after it.
run check-password || fail "check-password after the restore died: $(cat "$scratch/err")"
[ -e "$XDG_DATA_HOME/$staging" ] && fail "the copy of a dead restore was left behind"
[ -e "$XDG_DATA_HOME/.Quillbox.restore.json" ] && fail "the record of a dead restore was left behind"

[ "$failures" -eq 0 ] || exit 1
echo "interrupted restores are finished or left alone as they should be"
