# Two entry points: `make run` and `make test`. Both install missing Debian packages
# first (scripts/setup-deps), then configure and build in ./build.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= 2
APP := $(BUILD_DIR)/QELT Vault.app/Contents/MacOS/Quillbox

# `make install` installs for the current user (~/Applications/QELT Vault.app, the desktop
# entry, icons and AppStream data in $XDG_DATA_HOME or ~/.local/share, ~/.local/bin/qeltvault);
# PREFIX=/usr/local installs system-wide under PREFIX/lib/qeltvault, PREFIX/share and
# PREFIX/bin. DESTDIR stages either elsewhere. `make uninstall` takes the same PREFIX.
PREFIX ?=

.PHONY: all deps configure build run test bench clean install uninstall package

all: build

deps:
	@sh scripts/setup-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS)

run: build
	@"$(APP)"

# Tests run inside a private D-Bus session with an unlocked throw-away keyring and a
# temporary HOME (scripts/test-env), so they never touch the user's own vault.
test: build
	@scripts/test-env ctest --test-dir $(BUILD_DIR) --output-on-failure -j$(JOBS)

bench: CMAKE_FLAGS += -DQUILLBOX_BUILD_BENCH=ON
bench: build
	@scripts/run-benchmarks $(BUILD_DIR)

install: build
	@sh packaging/install.sh "$(BUILD_DIR)" "$(PREFIX)"

uninstall:
	@sh packaging/uninstall.sh "$(PREFIX)"

# The Debian package (qelt-vault_VERSION-1_ARCH.deb in the build folder), installing under /usr.
package: build
	@cd "$(BUILD_DIR)" && cpack -G DEB

clean:
	@rm -rf $(BUILD_DIR)
