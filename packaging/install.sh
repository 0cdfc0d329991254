#!/bin/sh
# Installs a built QELT Vault (what `make install` runs).
#
#   sh packaging/install.sh BUILD_DIR           for this user: ~/Applications/QELT Vault.app,
#                                               data files in $XDG_DATA_HOME (~/.local/share),
#                                               ~/.local/bin/qeltvault
#   sh packaging/install.sh BUILD_DIR PREFIX    system-wide: PREFIX/lib/qeltvault/QELT Vault.app,
#                                               PREFIX/share, PREFIX/bin/qeltvault
#
# DESTDIR, when set, stages everything under that folder. Installing again replaces the
# earlier install in place; uninstall.sh removes it.
set -eu

here=$(cd "$(dirname -- "$0")" && pwd)
. "$here/locations.sh"

build=${1:?usage: install.sh BUILD_DIR [PREFIX]}
prefix=${2:-}
quillbox_locations "$prefix"

if [ ! -f "$build/cmake_install.cmake" ]; then
    echo "$build is not a configured build folder: build the project first." >&2
    exit 1
fi

export QUILLBOX_INSTALL_APPS_DIR="$QV_APPS_DIR"
export QUILLBOX_INSTALL_DATA_DIR="$QV_DATA_DIR"
export QUILLBOX_INSTALL_BIN_DIR="$QV_BIN_DIR"
export QUILLBOX_INSTALL_MIMEAPPS="$QV_MIMEAPPS"
if [ -n "$prefix" ]; then
    cmake --install "$build" --prefix "$prefix"
else
    cmake --install "$build"
fi
