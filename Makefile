# Thin wrappers over the real work: the dependency script, CMake presets and ctest.
PRESET ?= default
ifeq ($(CI),true)
PRESET := ci
endif
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: deps configure build test clean

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@ctest --preset $(PRESET) --output-on-failure -j $(JOBS)

clean:
	rm -rf build
