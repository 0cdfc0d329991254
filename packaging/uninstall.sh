#!/bin/sh
# Removes what install.sh added (what `make uninstall` runs).
#
#   sh packaging/uninstall.sh            the install for this user
#   sh packaging/uninstall.sh PREFIX     the system-wide install under PREFIX
#
# It reads the manifest the install left in the bundle, removes every file listed there,
# takes the link handler out of mimeapps.list and then removes the folders the install
# created once they are empty. The vault and the program's settings are never touched,
# whatever the manifest says. DESTDIR must match the one given to the install.
set -eu

here=$(cd "$(dirname -- "$0")" && pwd)
. "$here/locations.sh"
quillbox_locations "${1:-}"
root=${DESTDIR:-}

manifest="$root$QV_MANIFEST"
if [ ! -f "$manifest" ]; then
    echo "QELT Vault is not installed in $root$QV_APPS_DIR (no install manifest); nothing to remove."
    exit 0
fi
# Read first: the manifest lives in the bundle it removes.
entries=$(cat -- "$manifest")

# Only absolute, plain paths, and never inside the vault or the settings folder.
removable() {
    case "$1" in
        /*) ;;
        *) return 1 ;;
    esac
    case "$1/" in
        */../*|*/./*) return 1 ;;
        "$QV_KEEP_VAULT"/*|"$QV_KEEP_SETTINGS"/*) return 1 ;;
    esac
    return 0
}

# Prints the paths of one kind of entry.
entries_of() {
    printf '%s\n' "$entries" | while IFS= read -r line; do
        case "$line" in
            "$1 "*) printf '%s\n' "${line#"$1 "}" ;;
        esac
    done
}

entries_of file | while IFS= read -r path; do
    removable "$path" || continue
    if [ -L "$root$path" ] || [ -f "$root$path" ]; then
        echo "-- Removing: $root$path"
        rm -f -- "$root$path"
    fi
done
rm -f -- "$manifest"

for kind in mimeapps mimeapps-new; do
    entries_of "$kind" | while IFS= read -r path; do
        removable "$path" || continue
        if [ "$kind" = mimeapps-new ]; then
            sh "$here/mimeapps.sh" unset "$root$path" new
        else
            sh "$here/mimeapps.sh" unset "$root$path"
        fi
    done
done

# The caches still list the removed entry and icons; a cache the install created goes
# (nothing had asked for it before).
if [ -z "$root" ]; then
    if command -v update-desktop-database >/dev/null 2>&1 && [ -d "$QV_DATA_DIR/applications" ]; then
        update-desktop-database -q "$QV_DATA_DIR/applications" || true
    fi
    if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$QV_DATA_DIR/icons/hicolor/index.theme" ]; then
        gtk-update-icon-cache -q -f "$QV_DATA_DIR/icons/hicolor" || true
    fi
fi
entries_of cache | while IFS= read -r path; do
    removable "$path" || continue
    rm -f -- "$root$path"
done

# Deepest folders first, and only those left empty.
entries_of dir | awk '{ print length($0) "\t" $0 }' | sort -rn -k1,1 | cut -f2- |
while IFS= read -r path; do
    removable "$path" || continue
    if [ -d "$root$path" ] && [ ! -L "$root$path" ] && [ -z "$(ls -A -- "$root$path")" ]; then
        rmdir -- "$root$path"
    fi
done
echo "QELT Vault was removed from $root$QV_APPS_DIR."
