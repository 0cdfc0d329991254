#!/bin/sh
# face-model install from a copy of the bundle's tools: the network lands in that bundle's
# Resources and face-check run from the bundle then uses it; camera-check without a camera.
# Usage: face_tools_cli_test.sh BUNDLE_MACOS_FOLDER TEST_DATA_FOLDER
set -u
macos="$1"
data="$2"
[ -f "$data/networks/sface_like.onnx" ] || { echo "SKIP: the generated networks are missing"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" HOME="$scratch/home"
mkdir -p "$HOME"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

app="$scratch/QELT Vault.app"
mkdir -p "$app/Contents/MacOS"
cp "$macos/qeltvault" "$macos/qeltvault-face" "$app/Contents/MacOS/"
tool="$app/Contents/MacOS/qeltvault"

"$tool" face-model install "$data/networks/output127.onnx" >"$scratch/out" 2>"$scratch/err"
[ $? -eq 1 ] || fail "a network with 127 outputs was accepted"
grep -qF "at least 128 are needed." "$scratch/err" || fail "the refusal says: $(cat "$scratch/err")"
[ ! -e "$app/Contents/Resources/SFace.onnx" ] || fail "a refused network was installed"

"$tool" face-model install "$data/networks/sface_like.onnx" >"$scratch/out" 2>"$scratch/err" \
    || fail "install failed: $(cat "$scratch/err")"
cmp -s "$data/networks/sface_like.onnx" "$app/Contents/Resources/SFace.onnx" || fail "the installed network differs"
grep -qxF "Installed the face network as $app/Contents/Resources/SFace.onnx" "$scratch/out" \
    || fail "install says: $(cat "$scratch/out")"

if [ -f "$data/astronaut.png" ]; then
    "$tool" face-check "$data/astronaut.png" >"$scratch/out" 2>"$scratch/err"
    grep -qF "descriptor: produced (128 values)" "$scratch/out" \
        || fail "face-check from the bundle does not use the installed network: $(cat "$scratch/out" "$scratch/err")"
fi

"$tool" face-model >"$scratch/out" 2>"$scratch/err"
[ $? -eq 2 ] || fail "face-model without a subcommand is not a usage error"
"$tool" camera-check abc >"$scratch/out" 2>"$scratch/err"
[ $? -eq 2 ] || fail "camera-check with a bad duration is not a usage error"

# CI machines have no camera.
if ! ls /dev/video* >/dev/null 2>&1; then
    "$tool" camera-check 1 >"$scratch/out" 2>"$scratch/err"
    [ $? -eq 1 ] || fail "camera-check without a camera did not exit 1"
    grep -qxF "No camera is available on this computer." "$scratch/err" || fail "camera-check without a camera says: $(cat "$scratch/err")"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all face tool checks passed"
