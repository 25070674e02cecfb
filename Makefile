# Two commands do all set-up on a fresh machine:
#   make run    builds everything and runs kel on an example script
#   make test   builds everything and runs every test (plain, then under
#               AddressSanitizer and UndefinedBehaviorSanitizer with GCC
#               and again with clang)
JOBS ?= $(shell nproc)
EXAMPLE ?= examples/store_recall.kel
# The benchmark program is compiled with the tests (not run) when its library is there.
BENCH ?= $(if $(wildcard /usr/include/benchmark/benchmark.h),ON,OFF)

.PHONY: all run test test-plain test-sanitize test-clang bench clean

all:
	cmake -S . -B build -DVARK_WERROR=ON
	cmake --build build -j $(JOBS)

run: all
	./build/kel $(EXAMPLE)

test: test-plain test-sanitize test-clang

test-plain:
	cmake -S . -B build -DVARK_WERROR=ON -DVARK_BENCH=$(BENCH)
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B build-sanitize -DVARK_WERROR=ON -DVARK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# clang sees undefined behaviour that GCC lets pass (references to packed
# atom members, for one), and builds optimised so that its checks meet other code.
test-clang:
	cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DVARK_WERROR=ON -DVARK_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-clang -j $(JOBS)
	cd build-clang && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench:
	bench/run

clean:
	rm -rf build build-sanitize build-clang build-bench
