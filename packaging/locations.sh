# Where `make install` puts QELT Vault; sourced by install.sh and uninstall.sh.
#
# quillbox_locations PREFIX sets QV_APPS_DIR, QV_DATA_DIR, QV_BIN_DIR, QV_MIMEAPPS,
# QV_BUNDLE, QV_MANIFEST, and QV_KEEP_VAULT and QV_KEEP_SETTINGS (never removed).
# Without a PREFIX the install is the user's own: the bundle in ~/Applications, the data
# files in $XDG_DATA_HOME (else ~/.local/share), the command in ~/.local/bin and the
# link handler in $XDG_CONFIG_HOME/mimeapps.list (else ~/.config). With a PREFIX it is
# system-wide: PREFIX/lib/qeltvault, PREFIX/share and PREFIX/bin.

# An XDG folder variable counts only when it holds an absolute path.
quillbox_xdg_folder() {
    case "$1" in
        /*) quillbox_trim_slashes "$1" ;;
        *) printf '%s\n' "$2" ;;
    esac
}

quillbox_trim_slashes() {
    path=$1
    while [ "${#path}" -gt 1 ] && [ "${path%/}" != "$path" ]; do
        path=${path%/}
    done
    printf '%s\n' "$path"
}

quillbox_locations() {
    if [ -n "$1" ]; then
        case "$1" in
            /*) ;;
            *) echo "PREFIX must be an absolute path, not \"$1\"." >&2; return 1 ;;
        esac
        prefix=$(quillbox_trim_slashes "$1")
        [ "$prefix" = / ] && prefix=
        QV_APPS_DIR=$prefix/lib/qeltvault
        QV_DATA_DIR=$prefix/share
        QV_BIN_DIR=$prefix/bin
        QV_MIMEAPPS=
    else
        case "${HOME:-}" in
            /?*) ;;
            *) echo "HOME must be set to an absolute path for a per-user install." >&2; return 1 ;;
        esac
        home=$(quillbox_trim_slashes "$HOME")
        QV_APPS_DIR=$home/Applications
        QV_DATA_DIR=$(quillbox_xdg_folder "${XDG_DATA_HOME:-}" "$home/.local/share")
        QV_BIN_DIR=$home/.local/bin
        QV_MIMEAPPS=$(quillbox_xdg_folder "${XDG_CONFIG_HOME:-}" "$home/.config")/mimeapps.list
    fi
    QV_BUNDLE="$QV_APPS_DIR/QELT Vault.app"
    QV_MANIFEST="$QV_BUNDLE/Contents/Resources/install-manifest.txt"
    # The user's vault and the program's settings, whichever install this is.
    user_home=$(quillbox_trim_slashes "${HOME:-/nonexistent}")
    QV_KEEP_VAULT="$(quillbox_xdg_folder "${XDG_DATA_HOME:-}" "$user_home/.local/share")/Quillbox"
    QV_KEEP_SETTINGS="$(quillbox_xdg_folder "${XDG_CONFIG_HOME:-}" "$user_home/.config")/Quillbox"
}
