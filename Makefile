# A thin layer over CMake. The programs land in build/: build/velm-ass, build/velm-dump, build/velm-dis
# and build/velm-list.
BUILD      ?= build
PREFIX     ?= /usr/local
DESTDIR    ?=
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all demo test test-plain test-sanitize bench bench-run bench-lsp bench-test fuzz coverage install install-files uninstall package web serve web-test clean

# The programs alone: no test framework needed.
all:
	cmake -S . -B $(BUILD) -DVELM_TESTS=OFF -DVELM_WORKBENCH_DIR=$(abspath $(WEB_BUILD)) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Assemble the bundled greeting and list its image as rows of bits.
demo: all
	$(BUILD)/velm-ass examples/hello.s $(BUILD)/hello.img
	$(BUILD)/velm-dump $(BUILD)/hello.img -

# Every test, in a normal build and again under AddressSanitizer and UndefinedBehaviorSanitizer.
test: test-plain test-sanitize

test-plain:
	cmake -S . -B $(BUILD) -DVELM_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B $(ASAN_BUILD) -DVELM_TESTS=ON -DVELM_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=halt_on_error=1:exitcode=86 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86 \
		ctest --output-on-failure -j $(JOBS)

# The programs, their manual pages and the reference, under $(DESTDIR)$(PREFIX); and the
# workbench under share/velm/workbench when make web has built it in $(WEB_BUILD).
install: all install-files

# The installed files, listed in the build folder for make uninstall.
install-files:
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX) > $(BUILD)/install.log
	sed -n 's/^-- \(Installing\|Up-to-date\): //p' $(BUILD)/install.log \
		| while IFS= read -r f; do [ -d "$$f" ] || printf '%s\n' "$$f"; done > $(BUILD)/install_manifest.txt
	cat $(BUILD)/install.log

# Exactly the files that the last make install put there, as CMake listed them.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing to uninstall: $(BUILD)/install_manifest.txt is missing (make install writes it)"; exit 1; }
	xargs -d '\n' rm -f -- < $(BUILD)/install_manifest.txt
	rm -f $(BUILD)/install_manifest.txt

# A Debian package, in $(BUILD) (make web package: with the workbench).
# The package's dates are the last commit's, so two builds of one commit give the same bytes.
package: all
	cd $(BUILD) && SOURCE_DATE_EPOCH=$$(git -C $(CURDIR) log -1 --format=%ct 2>/dev/null || echo 0) cpack -G DEB

# Release build, generated inputs (kept in build-bench/bench-data), one table of timings.
bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELM_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)
	bench/run.sh build-bench $(or $(RUNS),5)

# The simulator's loop benchmark alone, without the generated inputs of the rest.
bench-run:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELM_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS) --target velm-run velm-measure
	bench/machine/run.sh build-bench $(or $(RUNS),5)

# velm-lsp: from a change to the diagnostics, on a generated source of 10,000 lines.
bench-lsp:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELM_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS) --target velm-lsp velm-gen velm-lsp-bench
	build-bench/velm-gen normal 10000 > build-bench/lsp-10k.s
	build-bench/velm-lsp-bench build-bench/velm-lsp build-bench/lsp-10k.s $(or $(CHANGES),200)

# velm-test grading 300 submissions of the example assignment, alone.
bench-test:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELM_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS) --target velm-test velm-measure
	bench/grading/run.sh build-bench $(or $(RUNS),5)

# libFuzzer targets under AddressSanitizer and UndefinedBehaviorSanitizer (needs clang).
FUZZ_SECONDS ?= 60
fuzz:
	CXX=clang++ cmake -S . -B build-fuzz -DVELM_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target fuzz_assembler fuzz_operands fuzz_dump fuzz_dis fuzz_list fuzz_run fuzz_lsp fuzz_course
	fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# Coverage of the tests and of the fuzz corpora left by make fuzz, for the developers' eyes.
coverage:
	cmake -S . -B build-coverage -DVELM_COVERAGE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build build-coverage -j $(JOBS)
	tests/coverage.sh build-coverage build-fuzz/fuzz-corpus

# The workbench: the assembler's core in WebAssembly (em++ from Debian's emscripten, in
# $(WASM_BUILD)) and the page, in $(WEB_BUILD): open it with make serve.
WEB_BUILD    ?= build-web
WASM_BUILD   ?= build-web-cmake
# Debian's emscripten finds its JavaScript tools among Debian's Node modules.
EM_NODE_PATH ?= /usr/share/nodejs
PORT         ?= 8000
# make web-test SCREENSHOT=docs/workbench.png also keeps the page's picture there.
SCREENSHOT   ?=

web: web/node_modules/.installed
	NODE_PATH=$(EM_NODE_PATH) emcmake cmake -S . -B $(WASM_BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	NODE_PATH=$(EM_NODE_PATH) cmake --build $(WASM_BUILD) -j $(JOBS) --target velm-wasm velm-ass-node
	node web/build.mjs $(WEB_BUILD) $(WASM_BUILD)

web/node_modules/.installed: web/package.json web/package-lock.json
	cd web && npm ci --no-audit --no-fund
	touch $@

serve: web
	@echo "The workbench: http://localhost:$(PORT)/"
	python3 -m http.server $(PORT) --bind 127.0.0.1 --directory $(WEB_BUILD)

# The page in Debian's Chromium, the wasm core under Node, and the golden cases through it.
# One test file at a time: the page's tests time a browser, which the other files would starve.
web-test: all web
	cd web && VELM_BUILD=$(BUILD) VELM_WEB_BUILD=$(WEB_BUILD) VELM_WASM_BUILD=$(WASM_BUILD) \
		VELM_SCREENSHOT=$(SCREENSHOT) node --test --test-concurrency=1 test/*.test.mjs

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-bench build-fuzz build-coverage $(WEB_BUILD) $(WASM_BUILD)
