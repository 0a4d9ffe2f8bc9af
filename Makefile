# Two commands for a fresh Debian 12 machine:
#   make run   install what is missing, build, start the program
#   make test  install what is missing, build, pass every test
#   make install  build and install the program for the current user
JOBS ?= $(shell nproc)
BUILD_TEST := build/test
BUILD_RELEASE := build/release
BUILD_TSAN := build/tsan

.PHONY: run test deps layers build-test build-release tidy tsan bench clean install

deps:
	@bash scripts/install-deps.sh

# The libraries' dependency order (scripts/layers.txt): no #include reaches upward.
layers:
	@python3 scripts/check-layers.py

build-release: deps
	@cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNEL_TESTS=OFF -DTARNEL_BENCH=ON >/dev/null
	@cmake --build $(BUILD_RELEASE) -j $(JOBS)

build-test: deps layers
	@cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNEL_SANITIZE=ON -DTARNEL_SHARED_LIBS=ON -DTARNEL_TESTS=ON >/dev/null
	@cmake --build $(BUILD_TEST) -j $(JOBS)

install: build-release
	@bash packaging/install.sh $(BUILD_RELEASE)

run: install
	@bash scripts/run.sh $(BUILD_RELEASE)

# Naming rules (.clang-tidy) on the lines changed since main.
tidy: build-test
	@bash scripts/run-clang-tidy.sh $(BUILD_TEST) $(JOBS)

# The runtime, the app core and the peer links under ThreadSanitizer.
tsan: deps layers
	@bash scripts/run-tsan.sh $(BUILD_TSAN) $(JOBS)

test: build-test tidy tsan
	@bash scripts/run-tests.sh $(BUILD_TEST) $(JOBS)

bench: build-release
	@bash scripts/run-bench.sh $(BUILD_RELEASE)

clean:
	rm -rf build
