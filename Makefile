# A thin layer over CMake. The programs land in build/: build/velm-ass and build/velm-dump.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all demo test test-plain test-sanitize bench clean

all:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Assemble the bundled greeting and list its image as rows of bits.
demo: all
	$(BUILD)/velm-ass examples/hello.s $(BUILD)/hello.img
	$(BUILD)/velm-dump $(BUILD)/hello.img -

# Every test, in a normal build and again under AddressSanitizer and UndefinedBehaviorSanitizer.
test: test-plain test-sanitize

test-plain: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B $(ASAN_BUILD) -DVELM_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=halt_on_error=1:exitcode=86 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86 \
		ctest --output-on-failure -j $(JOBS)

# Release build, generated inputs (kept in build-bench/bench-data), one table of timings.
bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build-bench -j $(JOBS) --target velm-ass velm-dump velm-gen velm-measure
	bench/run.sh build-bench $(or $(RUNS),5)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-bench
