# Two commands for a fresh Debian 12 machine:
#   make run   install what is missing, build, start the program
#   make test  install what is missing, build, pass every test
#   make install  build and install the program for the current user
JOBS ?= $(shell nproc)
BUILD_TEST := build/test
BUILD_RELEASE := build/release

.PHONY: run test deps build-test build-release bench clean install

deps:
	@bash scripts/install-deps.sh

build-release: deps
	@cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNEL_TESTS=OFF -DTARNEL_BENCH=ON >/dev/null
	@cmake --build $(BUILD_RELEASE) -j $(JOBS)

build-test: deps
	@cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNEL_SANITIZE=ON -DTARNEL_TESTS=ON >/dev/null
	@cmake --build $(BUILD_TEST) -j $(JOBS)

install: build-release
	@bash packaging/install.sh $(BUILD_RELEASE)

run: install
	@bash scripts/run.sh $(BUILD_RELEASE)

test: build-test
	@bash scripts/run-tests.sh $(BUILD_TEST) $(JOBS)

bench: build-release
	@bash scripts/run-bench.sh $(BUILD_RELEASE)

clean:
	rm -rf build
