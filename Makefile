# Thin wrappers over the real work: the dependency script, CMake presets and ctest.
PRESET ?= default
ifeq ($(CI),true)
PRESET := ci
endif
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: deps configure build test demo fuzz clean

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@ctest --preset $(PRESET) --output-on-failure -j $(JOBS)

# The demo performance through the whole system, into build/demo. The build
# registered its own capture filter into its registry folder.
demo: build
	@CORVEL_REGISTRY=$(CURDIR)/$(BUILD_DIR)/registry $(BUILD_DIR)/tools/corvel/corvel demo --out build/demo

# Every fuzz target for SECONDS seconds (scripts/fuzz; the fuzz preset, clang).
SECONDS ?= 60
fuzz: deps
	@scripts/fuzz $(SECONDS)

clean:
	rm -rf build
