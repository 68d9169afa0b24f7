#!/usr/bin/env bash
# Checks that no include runs up the layers, installs what is needed, builds,
# and runs the tests in three builds:
# - normal: every test, the unit tests and the peer tests against outside
#   programs (sipp, kamailio, openssl, curl...);
# - AddressSanitizer and UndefinedBehaviorSanitizer, memory pool off, built
#   with clang (whose sanitizers compile in half the time of GCC's): every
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
#
# The tests mostly wait (on timers, outside programs, the network), so the
# builds run beside them at the lowest priority (SCHED_IDLE) and take only
# what the tests leave of the processor: the ThreadSanitizer build first,
# then the normal build beside its tests, the sanitizer build beside the
# normal tests (or the ThreadSanitizer ones, when they run longer), and the
# sanitizer tests last. A build never runs beside a build, nor a set of
# tests beside another. Each phase says how long it took; the output of a
# set of tests follows when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
# Runs one phase and says how long it took: CI allows the whole a fixed time.
phase() {
    local TIMEFORMAT="== $1: %0R s, CPU %0U s user + %0S s system"
    shift
    time "$@"
}
start=$SECONDS

phase layers scripts/check-layers.sh
phase install scripts/install-deps.sh --tests
cores=$(nproc)
# The tests wait far more than they compute: six more at a time than there
# are cores. (A test that needs the machine to itself says so in
# tests/CMakeLists.txt.)
test_jobs=$((cores + 6))

# At the lowest priority, where the system has one.
idle=()
if chrt --idle 0 true 2>/dev/null; then
    idle=(chrt --idle 0)
elif command -v nice >/dev/null; then
    idle=(nice -n 19)
fi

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

# Without address randomisation where that is permitted: this
# ThreadSanitizer cannot map its shadow memory on kernels that randomise
# with more than 28 bits.
fixed_addresses=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
    fixed_addresses=(setarch "$(uname -m)" -R)
fi

# The builds run here, one after the other; the sets of tests run in the
# background, one after the other, each once its build is done. Markers in
# build-logs/ tell the one side how far the other has come.
logs=$PWD/build-logs
rm -rf "$logs"
mkdir -p "$logs"

# Waits until the named build is done; fails when a build failed.
wait_for_build() {
    while [ ! -e "$logs/$1.built" ]; do
        [ ! -e "$logs/build.failed" ] || return 1
        sleep 1
    done
}

tsan_tests() {
    # Tests that load or write rows in a forked child may start the row
    # sync thread there while the parent's is still running down.
    local options="suppressions=$PWD/tests/tsan.supp second_deadlock_stack=1 die_after_fork=0"
    TSAN_OPTIONS="$options" phase test-tsan "${fixed_addresses[@]}" ctest --test-dir build-tsan \
        --output-on-failure -j "$test_jobs" -LE peer -R '^(base|store|process|link)_' || return
    local reports=$PWD/build-tsan/sanitizer-reports
    fresh_reports "$reports"
    local status=0
    TSAN_OPTIONS="$options log_path=$reports/tsan" phase test-tsan-peers \
        "${fixed_addresses[@]}" ctest --test-dir build-tsan --output-on-failure \
        -j "$test_jobs" -L peer -R '^process_' || status=$?
    check_reports "$reports" || status=1
    return "$status"
}

normal_tests() {
    phase test ctest --test-dir build-test --output-on-failure -j "$test_jobs"
}

asan_tests() {
    local reports=$PWD/build-asan/sanitizer-reports
    fresh_reports "$reports"
    local status=0
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:log_path=$reports/asan \
        UBSAN_OPTIONS=print_stacktrace=1:log_path=$reports/ubsan \
        phase test-asan ctest --test-dir build-asan --output-on-failure -j "$test_jobs" \
        -E "$load_test" || status=$?
    check_reports "$reports" || status=1
    return "$status"
}

# The sets of tests in the order of their builds; each one's output shows
# when it ends. (They run where errexit does not reach, so each says how it
# ended itself.)
run_tests() {
    local set status
    for set in tsan normal asan; do
        wait_for_build "$set" || return 1
        status=0
        "${set}_tests" >"$logs/$set.txt" 2>&1 || status=$?
        cat "$logs/$set.txt"
        if [ "$status" != 0 ]; then
            touch "$logs/tests.failed"
            echo "== the $set tests failed"
            return "$status"
        fi
    done
}
run_tests &
tests=$!

# Builds one set, at the lowest priority but for the first, beside which
# nothing runs yet; gives up when a build or the tests before failed.
build() {
    local name=$1
    shift
    [ ! -e "$logs/tests.failed" ] || { wait "$tests"; exit 1; }
    if ! "$@"; then
        touch "$logs/build.failed"
        wait "$tests" || true
        exit 1
    fi
    touch "$logs/$name.built"
}

# Debug information is line tables only (-g1): the sanitizers' reports and
# backtraces need no more, and full information made every build a third
# slower.
KORVANE_TARGETS="base_test store_test process_test process_threaded_test link_test \
    process_peer_test" build tsan phase build-tsan scripts/build.sh build-tsan \
    -DCMAKE_BUILD_TYPE=Debug -DKORVANE_WERROR=ON -DKORVANE_TSAN=ON -DCMAKE_CXX_FLAGS=-O1 \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1
build normal phase build-test "${idle[@]}" scripts/build.sh build-test \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_WERROR=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
CC=clang CXX=clang++ build asan phase build-asan "${idle[@]}" scripts/build.sh build-asan \
    -DCMAKE_BUILD_TYPE=Debug -DKORVANE_WERROR=ON -DKORVANE_SANITIZE=ON -DCMAKE_CXX_FLAGS=-O1 \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1

status=0
wait "$tests" || status=$?
echo "== all: $((SECONDS - start)) s"
exit "$status"
