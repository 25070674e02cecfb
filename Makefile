# Two commands do all set-up on a fresh machine:
#   make run    builds everything and runs kel on an example script
#   make test   builds everything and runs every test (plain, then under
#               AddressSanitizer and UndefinedBehaviorSanitizer)
JOBS ?= $(shell nproc)
EXAMPLE ?= examples/store_recall.kel
# The benchmark program is compiled with the tests (not run) when its library is there.
BENCH ?= $(if $(wildcard /usr/include/benchmark/benchmark.h),ON,OFF)

.PHONY: all run test test-plain test-sanitize bench clean

all:
	cmake -S . -B build -DVARK_WERROR=ON
	cmake --build build -j $(JOBS)

run: all
	./build/kel $(EXAMPLE)

test: test-plain test-sanitize

test-plain:
	cmake -S . -B build -DVARK_WERROR=ON -DVARK_BENCH=$(BENCH)
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B build-sanitize -DVARK_WERROR=ON -DVARK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench:
	bench/run

clean:
	rm -rf build build-sanitize build-bench
