# SPDX-License-Identifier: GPL-3.0-or-later
# All set-up goes through scripts/deps.sh; every target installs what it needs.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
empty :=
space := $(empty) $(empty)
CMAKE_FLAGS ?=

.PHONY: all deps deps-test deps-bench deps-package package package-test configure build run test test-sanitize test-tsan bench bench-sweep bench-hidden-dead bench-peers bench-discovery bench-names bench-ipv6 fuzz format clean

all: build

deps:
	scripts/deps.sh

deps-test:
	scripts/deps.sh --test

deps-bench:
	scripts/deps.sh --bench

deps-package:
	scripts/deps.sh --package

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

# The engine's tests (threads, sockets, hand-overs to the UI thread) under
# ThreadSanitizer; the window's tests are left out. Any report ends the test
# with a failure. Qt is not built with TSan: tests/tsan.supp lists the Qt
# frames whose hand-overs it cannot see.
TSAN_TESTS = tst_uidispatcher tst_backgroundthread tst_probeloop tst_icmpechoprobe tst_ping tst_scancontroller tst_dnsresolver tst_arpprobe \
	tst_neighbourprobe tst_tcpconnectprobe tst_mdnsprobe \
	tst_nodestatusreply tst_nodestatusclient tst_neighbourtable tst_vendorregistry tst_macfiller \
	tst_maclan tst_portlist tst_portprobe tst_portsweep tst_historyrecorder \
	tst_scanarguments tst_korvane_scan tst_scan_files tst_scan_reverse_names tst_scan_targets
# Thread leaks are not reported: a blocking lookup of the single-echo path is
# left to end with the process, by design.
TSAN_OPTIONS_RUN = halt_on_error=1:exitcode=66:second_deadlock_stack=1:die_after_fork=0:report_thread_leaks=0:suppressions=$(CURDIR)/tests/tsan.supp

test-tsan: deps-test
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_TSAN=ON -DKORVANE_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	TSAN_OPTIONS=$(TSAN_OPTIONS_RUN) \
		ctest --test-dir $(TSAN_BUILD) --output-on-failure -R '^($(subst $(space),|,$(strip $(TSAN_TESTS))))$$'

# The Debian package, korvane_<version>_<arch>.deb in $(BUILD).
package: deps-package build
	cmake --build $(BUILD) --target package

# The package installed with apt into a bare Debian root, used, checked and
# purged again (needs root or sudo, and the Debian mirror).
package-test: deps-package build
	scripts/package-test.sh $(BUILD)

bench: deps-bench build
	bench/run.sh $(BUILD)

bench-sweep: deps-bench build
	bench/sweep.sh $(BUILD)

# Bytes per hidden dead address of a large silent block, and how soon it stops.
bench-hidden-dead: deps-bench build
	bench/scan/hidden-dead-memory.sh $(BUILD)

# korvane-scan beside fping, nmap and nbtscan on the same addresses.
bench-peers: deps-bench build
	bench/peers.sh $(BUILD)

# Host discovery beside arp-scan and nbtscan, and with TCP against echo alone.
bench-discovery: deps-bench build
	bench/discovery/discovery.sh $(BUILD)

# What multicast DNS names and services add to a scan, and nbtscan beside it.
bench-names: deps-bench build
	bench/names/names.sh $(BUILD)

# The ping sweep of a local IPv6 /112 beside fping, and of every node of a link.
bench-ipv6: deps-bench build
	bench/ipv6/ipv6.sh $(BUILD)

fuzz: deps-test
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON -DKORVANE_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_node_status
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_port_list
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_profile_file
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_neighbour_table
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_history_settings
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_arp_packet
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_dns_message
	fuzz/run.sh $(FUZZ_BUILD)

format:
	find src tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
