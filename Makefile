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

.PHONY: all configure build test test-tsan tidy bench run clean deps fuzz fuzz-smoke install package crash-states

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j$(NPROC)

# The tests of real windows spend a third of their time waiting on their X
# server and on timers, so half as many again as there are cores keep the
# cores busy (the sanitizer tests on 2 cores: 1014 s 3 at a time, 1205 s 2 at a time).
TEST_JOBS ?= $(shell echo $$(( $(NPROC) * 3 / 2 > 0 ? $(NPROC) * 3 / 2 : 1 )))

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(TEST_JOBS) --timeout 300

# The engine's threaded tests and the pages' workers under ThreadSanitizer,
# in a build of their own that leaves out the user interface: the tests
# labelled `threaded` (every test of a test file that holds the line
# "// ctest-label: threaded"). g++ 12's ThreadSanitizer does not see the run
# gate's timed lock (pthread_mutex_clocklock) and reports its unlock as a
# fault: tests/tsan.supp drops that report for the run gate alone. The set
# is timed by its long tests, not by its width: four at a time at most.
TSAN_JOBS ?= $(shell echo $$(( $(NPROC) < 4 ? $(NPROC) : 4 )))
test-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_TSAN=ON -DKV_BUILD_BENCH=OFF $(filter -DKV_WERROR=ON,$(CMAKE_ARGS))
	cmake --build build-tsan -j$(NPROC) --target test_engine test_pages
	cd build-tsan && TSAN_OPTIONS="$${TSAN_OPTIONS:+$$TSAN_OPTIONS:}suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j$(TSAN_JOBS) --timeout 300 -L threaded --no-tests=error

# clang-tidy's checks (.clang-tidy) over the engine and the platform layer,
# the code that reads and writes the user's files, from the compile
# commands of $(BUILD). Any finding fails.
TIDY_SOURCES = $(wildcard engine/*.cpp platform/os/*.cpp platform/mfc/*.cpp platform/zip/*.cpp)
tidy: configure
	printf '%s\n' $(TIDY_SOURCES) | xargs -P $(NPROC) -n 4 clang-tidy -p $(BUILD) --quiet \
	  --extra-arg=-Wno-unknown-warning-option

# Fuzz targets of the parsers of outside input, built with clang and
# libFuzzer in a build of their own. `make fuzz` fuzzes each target for
# FUZZ_SECONDS; `make fuzz-smoke` replays the kept regression inputs and
# fuzzes each target a few seconds from its seeds.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 5
FUZZ_CONFIGURE = cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON \
	-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(filter -DKV_WERROR=ON,$(CMAKE_ARGS))
fuzz: deps
	$(FUZZ_CONFIGURE)
	cmake --build $(FUZZ_BUILD) -j$(NPROC)
	fuzz/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: deps
	$(FUZZ_CONFIGURE)
	cmake --build $(FUZZ_BUILD) -j$(NPROC)
	fuzz/run-fuzz --smoke $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

# Every state a power cut can leave during the engine's runs, each judged
# (tests/crashstates). CRASH_STATES_BROKEN=no-flush-before-rename breaks the
# protocol in the replayed calls on purpose: the run then succeeds only when
# it reports violations.
CRASH_STATES_BROKEN ?=
crash-states: configure
	cmake --build $(BUILD) -j$(NPROC) --target kv_crash_states
	$(BUILD)/tests/kv_crash_states $(if $(CRASH_STATES_BROKEN),--broken $(CRASH_STATES_BROKEN))

bench: build
	$(BUILD)/bench/run-all

# Builds and starts the program; arguments after ARGS= are passed on
# (a project file, -TRAY, -LOG).
run: build
	$(BUILD)/Kelvaro $(ARGS)

# Installs the program under PREFIX (DESTDIR, when set, is put before it).
# Both build the program and its files only, not the tests.
PREFIX ?= /usr/local
install: configure
	cmake --build $(BUILD) -j$(NPROC) --target kelvaro
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package $(BUILD)/kelvaro_<version>_amd64.deb (installed under /usr).
package: configure
	cmake --build $(BUILD) -j$(NPROC) --target kelvaro
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf build build-asan build-tsan
