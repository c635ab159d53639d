# A thin layer over CMake; everything real lives in CMakeLists.txt.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# TESTS=OFF builds the program alone, with only `scripts/install-deps run`.
TESTS ?= ON
PREFIX ?= /usr/local
PYTHON ?= python3

# What `make install` puts under PREFIX, so that `make uninstall` takes it away.
INSTALLED = bin/tovrel \
	share/applications/org.tovrel.Tovrel.desktop \
	share/icons/hicolor/scalable/apps/org.tovrel.Tovrel.svg \
	share/metainfo/org.tovrel.Tovrel.metainfo.xml

.PHONY: all deps configure build run test screenshots install uninstall clean

all: build

deps:
	scripts/install-deps

configure:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTOVREL_BUILD_TESTS=$(TESTS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/app/tovrel

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Pictures of every window on a private X server, for the README.
screenshots: build
	$(PYTHON) tests/e2e/tovrel_e2e.py --tovrel $(BUILD_DIR)/app/tovrel --screenshots docs/screenshots

install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

uninstall:
	cd $(PREFIX) && rm -f $(INSTALLED)

clean:
	rm -rf $(BUILD_DIR)
