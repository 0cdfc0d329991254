#!/bin/sh
# qeltvault protection on|off|status|set-phrase, for real on the fallback path: the tool
# sits in a bundle in a temporary folder (with the mode host as the bundle's program, so
# the guardian polls quickly), `systemctl` on PATH fails as it does without a user
# service manager, and the guardian is started from an autostart entry.
# Arguments: the qeltvault program, the mode host.
set -u
tool_build="$1"
mode_host="$2"
scratch=$(mktemp -d)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Our processes are those whose program lies in the scratch folder.
our_pids() {
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        program=$(tr '\0' '\n' <"$dir/cmdline" 2>/dev/null | head -n 1) || continue
        case "$program" in
            "$scratch"/*) echo "$pid" ;;
        esac
    done
}
# Alive and not a zombie waiting to be reaped.
alive() {
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}
gone() { ! alive "$1"; }
# wait_for CONDITION...: polls with a deadline (20 s) instead of sleeping a fixed time.
wait_for() {
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        [ "$tries" -ge 400 ] && return 1
        sleep 0.05
    done
}
cleanup() {
    for pid in $(our_pids); do kill "$pid" 2>/dev/null; done
    rm -rf "$scratch"
}
trap cleanup EXIT

export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$scratch/bin"
chmod 700 "$XDG_RUNTIME_DIR"
cat >"$scratch/bin/systemctl" <<'EOF'
#!/bin/sh
echo "$*" >>"${0%/*}/systemctl.log"
exit 1
EOF
chmod 755 "$scratch/bin/systemctl"
export PATH="$scratch/bin:$PATH"

bundle="$scratch/Apps/QELT Vault.app"
mkdir -p "$bundle/Contents/MacOS"
cp "$tool_build" "$bundle/Contents/MacOS/qeltvault"
cp "$mode_host" "$bundle/Contents/MacOS/Quillbox"
tool="$bundle/Contents/MacOS/qeltvault"
vault="$XDG_DATA_HOME/Quillbox"
guardian_copy="$vault/DeletionGuardian/QELT Vault.app"
autostart="$XDG_CONFIG_HOME/autostart/com.quillbox.app.guardian.desktop"
pw="correct horse battery"

# expect STATUS STDERR-SUBSTRING STDIN COMMAND...
expect() {
    want_status=$1 want_err=$2 input=$3
    shift 3
    printf "%s" "$input" | "$@" >"$scratch/out" 2>"$scratch/err"
    status=$?
    [ "$status" -eq "$want_status" ] || fail "$* exited $status, wanted $want_status ($(cat "$scratch/err"))"
    if [ -n "$want_err" ] && ! grep -qF -e "$want_err" "$scratch/err"; then
        fail "$*: stderr lacks '$want_err': $(cat "$scratch/err")"
    fi
}
status_line() { grep -F "$1" "$scratch/out" | head -n 1; }
guardian_pid() { "$tool" protection status 2>/dev/null | sed -n 's/^Guardian process: \([0-9]*\).*/\1/p'; }

# Usage errors.
expect 2 "Usage: qeltvault protection on|off|status|set-phrase" "" "$tool" protection
expect 2 "Unknown protection command “bogus”." "" "$tool" protection bogus
expect 2 "Unexpected argument “now”." "" "$tool" protection status now

# Before anything exists: off, no process, the built-in phrase. Through a link to the
# tool it still speaks for the bundle the tool lies in.
ln -s "$tool" "$scratch/qv"
expect 0 "" "" "$scratch/qv" protection status
grep -qx "Deletion protection: off" "$scratch/out" || fail "status before: $(cat "$scratch/out")"
grep -qx "Guardian start: none" "$scratch/out" || fail "no start mechanism: $(cat "$scratch/out")"
grep -qx "Guardian process: not running" "$scratch/out" || fail "no guardian: $(cat "$scratch/out")"
grep -qx "This bundle: $bundle" "$scratch/out" || fail "bundle through a link: $(cat "$scratch/out")"
grep -qx "Backup key: not stored" "$scratch/out" || fail "no backup key: $(cat "$scratch/out")"
grep -qF "Recovery phrase: built-in default" "$scratch/out" || fail "default phrase: $(cat "$scratch/out")"

# Outside a bundle nothing can be installed, and no password is asked for.
mkdir -p "$scratch/plain"
cp "$tool_build" "$scratch/plain/qeltvault"
expect 1 "Deletion protection is only available from the QELT Vault app bundle." "" "$scratch/plain/qeltvault" protection on
expect 1 "Vault not found" "$pw
" "$tool" protection on --password-stdin
expect 0 "" "$pw
" "$tool" create --password-stdin
expect 1 "Incorrect master password" "wrong password here
" "$tool" protection on --password-stdin
[ -e "$vault/deletion-guardian.json" ] && fail "a wrong password installed something"

# On: the autostart entry, one guardian from the copy, the backup key.
expect 0 "" "$pw
" "$tool" protection --password-stdin on
grep -qF "Deletion protection is on. The guardian starts from an autostart entry at login." "$scratch/out" \
    || fail "on: $(cat "$scratch/out")"
grep -qF "The built-in recovery phrase is active" "$scratch/out" || fail "on names the default phrase: $(cat "$scratch/out")"
grep -qx -e "--user daemon-reload" "$scratch/bin/systemctl.log" || fail "the service manager was not tried first"
[ -f "$autostart" ] || fail "no autostart entry"
grep -qF "Exec=\"$guardian_copy/Contents/MacOS/Quillbox\" --deletion-guardian" "$autostart" || fail "entry: $(cat "$autostart")"
expect 0 "" "" "$tool" protection status
grep -qx "Deletion protection: on" "$scratch/out" || fail "status on: $(cat "$scratch/out")"
grep -qx "Guardian start: autostart entry ($autostart)" "$scratch/out" || fail "mechanism: $(cat "$scratch/out")"
grep -qx "Guardian process: [0-9]* ($guardian_copy/Contents/MacOS/Quillbox)" "$scratch/out" || fail "process: $(cat "$scratch/out")"
grep -qx "Protected app: $bundle" "$scratch/out" || fail "protected app: $(cat "$scratch/out")"
grep -qx "Backup key: stored in the keyring" "$scratch/out" || fail "backup key: $(cat "$scratch/out")"
# Status says when the protected app is gone. (The configuration is pointed elsewhere
# for this: the running guardian read its own copy at start and is not disturbed.)
cp "$vault/deletion-guardian.json" "$scratch/config.json"
sed "s|$scratch/Apps/|$scratch/Gone/|" "$scratch/config.json" >"$vault/deletion-guardian.json"
expect 0 "" "" "$tool" protection status
grep -qx "Protected app: $scratch/Gone/QELT Vault.app (missing)" "$scratch/out" || fail "missing app: $(cat "$scratch/out")"
cp "$scratch/config.json" "$vault/deletion-guardian.json"
first_guardian=$(guardian_pid)
[ -n "$first_guardian" ] && alive "$first_guardian" || fail "no live guardian"

# The copy of the tool inside the guardian copy refuses to reinstall (it would remove
# the bundle it runs from).
expect 1 "Deletion protection cannot be enabled from the guardian copy of QELT Vault." "$pw
" "$guardian_copy/Contents/MacOS/qeltvault" protection on --password-stdin
alive "$first_guardian" || fail "the refused attempt stopped the guardian"

# Own phrase: the vault password first, then the phrase (once, from standard input).
expect 1 "Incorrect master password" "not the password
my own deletion words
" "$tool" protection set-phrase --password-stdin
expect 1 "The recovery phrase must be at least 12 characters long." "$pw
too short
" "$tool" protection set-phrase --password-stdin
[ -e "$vault/deletion-phrase.json" ] && fail "a refused phrase was stored"
expect 0 "" "$pw
my own deletion words
" "$tool" protection set-phrase --password-stdin
[ "$(stat -c %a "$vault/deletion-phrase.json")" = 600 ] || fail "phrase file mode $(stat -c %a "$vault/deletion-phrase.json")"
grep -qF "my own deletion words" "$vault/deletion-phrase.json" && fail "the phrase is stored as text"
expect 0 "" "" "$tool" protection status
grep -qx "Recovery phrase: your own" "$scratch/out" || fail "own phrase: $(cat "$scratch/out")"

# Enabling again replaces the guardian and keeps the phrase.
expect 0 "" "$pw
" "$tool" protection on --password-stdin
grep -qF "built-in recovery phrase" "$scratch/out" && fail "re-enabling names the default phrase"
wait_for gone "$first_guardian" || fail "the first guardian is still running"
[ "$(our_pids | wc -l)" -eq 1 ] || fail "processes after re-enabling: $(our_pids | tr '\n' ' ')"

# A guardian that was stopped from outside shows as not running; protection stays on.
second_guardian=$(guardian_pid)
kill "$second_guardian"
guardian_stopped() { "$tool" protection status 2>/dev/null | grep -qx "Guardian process: not running"; }
wait_for guardian_stopped || fail "a stopped guardian still shows"
expect 0 "" "" "$tool" protection status
grep -qx "Deletion protection: on" "$scratch/out" || fail "on without its process: $(cat "$scratch/out")"

# Off: asks for the password, stops the guardian, removes its files and the backup key;
# the phrase stays for the next time.
expect 0 "" "$pw
" "$tool" protection on --password-stdin
third_guardian=$(guardian_pid)
expect 1 "Incorrect master password" "wrong password here
" "$tool" protection off --password-stdin
alive "$third_guardian" || fail "a wrong password stopped the guardian"
expect 0 "" "$pw
" "$tool" protection off --password-stdin
[ "$(cat "$scratch/out")" = "Deletion protection is off. The backup key was removed from the keyring." ] \
    || fail "off: $(cat "$scratch/out")"
wait_for gone "$third_guardian" || fail "the guardian still runs after off"
[ -z "$(our_pids)" ] || fail "processes left: $(our_pids | tr '\n' ' ')"
[ -e "$autostart" ] && fail "autostart entry left"
# The folders made for the entry and the unit go with them.
[ -e "$XDG_CONFIG_HOME/autostart" ] && fail "empty autostart folder left"
[ -e "$XDG_CONFIG_HOME/systemd" ] && fail "empty systemd folder left"
# Off again: there is no backup key left to remove, and it does not claim otherwise.
expect 0 "" "$pw
" "$tool" protection off --password-stdin
[ "$(cat "$scratch/out")" = "Deletion protection is off." ] || fail "second off: $(cat "$scratch/out")"
[ -e "$vault/DeletionGuardian" ] && fail "guardian copy left"
[ -e "$vault/deletion-guardian.json" ] && fail "configuration left"
expect 0 "" "" "$tool" protection status
grep -qx "Deletion protection: off" "$scratch/out" || fail "status off: $(cat "$scratch/out")"
grep -qx "Backup key: not stored" "$scratch/out" || fail "backup key left: $(cat "$scratch/out")"
grep -qx "Recovery phrase: your own" "$scratch/out" || fail "phrase lost with off: $(cat "$scratch/out")"

# Back to the built-in phrase.
expect 0 "" "$pw
" "$tool" protection set-phrase --default --password-stdin
expect 0 "" "" "$tool" protection status
grep -qF "Recovery phrase: built-in default" "$scratch/out" || fail "default again: $(cat "$scratch/out")"

[ "$failures" -eq 0 ] || exit 1
echo "all protection command checks passed"
