# Front door of the build. `make test` configures, builds and runs every test;
# SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer.
NPROC    := $(shell nproc 2>/dev/null || echo 2)
SANITIZE ?= 0
WERROR   ?= 0
ifeq ($(SANITIZE),1)
BUILD    ?= build-asan
CMAKE_ARGS += -DKV_SANITIZE=ON
else
BUILD    ?= build
endif
ifeq ($(WERROR),1)
CMAKE_ARGS += -DKV_WERROR=ON
endif

.PHONY: all configure build test bench run clean deps

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j$(NPROC)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(NPROC) --timeout 300

bench: build
	$(BUILD)/bench/run-all

run:
	@echo "The desktop application is not built yet (see README.md, State); make test runs what exists."; exit 1

clean:
	rm -rf build build-asan
