# A thin layer over CMake; everything real lives in CMakeLists.txt.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# TESTS=OFF builds the program alone, with only `scripts/install-deps run`.
TESTS ?= ON
PREFIX ?= /usr/local
PYTHON ?= python3

# What `make install` puts under PREFIX, so that `make uninstall` takes it away.
# zsh's completion goes where Debian's zsh looks: vendor-completions under
# /usr, site-functions anywhere else (data/CMakeLists.txt).
ZSH_FOLDER = $(if $(filter /usr,$(patsubst %/,%,$(PREFIX))),vendor-completions,site-functions)
INSTALLED = bin/tovrel \
	lib/tovrel/tovrel-windows.so \
	lib/tovrel/tovrel-unicode.so \
	share/man/man1/tovrel.1 \
	share/applications/org.tovrel.Tovrel.desktop \
	share/icons/hicolor/scalable/apps/org.tovrel.Tovrel.svg \
	share/metainfo/org.tovrel.Tovrel.metainfo.xml \
	share/bash-completion/completions/tovrel \
	share/zsh/$(ZSH_FOLDER)/_tovrel \
	share/fish/vendor_completions.d/tovrel.fish
# Their folders under PREFIX, deepest first.
FOLDERS = $(shell for f in $(INSTALLED); do d=$${f%/*}; while echo "$$d"; \
	[ "$${d%/*}" != "$$d" ]; do d=$${d%/*}; done; done | sort -ur)
# The folders an install made, kept in Tovrel's own folder of the prefix, so
# that uninstall takes away those it left empty and never one that was there
# before, whichever tree it runs from.
MADE_FOLDERS = lib/tovrel/made-folders

.PHONY: all deps build build-sanitize web python npm run test test-sanitize fuzz screenshots \
	install uninstall package bench clean

all: build

deps:
	scripts/install-deps

build:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
		-DTOVREL_BUILD_TESTS=$(TESTS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# A second tree, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report makes the test that caused it fail.
# Clang also gives it the libFuzzer targets.
build-sanitize:
	CC=clang CXX=clang++ cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
		-DTOVREL_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

# The web page, build-web/tovrel.html: the transforms and the code pages
# compiled by emscripten, with the tables the native tree writes from ICU and
# iconv. Debian's emscripten finds its JavaScript modules only in Debian's
# node folder, whichever node is first on the path.
WEB_DIR ?= build-web
web:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
		-DTOVREL_BUILD_TESTS=$(TESTS) -DTOVREL_WEB_PAGE=$(abspath $(WEB_DIR))/tovrel.html
	cmake --build $(BUILD_DIR) -j $(JOBS) --target web_tables
	NODE_PATH=/usr/share/nodejs emcmake cmake -S web -B $(WEB_DIR) -G Ninja \
		-DTOVREL_NATIVE_BUILD=$(abspath $(BUILD_DIR))
	NODE_PATH=/usr/share/nodejs cmake --build $(WEB_DIR) -j $(JOBS)
	@wc -c $(WEB_DIR)/tovrel.html

# The Python module, installed into a venv of the build tree by Debian's
# python3 (whatever python3 comes first on the path), which sees Debian's
# setuptools and pybind11; nothing is fetched.
PYTHON_VENV ?= $(BUILD_DIR)/python-venv
python:
	[ -x $(PYTHON_VENV)/bin/python ] || /usr/bin/python3 -m venv --system-site-packages $(PYTHON_VENV)
	$(PYTHON_VENV)/bin/python -m pip install --quiet --no-build-isolation --no-index --no-deps \
		--force-reinstall ./python

# The npm package, build-npm/tovrel-VERSION.tgz: the page's sources compiled
# by emscripten into one ES module with the WebAssembly inside, packed by npm.
NPM_DIR ?= build-npm
npm:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
		-DTOVREL_BUILD_TESTS=$(TESTS) -DTOVREL_NPM_DIR=$(abspath $(NPM_DIR))
	cmake --build $(BUILD_DIR) -j $(JOBS) --target web_tables
	NODE_PATH=/usr/share/nodejs emcmake cmake -S npm -B $(NPM_DIR) -G Ninja \
		-DTOVREL_NATIVE_BUILD=$(abspath $(BUILD_DIR))
	NODE_PATH=/usr/share/nodejs cmake --build $(NPM_DIR) -j $(JOBS)
	@ls -l $(NPM_DIR)/tovrel-*.tgz

run: build
	$(BUILD_DIR)/app/tovrel

test: build build-sanitize web python npm
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-sanitize

test-sanitize:
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) -L '^(unit|gui|fuzz)$$'

# A longer fuzzing run, e.g. make fuzz FUZZ_SECONDS=3600
FUZZ_SECONDS ?= 600
fuzz: build-sanitize
	cmake -S . -B $(SANITIZE_DIR) -DTOVREL_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -L '^fuzz$$'; status=$$?; \
		cmake -S . -B $(SANITIZE_DIR) -DTOVREL_FUZZ_SECONDS=30 >/dev/null; exit $$status

# Pictures of every window on a private X server, for the README.
screenshots: build
	$(PYTHON) -B tests/e2e/tovrel_e2e.py --tovrel $(BUILD_DIR)/app/tovrel --screenshots docs/screenshots

# Installs what `make build` built; no build as root under sudo.
install:
	made=$$(for d in $(FOLDERS) .; do [ -d '$(PREFIX)'/"$$d" ] || echo "$$d"; done); \
	cmake --install $(BUILD_DIR) --prefix '$(PREFIX)' && \
	for d in $$made; do echo "$$d"; done >>'$(PREFIX)/$(MADE_FOLDERS)'

uninstall:
	cd '$(PREFIX)' && made=$$(cat $(MADE_FOLDERS) 2>/dev/null); \
	rm -f $(INSTALLED) $(MADE_FOLDERS) && \
	for d in $$(for d in $$made; do echo "$$d"; done | sort -ur) lib/tovrel; do \
		[ "$$d" = . ] || rmdir "$$d" 2>/dev/null || true; \
	done; \
	if echo "$$made" | grep -qx '\.'; then p=$$PWD; cd / && rmdir "$$p" 2>/dev/null || true; fi

# The Debian package of the same files under /usr, as $(BUILD_DIR)/tovrel_VERSION_ARCH.deb.
package: build
	cmake --build $(BUILD_DIR) --target package

# Benchmarks: their own Release tree, then every benchmark in one run; the
# results land in bench/results/.
BENCH_DIR ?= build-bench

bench:
	scripts/install-deps bench
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DTOVREL_BUILD_BENCH=ON -DTOVREL_BUILD_TESTS=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bench/run $(BENCH_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(BENCH_DIR) $(WEB_DIR) $(NPM_DIR) python/build python/dist \
		python/tovrel.egg-info
