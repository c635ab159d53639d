# A thin layer over CMake; everything real lives in CMakeLists.txt.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps build build-sanitize run test test-sanitize clean

all: build

deps:
	scripts/install-deps

build:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# A second tree with AddressSanitizer and UndefinedBehaviorSanitizer; any
# report makes the test that caused it fail.
build-sanitize:
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVREL_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/app/tovrel

test: build build-sanitize
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-sanitize

test-sanitize:
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) -L '^(unit|gui)$$'

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
