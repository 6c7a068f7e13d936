# Convenience entry points; the real build is CMake's.
BUILD ?= build
JOBS ?= $(shell nproc)
# The builds below are makes of their own: no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all build configure tests test failover-test package clean windows windows-dist windows-test clang \
        sanitize-test fuzz

all: build

configure:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# What ships: brindlecot, brindlecot-admin and the manual pages.
build: configure
	@cmake --build $(BUILD) -j $(JOBS) --target product

# Every test program besides, then the whole suite.
tests: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: tests
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# One clang build (build-clang/) with AddressSanitizer and
# UndefinedBehaviorSanitizer throughout: it runs the whole suite, and its
# libFuzzer harnesses run FUZZ_SECONDS each on their seed corpora.
CLANG_BUILD ?= build-clang
FUZZ_SECONDS ?= 5
clang:
	@CXX=clang++ cmake -S . -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLECOT_FUZZ=ON >/dev/null
	@cmake --build $(CLANG_BUILD) -j $(JOBS)

sanitize-test: clang
	cd $(CLANG_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

fuzz: clang
	bash scripts/fuzz.sh $(CLANG_BUILD) $(FUZZ_SECONDS)

# The failover tests, on a primary with a synchronous standby of their own.
failover-test: tests
	bash scripts/test-failover.sh $(BUILD)

# A Debian package of the tools, the manual pages, the schemas and the demo
# data, in $(BUILD)/brindlecot_<version>_<arch>.deb.
package: build
	cd $(BUILD) && cpack -G DEB

# Windows (x86-64), cross-built with mingw-w64 into build-windows/; the tests
# run under wine. WINDOWS_POSTGRES=OFF leaves the server backend out.
WINDOWS_POSTGRES ?= ON
windows:
	BRINDLECOT_WINDOWS_POSTGRES=$(WINDOWS_POSTGRES) bash scripts/windows/build.sh

windows-test:
	BRINDLECOT_WINDOWS_POSTGRES=$(WINDOWS_POSTGRES) bash scripts/windows/test.sh

windows-dist:
	BRINDLECOT_WINDOWS_POSTGRES=$(WINDOWS_POSTGRES) bash scripts/windows/dist.sh

clean:
	rm -rf $(BUILD) build-clang build-windows
