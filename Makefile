# Convenience entry points; the real build is CMake's.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build test package clean

all: build

build:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A Debian package of the tools, the manual pages, the schemas and the demo
# data, in $(BUILD)/brindlecot_<version>_<arch>.deb.
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) build-san build-clang
