#!/bin/sh
# The hidden-app commands as a script drives them: a synthetic bundle with an awkward
# name is hidden, listed, restored, hidden again and deleted, and a leftover bundle is
# recovered; the texts are the screen's.
set -u
tool="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" HOME="$scratch/home"
mkdir -p "$HOME"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pw="correct horse battery
"
run() { printf "%s" "$pw" | "$tool" "$@" --password-stdin >"$scratch/out" 2>"$scratch/err"; }

run create || fail "create: $(cat "$scratch/err")"
apps="$scratch/Apps \$(touch pwned) 'x'"
app="$apps/-Demo.app"
mkdir -p "$app/Contents/MacOS"
cat >"$app/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleExecutable</key><string>demo</string><key>CFBundleName</key><string>Demo</string><key>CFBundleShortVersionString</key><string>3.0</string></dict></plist>
PLIST
cp /bin/true "$app/Contents/MacOS/demo"

run hide-app "$apps/notes.txt"
grep -qF "Only app bundles (.app) and AppImages can be hidden." "$scratch/err" || fail "not an app: $(cat "$scratch/err")"
run hide-app "$app" || fail "hide-app: $(cat "$scratch/err")"
grep -qF "Demo is now hidden. Launch it from this list." "$scratch/out" || fail "hide text: $(cat "$scratch/out")"
[ -L "$app" ] || fail "no gate link at the original place"
grep -qxF -- "-Demo.app" "$apps/.hidden" || fail "the gate link is not listed in the folder's .hidden"
[ -e pwned ] || [ -e "$scratch/pwned" ] && fail "a name was run as a command"
run hide-app "$app"
grep -qF "This app is already inside QELT Vault." "$scratch/err" || fail "hiding the gate: $(cat "$scratch/err")"

run hidden-apps || fail "hidden-apps: $(cat "$scratch/err")"
id=$(cut -f1 "$scratch/out")
grep -qF "	hidden	Demo	3.0	" "$scratch/out" || fail "list: $(cat "$scratch/out")"

run restore-app Demo "$scratch/Back" || fail "restore-app: $(cat "$scratch/err")"
grep -qF "Demo was restored to $scratch/Back." "$scratch/out" || fail "restore text: $(cat "$scratch/out")"
[ -x "$scratch/Back/-Demo.app/Contents/MacOS/demo" ] || fail "restored bundle"
[ -e "$app" ] && fail "gate link left behind"
[ -e "$apps/.hidden" ] && fail "a stray .hidden was left in the app's folder: $(cat "$apps/.hidden")"

# The user's own .hidden keeps its names when ours comes and goes.
printf 'notes.txt\n' >"$scratch/Back/.hidden"
run hide-app "$scratch/Back/-Demo.app" || fail "hide again: $(cat "$scratch/err")"
run restore-app Nobody "$scratch"
grep -qF "No hidden app is called “Nobody”." "$scratch/err" || fail "unknown name: $(cat "$scratch/err")"
run hidden-apps
id=$(cut -f1 "$scratch/out")
run delete-app "$id" || fail "delete-app: $(cat "$scratch/err")"
grep -qF "Demo was moved to the Trash." "$scratch/out" || fail "delete text: $(cat "$scratch/out")"
run hidden-apps
[ -s "$scratch/out" ] && fail "list not empty: $(cat "$scratch/out")"
[ "$(cat "$scratch/Back/.hidden")" = notes.txt ] || fail "the user's .hidden was changed: $(cat "$scratch/Back/.hidden")"

# A bundle whose name carries a line break: every message shows it escaped, and no line
# of the output is one the name made up.
crafted="$scratch/Crafted.app"
mkdir -p "$crafted/Contents/MacOS"
printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
    '<plist version="1.0"><dict><key>CFBundleExecutable</key><string>demo</string><key>CFBundleName</key><string>Evil' \
    'Deletion protection: off</string></dict></plist>' >"$crafted/Contents/Info.plist"
cp /bin/true "$crafted/Contents/MacOS/demo"
run hide-app "$crafted" || fail "hide-app crafted: $(cat "$scratch/err")"
[ "$(wc -l <"$scratch/out")" -eq 2 ] || fail "hide-app printed more lines than its two: $(cat "$scratch/out")"
grep -qxF 'Evil\x0aDeletion protection: off is now hidden. Launch it from this list.' "$scratch/out" \
    || fail "hide text of a crafted name: $(cat "$scratch/out")"
grep -q '^Deletion protection' "$scratch/out" && fail "the name started a line of its own"
run hidden-apps
id=$(cut -f1 "$scratch/out")
run restore-app "$id" "$scratch/Back2" || fail "restore-app crafted: $(cat "$scratch/err")"
[ "$(cat "$scratch/out")" = "Evil\x0aDeletion protection: off was restored to $scratch/Back2." ] \
    || fail "restore text of a crafted name: $(cat "$scratch/out")"

# A running app is left alone unless --quit-running is given: without it hide-app,
# restore-app and delete-app refuse, say why and name the option, and the process lives on.
runner="$scratch/Run/Runner.app"
mkdir -p "$runner/Contents/MacOS"
cat >"$runner/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleExecutable</key><string>runner</string><key>CFBundleName</key><string>Runner</string></dict></plist>
PLIST
cp /bin/sleep "$runner/Contents/MacOS/runner"
# Starts PROGRAM and waits (without sleeping) until the process runs it.
start() {
    "$1" 600 &
    started=$!
    tries=0
    until [ "$(readlink "/proc/$started/exe" 2>/dev/null)" = "$1" ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 100000 ] || { fail "$1 did not start"; break; }
    done
}
refused() { # COMMAND: refused, the process alive, the option named
    grep -qF "Runner is running." "$scratch/err" || fail "$1 refusal: $(cat "$scratch/err")"
    grep -qF -- "--quit-running" "$scratch/err" || fail "$1 refusal names no option: $(cat "$scratch/err")"
    kill -0 "$started" 2>/dev/null || fail "$1 ended the running app"
}
start "$runner/Contents/MacOS/runner"
run hide-app "$runner" && fail "hide-app hid a running app"
refused hide-app
[ -L "$runner" ] && fail "hide-app moved a running app"
run hide-app --quit-running "$runner" || fail "hide-app --quit-running: $(cat "$scratch/err")"
wait "$started" 2>/dev/null
kill -0 "$started" 2>/dev/null && fail "hide-app --quit-running left the app running"
[ -L "$runner" ] || fail "hide-app --quit-running did not hide the app"

run hidden-apps
id=$(grep -F "	Runner	" "$scratch/out" | cut -f1)
start "$XDG_DATA_HOME/Quillbox/HiddenApps/$id.app/Contents/MacOS/runner"
run restore-app Runner "$scratch/Run" && fail "restore-app restored a running app"
refused restore-app
run delete-app Runner && fail "delete-app deleted a running app"
refused delete-app
[ -L "$runner" ] || fail "a refused command changed the gate"
run delete-app --quit-running Runner || fail "delete-app --quit-running: $(cat "$scratch/err")"
wait "$started" 2>/dev/null
grep -qF "Runner was moved to the Trash." "$scratch/out" || fail "delete text: $(cat "$scratch/out")"

"$tool" help >"$scratch/out" 2>&1
for usage in "hide-app [--quit-running] PATH" "restore-app [--quit-running] NAME|ID FOLDER" "delete-app [--quit-running] NAME|ID"; do
    grep -qF -- "$usage" "$scratch/out" || fail "help does not show: $usage"
done
# A bundle in the vault's HiddenApps without an entry (as an interrupted hide leaves one) is
# listed as recoverable and taken back into the list; its gate goes to the usual apps folder.
hidden="$XDG_DATA_HOME/Quillbox/HiddenApps"
stray="$hidden/Stray.app"
mkdir -p "$stray/Contents/MacOS"
printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
    '<plist version="1.0"><dict><key>CFBundleExecutable</key><string>demo</string><key>CFBundleName</key><string>Stray</string></dict></plist>' \
    >"$stray/Contents/Info.plist"
cp /bin/true "$stray/Contents/MacOS/demo"
run hidden-apps
grep -qxF "	recoverable				$stray" "$scratch/out" || fail "recoverable line: $(cat "$scratch/out")"
run recover-app "$scratch/Back"
grep -qF "The stored app bundle is missing from the vault." "$scratch/err" || fail "recovering a bundle from elsewhere: $(cat "$scratch/err")"
run recover-app "$stray" || fail "recover-app: $(cat "$scratch/err")"
grep -qxF "Stray is now hidden. Launch it from this list." "$scratch/out" || fail "recover text: $(cat "$scratch/out")"
run hidden-apps
grep -qF "	hidden	Stray		" "$scratch/out" || fail "recovered app not listed: $(cat "$scratch/out")"
grep -qF "recoverable" "$scratch/out" && fail "still listed as recoverable: $(cat "$scratch/out")"
[ -L "$HOME/Stray.app" ] || fail "no gate for the recovered app in the usual apps folder"

[ "$failures" -eq 0 ] || exit 1
echo "all hidden-app command checks passed"
