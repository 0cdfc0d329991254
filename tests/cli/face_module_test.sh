#!/bin/sh
# The vault commands run without the face stack; the face commands live in qeltvault-face
# beside the tool, and without it only they fail, with a message saying why.
set -u
tool="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" HOME="$scratch/home"
mkdir -p "$HOME"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

heavy=$(ldd "$tool" | grep -E 'libdlib|libopencv|libQt6Gui|libQt6Widgets|libGL|libX11')
[ -z "$heavy" ] || fail "qeltvault links face or display libraries: $heavy"

# The tool alone in a folder: no face module beside it.
mkdir "$scratch/alone"
cp "$tool" "$scratch/alone/qeltvault"
"$scratch/alone/qeltvault" face-check picture.png >"$scratch/out" 2>"$scratch/err"
status=$?
[ "$status" -eq 1 ] || fail "face-check without the module exited $status"
grep -qF "“face-check” needs the face module, and it is not installed: $scratch/alone/qeltvault-face does not exist." "$scratch/err" \
    || fail "face-check without the module says: $(cat "$scratch/err")"
"$scratch/alone/qeltvault" info >"$scratch/out" 2>"$scratch/err" || fail "info without the face module: $(cat "$scratch/err")"
grep -qx "Vault exists: no" "$scratch/out" || fail "info without the face module prints: $(cat "$scratch/out")"
"$scratch/alone/qeltvault" --help >"$scratch/out" 2>"$scratch/err" || fail "--help exited non-zero"
grep -qF "face-check [--model FILE] IMAGE..." "$scratch/out" || fail "the help lists face-check on standard output: $(cat "$scratch/out")"
[ ! -s "$scratch/err" ] || fail "--help wrote to standard error: $(cat "$scratch/err")"
"$scratch/alone/qeltvault" no-such-command >"$scratch/out" 2>"$scratch/err"
[ $? -eq 2 ] || fail "an unknown command must exit 2"
[ ! -s "$scratch/out" ] && grep -q '^Usage: qeltvault' "$scratch/err" || fail "an unknown command prints the usage on standard error only"

# Beside its module, the command reaches it with its arguments.
if [ -x "$(dirname "$tool")/qeltvault-face" ]; then
    "$tool" face-check >"$scratch/out" 2>"$scratch/err"
    status=$?
    [ "$status" -eq 2 ] || fail "face-check without images exited $status"
    grep -qxF "Name at least one image file." "$scratch/err" || fail "face-check without images says: $(cat "$scratch/err")"
    "$tool" face-check "$(printf 'missing\033[2J.png')" >"$scratch/out" 2>"$scratch/err"
    grep -qF 'missing\x1b[2J.png' "$scratch/err" || fail "face-check escapes a file name: $(cat "$scratch/err")"
else
    echo "SKIP: qeltvault-face is not built"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all face module checks passed"
