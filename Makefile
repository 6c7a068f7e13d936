# Convenience entry points; the real build is CMake's.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build test failover-test package clean windows windows-dist windows-test

all: build

build:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The failover tests, on a primary with a synchronous standby of their own.
failover-test: build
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
	rm -rf $(BUILD) build-san build-clang build-windows
