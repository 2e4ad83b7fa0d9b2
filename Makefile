# Thin wrappers over the real work: the dependency script, CMake presets and ctest.
PRESET ?= default
ifeq ($(CI),true)
PRESET := ci
endif
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: deps configure build test demo bench fuzz clean

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@ctest --preset $(PRESET) --output-on-failure -j $(JOBS)

# The demo performance through the whole system, into build/demo. Only what it
# needs is built: the corvel tool with the library, the demo's media, and the
# capture filter registered into the build's registry folder.
demo: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target corvel register_pcmtap demo_content
	@CORVEL_REGISTRY=$(CURDIR)/$(BUILD_DIR)/registry $(BUILD_DIR)/tools/corvel/corvel demo --out build/demo

# Every benchmark and side-by-side figure against FluidSynth, in one table.
bench: build
	@bench/bench.py $(BUILD_DIR)

# Every fuzz target for SECONDS seconds (scripts/fuzz; the fuzz preset, clang).
SECONDS ?= 60
fuzz: deps
	@scripts/fuzz $(SECONDS)

clean:
	rm -rf build
