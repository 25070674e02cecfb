# Two commands do all set-up on a fresh machine (tools/setup.sh installs
# what is missing, or says the command that does):
#   make run    builds kel and the module and runs kel on an example script
#   make test   builds everything and runs every test (plain, then under
#               AddressSanitizer and UndefinedBehaviorSanitizer with GCC
#               and again with clang); its last line names each part that
#               could not run here, and why
#   make pd     builds the Pd external build-release/pd/vark.pd_linux, as a
#               release is (when Pd's m_pd.h is installed: puredata-dev)
#   make fuzz   runs each fuzz target for FUZZ_SECONDS (README: Fuzzing)
#   make bench-pd  times the Pd external inside Pd beside Pd's own objects
#   make deken  builds the Pd external in release mode and packs it as a
#               .dek archive for Pd's package manager, in build-release/
JOBS ?= $(shell nproc)
EXAMPLE ?= examples/store_recall.kel
# The benchmark program is compiled with the tests (not run) when its library is there.
BENCH ?= $(if $(wildcard /usr/include/benchmark/benchmark.h),ON,OFF)

.PHONY: all run test test-plain test-sanitize test-clang test-clang-run fuzz bench bench-pd clean pd

all:
	cmake -S . -B build -DVARK_WERROR=ON
	cmake --build build -j $(JOBS)

run:
	tools/setup.sh run
	cmake -S . -B build -DVARK_WERROR=ON
	cmake --build build -j $(JOBS) --target kel vark
	./build/kel $(EXAMPLE)

test:
	tools/setup.sh test
	$(MAKE) --no-print-directory test-plain test-sanitize test-clang
	@tools/test_summary.sh build build-sanitize build-clang

test-plain:
	cmake -S . -B build -DVARK_WERROR=ON -DVARK_BENCH=$(BENCH)
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B build-sanitize -DVARK_WERROR=ON -DVARK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# clang sees undefined behaviour that GCC lets pass (references to packed
# atom members, for one), and builds optimised so that its checks meet other
# code. The same build holds the fuzz targets; its tests run each briefly.
CLANG_CONFIGURE = cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DVARK_WERROR=ON \
	-DVARK_SANITIZE=ON -DVARK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Without clang, or without its sanitizer and fuzzer runtimes, the part is
# skipped and build-clang/skipped-parts.txt says so.
test-clang:
	@mkdir -p build-clang; rm -rf build-clang/Testing
	@if ! command -v clang++ >/dev/null; then \
	  echo "the clang build, its sanitizer checks and the fuzz runs (no clang++: apt-get install clang)" \
	    >build-clang/skipped-parts.txt; echo "test-clang: skipped, no clang++"; \
	elif ! tools/clang_works.sh; then \
	  echo "the clang build, its sanitizer checks and the fuzz runs (clang++ links no sanitizer or fuzzer runtime: tools/setup.sh test)" \
	    >build-clang/skipped-parts.txt; echo "test-clang: skipped, clang++ has no sanitizer runtime"; \
	else \
	  $(MAKE) --no-print-directory test-clang-run; \
	fi

test-clang-run:
	$(CLANG_CONFIGURE)
	cmake --build build-clang -j $(JOBS)
	cd build-clang && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Fuzzes each target for FUZZ_SECONDS (one after the other). New inputs
# are kept in build-clang/fuzz/found/TARGET for the next run; a failing
# input is written to build-clang/fuzz/crash/ and stops the run.
FUZZ_SECONDS ?= 300
FUZZ_TARGETS ?= $(notdir $(wildcard fuzz/corpus/*))

fuzz:
	$(CLANG_CONFIGURE)
	cmake --build build-clang -j $(JOBS)
	@for t in $(FUZZ_TARGETS); do \
	  echo "== $$t for $(FUZZ_SECONDS) s"; \
	  dict=; [ -f fuzz/$$t.dict ] && dict=-dict=fuzz/$$t.dict; \
	  UBSAN_OPTIONS=print_stacktrace=1 ./build-clang/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) \
	    -max_len=4096 -timeout=20 -print_final_stats=1 -create_missing_dirs=1 $$dict \
	    -artifact_prefix=build-clang/fuzz/crash/$$t- build-clang/fuzz/found/$$t fuzz/corpus/$$t \
	    || exit 1; \
	done

bench:
	bench/run

# The same operations inside Pd, on the external and on Pd's own objects.
bench-pd: pd
	cmake --build build-release -j $(JOBS) --target vark_inprocess
	python3 bench/pd.py build-release/pd build-release/bench/inprocess/vark_inprocess

# Built as a release is (optimised, no debug checks), with what an install
# of the same folder puts beside it.
pd:
	cmake -S . -B build-release -DVARK_WERROR=ON -DCMAKE_BUILD_TYPE=Release
	@if grep -q '^PD_INCLUDE_DIR:PATH=.*-NOTFOUND' build-release/CMakeCache.txt; then \
	  echo "make pd: skipped, m_pd.h not found (install puredata-dev)"; \
	else \
	  cmake --build build-release -j $(JOBS) --target vark_pd kel kelhost vark && \
	  echo "built build-release/pd/vark.pd_linux"; \
	fi

deken:
	cmake -S . -B build-release -DVARK_WERROR=ON -DCMAKE_BUILD_TYPE=Release
	@if grep -q '^PD_INCLUDE_DIR:PATH=.*-NOTFOUND' build-release/CMakeCache.txt; then \
	  echo "make deken: m_pd.h not found (install puredata-dev)"; exit 1; \
	fi
	cmake --build build-release -j $(JOBS) --target deken

clean:
	rm -rf build build-sanitize build-clang build-bench build-release
