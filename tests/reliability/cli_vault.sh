# Sourced by the shell tests here, with the qeltvault program as "$1": a throw-away home
# and XDG folders, `fail` to count what went wrong, `run VERB ARGUMENT…` with the test's
# password on standard input (its output in "$scratch/out" and "$scratch/err"; the
# descriptors the tests hold locks on are not passed down), and `make_vault_with_backup`:
# a vault with "in-backup.txt", its backup (path in "$backup"), then "after-backup.txt".
tool="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
    XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$scratch/backups" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
live="$XDG_DATA_HOME/Quillbox"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() {
    verb=$1
    shift
    printf 'correct horse battery\n' | "$tool" "$verb" --password-stdin "$@" >"$scratch/out" 2>"$scratch/err" 8<&- 9<&-
}
make_vault_with_backup() {
    run create || fail "create: $(cat "$scratch/err")"
    printf 'kept' >"$scratch/in-backup.txt"
    run import "$scratch/in-backup.txt" || fail "import: $(cat "$scratch/err")"
    run backup "$scratch/backups" || fail "backup: $(cat "$scratch/err")"
    backup=$(cat "$scratch/out")
    printf 'later' >"$scratch/after-backup.txt"
    run import "$scratch/after-backup.txt" || fail "import: $(cat "$scratch/err")"
}
