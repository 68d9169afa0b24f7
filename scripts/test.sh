#!/usr/bin/env bash
# Checks that no include runs up the layers, installs what is needed, builds,
# and runs every test: the unit and protocol tests on the normal build, then
# the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer with
# the memory pool turned off, then the tests of the threaded folders (base/,
# store/, link/ and process/, whose threaded test starts the daemon's threads
# and answers SIP through both halves) under ThreadSanitizer, again with the
# pool off.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/check-layers.sh
scripts/install-deps.sh --tests
jobs=$(nproc)

scripts/build.sh build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_WERROR=ON
(cd build-test && ctest --output-on-failure -j "$jobs")

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_WERROR=ON -DKORVANE_SANITIZE=ON \
    -DCMAKE_CXX_FLAGS=-O1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1
(cd build-asan && ctest --output-on-failure -j "$jobs" -LE peer)

KORVANE_TARGETS="base_test store_test process_test process_threaded_test link_test" \
    scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_WERROR=ON -DKORVANE_TSAN=ON -DCMAKE_CXX_FLAGS=-O1
# Tests that load or write rows in a forked child may start the row sync
# thread there while the parent's is still running down.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp second_deadlock_stack=1 die_after_fork=0"
# Without address randomisation where that is permitted: this
# ThreadSanitizer cannot map its shadow memory on kernels that randomise
# with more than 28 bits.
fixed_addresses=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
    fixed_addresses=(setarch "$(uname -m)" -R)
fi
(cd build-tsan && "${fixed_addresses[@]}" \
    ctest --output-on-failure -j "$jobs" -LE peer -R '^(base|store|process|link)_')
