#!/usr/bin/env bash
# Checks that no include runs up the layers, installs what is needed, builds,
# and runs the tests in three builds:
# - normal: every test, the unit tests and the peer tests against outside
#   programs (sipp, kamailio, openssl, curl...);
# - AddressSanitizer and UndefinedBehaviorSanitizer, memory pool off: every
#   test again, with the daemon and korvane-sipd that the peer tests start
#   built the same way, but for the load test of the call ports;
# - ThreadSanitizer, pool off: the unit tests of the threaded folders (base/,
#   store/, link/, and process/, whose threaded test starts the daemon's
#   threads and answers SIP through both halves), then the peer tests of
#   process/, which run the whole daemon against sipp, curl and the others.
#   The peer tests of sip/ (korvane-sipd) are left out for time: the threaded
#   test and the daemon's peer tests run the same server half.
# The peer tests do not look at how the programs they start end (killed, or
# stopped by a signal), so under the sanitizers every report goes to a file
# and a report there fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
# Runs one phase and says how long it took: CI allows the whole a fixed time.
phase() {
    local TIMEFORMAT="== $1: %0R s, CPU %0U s user + %0S s system"
    shift
    time "$@"
}

phase layers scripts/check-layers.sh
phase install scripts/install-deps.sh --tests
jobs=$(nproc)
# As many tests at once as there are cores: the peer tests' timers and
# captures need their processes to keep pace.
test_jobs=$jobs

# 600 callers at 200 a second, who each hold a call port until their 401 is
# acknowledged, need korvane-sipd to keep pace with them; slowed down by a
# sanitizer it does not, and the 513th caller finds no port. Left out of the
# sanitizer runs.
load_test='^sip_callport_call_dispatch_peer$'

# An empty folder for the reports of one run.
fresh_reports() {
    rm -rf "$1"
    mkdir -p "$1"
}

# Fails, showing them, when the folder holds reports.
check_reports() {
    if grep -qsE 'ERROR: (Address|Leak)Sanitizer|runtime error|WARNING: ThreadSanitizer' "$1"/*; then
        cat "$1"/*
        return 1
    fi
}

# Debug information is line tables only (-g1): the sanitizers' reports and
# backtraces need no more, and full information made every build a third
# slower.
phase build-test scripts/build.sh build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_WERROR=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
phase test ctest --test-dir build-test --output-on-failure -j "$test_jobs"

phase build-asan scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_WERROR=ON -DKORVANE_SANITIZE=ON \
    -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
reports=$PWD/build-asan/sanitizer-reports
fresh_reports "$reports"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:log_path=$reports/asan
export UBSAN_OPTIONS=print_stacktrace=1:log_path=$reports/ubsan
status=0
phase test-asan ctest --test-dir build-asan --output-on-failure -j "$test_jobs" -E "$load_test" ||
    status=$?
check_reports "$reports" || status=1
[ "$status" = 0 ] || exit "$status"

KORVANE_TARGETS="base_test store_test process_test process_threaded_test link_test \
    process_peer_test" \
    phase build-tsan scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_WERROR=ON -DKORVANE_TSAN=ON \
    -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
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
phase test-tsan "${fixed_addresses[@]}" ctest --test-dir build-tsan --output-on-failure \
    -j "$test_jobs" -LE peer -R '^(base|store|process|link)_'
reports=$PWD/build-tsan/sanitizer-reports
fresh_reports "$reports"
export TSAN_OPTIONS="$TSAN_OPTIONS log_path=$reports/tsan"
status=0
phase test-tsan-peers "${fixed_addresses[@]}" ctest --test-dir build-tsan --output-on-failure \
    -j "$test_jobs" -L peer -R '^process_' || status=$?
check_reports "$reports" || status=1
exit "$status"
