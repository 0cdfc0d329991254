#!/bin/sh
# Installs the built bundle the way `make install` does, for a throw-away user and into a
# staged prefix, checks what landed where (and that the desktop files validate), then
# uninstalls and checks that the tree is exactly as before: nothing left behind, and the
# vault, the settings and the user's other files untouched.
#
#   install_test.sh SOURCE_DIR BUILD_DIR INSTALL_REFERENCE
set -eu

source_dir=$1
build_dir=$2
reference=$3

for tool in desktop-file-validate appstreamcli cmake; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is missing (scripts/setup-deps installs it)." >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
case_name=
fail() {
    echo "FAIL [$case_name]: $*" >&2
    failures=$((failures + 1))
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
icon_sizes="16 24 32 48 64 128 256 512"
app_id=com.quillbox.app

# Every path under a folder with its type, link target and checksum.
snapshot() {
    (
        cd "$1"
        find . -print | LC_ALL=C sort | while IFS= read -r path; do
            if [ -L "$path" ]; then
                printf 'link %s -> %s\n' "$path" "$(readlink "$path")"
            elif [ -d "$path" ]; then
                printf 'dir  %s\n' "$path"
            else
                printf 'file %s %s\n' "$path" "$(cksum < "$path")"
            fi
        done
    )
}

# Width and height from a PNG header.
png_size() {
    od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d\n", $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'
}

# One install, checks, reinstall, uninstall. Arguments: the case's name, the home folder,
# XDG_DATA_HOME and XDG_CONFIG_HOME (relative to the case's folder; empty = unset), and
# PREFIX (empty = per-user install; a prefix install is staged in the case's "stage").
run_case() {
    case_name=$1
    root="$work/$(printf '%s' "$1" | tr ' ' '-')"
    home="$root/$2"
    data_env=${3:+$root/$3}
    config_env=${4:+$root/$4}
    prefix=$5

    mkdir -p "$home"
    unset XDG_DATA_HOME XDG_CONFIG_HOME DESTDIR
    export HOME="$home"
    [ -n "$data_env" ] && export XDG_DATA_HOME="$data_env"
    [ -n "$config_env" ] && export XDG_CONFIG_HOME="$config_env"
    data=${data_env:-$home/.local/share}
    config=${config_env:-$home/.config}

    # What the user already has: a vault, settings, and in some cases other desktop
    # entries and link handlers.
    mkdir -p "$data/Quillbox" "$config/Quillbox"
    printf '{"version":1}\n' > "$data/Quillbox/vault.json"
    printf 'sealed bytes\n' > "$data/Quillbox/payload.bin"
    printf '[General]\nappearance=dark\n' > "$config/Quillbox/Quillbox.conf"
    if [ -n "$data_env" ]; then
        mkdir -p "$data/applications"
        printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other\n' > "$data/applications/other.desktop"
        printf '[Default Applications]\ntext/plain=other.desktop\n\n[Added Associations]\nx-scheme-handler/qeltvault=other.desktop;\n' > "$config/mimeapps.list"
    fi
    mimeapps_before="$work/mimeapps-before"
    rm -f "$mimeapps_before"
    [ -f "$config/mimeapps.list" ] && cp "$config/mimeapps.list" "$mimeapps_before"

    if [ -n "$prefix" ]; then
        stage="$root/stage"
        mkdir -p "$stage"
        export DESTDIR="$stage"
        target=$prefix
        apps="$prefix/lib/qeltvault"
        data_files="$prefix/share"
        command_link="$stage$prefix/bin/qeltvault"
    else
        stage=
        target=
        apps="$home/Applications"
        data_files=$data
        command_link="$home/.local/bin/qeltvault"
    fi
    before=$(snapshot "$root")

    if ! sh "$source_dir/packaging/install.sh" "$build_dir" $target > "$root.log" 2>&1; then
        fail "install failed:"
        cat "$root.log" >&2
        return
    fi

    bundle="$stage$apps/QELT Vault.app"
    for program in Quillbox qeltvault quillbox-guardian; do
        [ -x "$bundle/Contents/MacOS/$program" ] || fail "$program is not in the installed bundle"
    done
    cmp -s "$bundle/Contents/Info.plist" "$build_dir/QELT Vault.app/Contents/Info.plist" || fail "Info.plist differs from the build's"
    [ -f "$bundle/Contents/Resources/install-manifest.txt" ] || fail "no install manifest in the bundle"

    # The command: a relative link that reaches the bundle's tool, also in a staged tree.
    if [ -L "$command_link" ]; then
        case "$(readlink "$command_link")" in
            /*) fail "the qeltvault link is absolute" ;;
        esac
        [ "$(readlink -f "$command_link")" = "$(readlink -f "$bundle/Contents/MacOS/qeltvault")" ] || fail "the qeltvault link leads elsewhere"
        "$command_link" --help > "$root.help" 2>&1 || fail "qeltvault --help through the link failed"
        grep -q '^Usage: qeltvault' "$root.help" || fail "qeltvault --help printed no usage"
    else
        fail "no qeltvault link at $command_link"
    fi

    # The desktop entry: valid, and exactly what the program writes for itself, so the
    # first start finds nothing to rewrite and the menu shows one entry.
    entry="$stage$data_files/applications/$app_id.desktop"
    if [ -f "$entry" ]; then
        desktop-file-validate "$entry" > "$root.validate" 2>&1 || fail "desktop-file-validate: $(cat "$root.validate")"
        grep -Eq ': (error|warning):' "$root.validate" && fail "desktop-file-validate: $(cat "$root.validate")"
        if [ -n "$stage" ]; then
            executable="$apps/QELT Vault.app/Contents/MacOS/Quillbox"
            launcher="$apps/Quillbox"
        else
            executable=$(readlink -f "$bundle/Contents/MacOS/Quillbox")
            launcher="$data/com.quillbox.app/Quillbox"
        fi
        # The entry starts a link with a plain path where there can be one (desktops that
        # split Exec at spaces start it too), else the executable, quoted.
        case "$launcher" in
            *[!A-Za-z0-9/._+,:@=-]*)
                program=$executable
                [ -e "$stage$launcher" ] || [ -L "$stage$launcher" ] && fail "a launcher link was made where it is not used"
                ;;
            *)
                program=$launcher
                if [ -L "$stage$launcher" ]; then
                    [ "$(readlink -f "$stage$launcher")" = "$(readlink -f "$bundle/Contents/MacOS/Quillbox")" ] || fail "the launcher link leads elsewhere"
                    grep -qxF "file $launcher" "$bundle/Contents/Resources/install-manifest.txt" || fail "the launcher link is not in the install manifest"
                else
                    fail "no launcher link at $stage$launcher"
                fi
                ;;
        esac
        "$reference" desktop-entry "$program" > "$root.expected-entry" || fail "no reference entry"
        cmp -s "$entry" "$root.expected-entry" || fail "the desktop entry differs from the program's: $(diff "$root.expected-entry" "$entry")"
    else
        fail "no desktop entry at $entry"
    fi

    # Icons: the SVG and every PNG size, each really that size.
    [ -f "$stage$data_files/icons/hicolor/scalable/apps/$app_id.svg" ] || fail "no scalable icon"
    for size in $icon_sizes; do
        png="$stage$data_files/icons/hicolor/${size}x${size}/apps/$app_id.png"
        if [ -f "$png" ]; then
            [ "$(png_size "$png")" = "${size}x${size}" ] || fail "$png is $(png_size "$png")"
        else
            fail "no ${size}x${size} icon"
        fi
    done

    # AppStream data: valid offline, naming this version and the desktop entry.
    metainfo="$stage$data_files/metainfo/$app_id.metainfo.xml"
    if [ -f "$metainfo" ]; then
        appstreamcli validate --no-net --pedantic "$metainfo" > "$root.appstream" 2>&1 || fail "appstreamcli validate: $(cat "$root.appstream")"
        grep -q "<release version=\"$version\"" "$metainfo" || fail "the AppStream data has no release $version"
        grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" || fail "the AppStream data does not name the desktop entry"
    else
        fail "no AppStream data at $metainfo"
    fi

    # The link handler: per-user installs name it as the program does; staged ones leave
    # the user's files alone.
    if [ -z "$stage" ]; then
        reference_list="$work/mimeapps-reference"
        rm -f "$reference_list"
        [ -f "$mimeapps_before" ] && cp "$mimeapps_before" "$reference_list"
        "$reference" mimeapps "$reference_list" || fail "the program's merge failed"
        cmp -s "$config/mimeapps.list" "$reference_list" || fail "mimeapps.list differs from the program's merge: $(diff "$reference_list" "$config/mimeapps.list")"
        # xdg-mime splits folder names at spaces, so it is asked only where there are none.
        if command -v xdg-mime >/dev/null 2>&1 && ! printf '%s%s' "$home" "$data" | grep -q '[[:space:]]'; then
            handler=$(xdg-mime query default x-scheme-handler/qeltvault 2>/dev/null || true)
            [ "$handler" = "$app_id.desktop" ] || fail "xdg-mime names \"$handler\" as the qeltvault: handler"
        fi
    else
        [ ! -e "$stage$config" ] && [ ! -e "$stage$home" ] || fail "a staged install wrote into the user's folders"
    fi

    # A second install replaces the first in place and remembers what the first created.
    manifest="$bundle/Contents/Resources/install-manifest.txt"
    cp "$manifest" "$root.manifest"
    if sh "$source_dir/packaging/install.sh" "$build_dir" $target > "$root.log" 2>&1; then
        cmp -s "$manifest" "$root.manifest" || fail "a second install changed the manifest: $(diff "$root.manifest" "$manifest")"
    else
        fail "a second install failed: $(cat "$root.log")"
    fi

    # Even a manifest that names the vault or the settings does not get them removed.
    if [ -z "$stage" ]; then
        printf 'file %s\nfile %s\ndir %s\n' "$data/Quillbox/vault.json" "$config/Quillbox/Quillbox.conf" "$data/Quillbox" >> "$manifest"
    fi
    if ! sh "$source_dir/packaging/uninstall.sh" $target > "$root.log" 2>&1; then
        fail "uninstall failed: $(cat "$root.log")"
        return
    fi
    after=$(snapshot "$root")
    [ "$before" = "$after" ] || fail "uninstall left the tree different: $(printf '%s\n' "$before" > "$root.before"; printf '%s\n' "$after" > "$root.after"; diff "$root.before" "$root.after")"

    # Uninstalling again finds nothing and changes nothing.
    sh "$source_dir/packaging/uninstall.sh" $target > "$root.log" 2>&1 || fail "a second uninstall failed"
    [ "$(snapshot "$root")" = "$before" ] || fail "a second uninstall changed the tree"
}

# name | home folder | XDG_DATA_HOME | XDG_CONFIG_HOME | PREFIX
# The first home has every character the Exec line escapes.
while IFS='|' read -r name home data config prefix; do
    ( run_case "$name" "$home" "$data" "$config" "$prefix"; exit "$failures" ) || failures=$((failures + 1))
done <<'CASES'
per-user defaults|home "with" `quotes` $dollar 100%|||
per-user xdg folders|home|xdg-data|xdg-config|
system prefix|home|||/usr/local
CASES

# What a package gets (a plain `cmake --install`, as CPack runs it) is what `make install`
# puts under the same prefix, less the manifest.
case_name="package layout"
unset HOME XDG_DATA_HOME XDG_CONFIG_HOME DESTDIR
export HOME="$work/package-home"
mkdir -p "$HOME"
if DESTDIR="$work/plain" cmake --install "$build_dir" --prefix /usr > "$work/plain.log" 2>&1 &&
    DESTDIR="$work/managed" sh "$source_dir/packaging/install.sh" "$build_dir" /usr > "$work/managed.log" 2>&1; then
    plain_files=$(cd "$work/plain" && find . -print | LC_ALL=C sort)
    managed_files=$(cd "$work/managed" && find . -print | grep -v '/install-manifest.txt$' | LC_ALL=C sort)
    [ "$plain_files" = "$managed_files" ] || fail "the package layout differs from make install's"
    cmp -s "$work/plain/usr/share/applications/$app_id.desktop" "$work/managed/usr/share/applications/$app_id.desktop" || fail "the package's desktop entry differs"
else
    fail "a plain cmake --install failed: $(cat "$work/plain.log" "$work/managed.log")"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "install and uninstall: all cases passed"
