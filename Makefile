# Two entry points: `make run` and `make test`. Both install missing Debian packages
# first (scripts/setup-deps), then configure and build in ./build.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= 2
APP := $(BUILD_DIR)/QELT Vault.app/Contents/MacOS/Quillbox

.PHONY: all deps configure build run test bench clean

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

bench: build
	@scripts/run-benchmarks $(BUILD_DIR)

clean:
	@rm -rf $(BUILD_DIR)
