# All set-up goes through scripts/deps.sh; every target installs what it needs.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps deps-test deps-bench configure build run test test-sanitize bench bench-sweep fuzz format clean

all: build

deps:
	scripts/deps.sh

deps-test:
	scripts/deps.sh --test

deps-bench:
	scripts/deps.sh --bench

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/app/korvane

test: deps-test build
	ctest --test-dir $(BUILD) --output-on-failure

test-sanitize: deps-test
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure

bench: deps-bench build
	bench/run.sh $(BUILD)

bench-sweep: deps-bench build
	bench/sweep.sh $(BUILD)

fuzz: deps-test
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON -DKORVANE_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_node_status
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_port_list
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_profile_file
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_neighbour_table
	fuzz/run.sh $(FUZZ_BUILD)

format:
	find src tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
