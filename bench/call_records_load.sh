#!/usr/bin/env bash
# Call records of the running daemon until they are durable on disk, under
# calls at a rising rate, beside a bare writer. The daemon (korvane, both
# halves) gets the domain example.com, the caller 201 and one registered
# sipp phone per caller process (301, 302, ...), and every leg record goes
# to a CSV file, a TCP line (socat) and a JSON post (a Python HTTP server)
# on loopback. Each load keeps USERS_LIST calls in flight per caller in
# turn (rising); "records/s" is the CSV lines that reached the disk over
# the time from the load's start until the file stopped growing (the
# record writer thread appends a batch and fdatasyncs it, off the control
# thread), "calls/s" sipp's rate, "batch" the lines per fdatasync, and
# "writer us" the record writer thread's CPU time per line. "bare" appends
# the same lines with one write(2) and one fdatasync per batch of that
# size from a C program: its records/s is what the disk allows at that
# batch size, the daemon's is bounded by the calls offered. In the last
# load of each round strace -f (openat, write, fsync, fdatasync) names the
# threads that touched the CSV file: only "records" may.
#   bench/call_records_load.sh [build folder] [seconds] [callers]
# Defaults: build 8 4. ROUNDS (3) repeats the loads on a daemon started
# afresh; USERS_LIST ("2 5 10") the calls in flight per caller; TRACE=0
# leaves strace out (the batch column then reads 1). Needs
# sip-tester, socat, strace, gcc and the korvane target.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-8}"
processes="${3:-4}"
rounds="${ROUNDS:-3}"
users_list="${USERS_LIST:-2 5 10}"
users=2
# shellcheck source=bench/sip_load_common.sh
source bench/sip_load_common.sh

load_begin korvane
command -v strace >/dev/null || { echo "needs strace" >&2; exit 1; }
command -v socat >/dev/null || { echo "needs socat" >&2; exit 1; }
write_phone_scenario
write_phone_call_scenario records
sipp_args() { printf '%s\n' -s "$((300 + $1))" -aa; }

# The receivers of the lines and the posts.
read -r line_port http_port < <(free_ports tcp tcp)
socat -u "TCP-LISTEN:$line_port,bind=127.0.0.1,reuseaddr,fork" OPEN:/dev/null &
pids+=($!)
python3 - "$http_port" <<'PY' &
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
class Sink(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Sink).serve_forever()
PY
pids+=($!)

# The bare writer: the lines of a file appended to another in batches of
# N lines, one write(2) and one fdatasync each; prints lines per second.
cat >"$work/bare.c" <<'C'
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char** argv) {
    FILE* in = fopen(argv[1], "rb");
    int batch = atoi(argv[3]), fd = open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0600);
    char* lines[200000];
    size_t n = 0, size = 0;
    char* line = NULL;
    while (n < 200000 && getline(&line, &size, in) > 0) lines[n++] = strdup(line);
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    char* buffer = malloc(1 << 24);
    for (size_t i = 0; i < n;) {
        size_t used = 0;
        for (int k = 0; k < batch && i < n; k++, i++) {
            size_t l = strlen(lines[i]);
            memcpy(buffer + used, lines[i], l);
            used += l;
        }
        if (write(fd, buffer, used) != (ssize_t)used || fdatasync(fd) != 0) return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &b);
    printf("%.0f\n", n / ((b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9));
    return 0;
}
C
gcc -O2 -o "$work/bare" "$work/bare.c"

lines_of() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }
# Waits until the file stops growing; its time of the last growth.
settled() {
    local last now size before=-1
    last=$(date +%s.%N)
    for _ in $(seq 200); do
        size=$(stat -c %s "$1" 2>/dev/null || echo 0)
        now=$(date +%s.%N)
        if [ "$size" = "$before" ]; then echo "$last"; return; fi
        before=$size
        last=$now
        sleep 0.25
    done
    echo "$last"
}
records_us() { us_of "$(thread_us "$server_pid")" records; }

echo "korvane on core $server_cpu, sipp on $other_cpus; $processes callers, in flight per caller: $users_list; ${seconds}s a load, $rounds rounds"
row() { printf '%-6s %8s %10s %8s %7s %10s %10s %s\n' "$@"; }
row round in-flight calls/s records/s batch "writer us" "bare r/s" "csv file calls by thread"
declare -A daemon_rates=() bare_rates=()
for r in $(seq "$rounds"); do
    make_korvane_folder "$work/pbx" "${phone_call_settings[@]}" \
        "soap_cdr_adr=${CDR_ADR-file:calls.csv cdr:127.0.0.1:$line_port json://127.0.0.1:$http_port/cdr}" \
        < <(phone_extensions "$processes")
    start_korvane "$work/pbx" "$server_cpu"
    start_phones "$processes" "$other_cpus"
    csv="$work/pbx/calls.csv"
    for users in $users_list; do
        : >"$work/strace.txt"
        tracing=""
        if [ "${TRACE:-1}" = 1 ]; then
            strace -f -qq -y --seccomp-bpf -e trace=openat,write,fsync,fdatasync -p "$server_pid" \
                -o "$work/strace.txt" 2>/dev/null &
            tracing=$!
            sleep 0.5
        fi
        before=$(lines_of "$csv")
        writer_before=$(records_us)
        start=$(date +%s.%N)
        read -r rate failed _ total < <(drive records "$port" "$other_cpus" 1)
        done_at=$(settled "$csv")
        after=$(lines_of "$csv")
        writer_after=$(records_us)
        if [ -n "$tracing" ]; then
            kill "$tracing" 2>/dev/null || true
            wait "$tracing" 2>/dev/null || true
        fi
        if true; then
            by_thread=$({ grep 'calls.csv' "$work/strace.txt" || true; } | awk '{ print $1 }' | sort | uniq -c |
                while read -r n tid; do
                    printf '%s:%s ' "$(cat "/proc/$server_pid/task/$tid/comm" 2>/dev/null || echo "$tid")" "$n"
                done)
            syncs=$(grep -c 'fdatasync(.*calls.csv' "$work/strace.txt" || true)
        fi
        records=$((after - before))
        drate=$(awk -v n="$records" -v s="$start" -v e="$done_at" 'BEGIN { printf "%.0f", (e > s) ? n / (e - s) : 0 }')
        wus=$(awk -v a="$writer_after" -v b="$writer_before" -v n="$records" 'BEGIN { printf "%.1f", n ? (a - b) / n : 0 }')
        batch=1
        [ "${syncs:-0}" -gt 0 ] && batch=$(( (records + syncs - 1) / syncs ))
        if [ -f "$csv" ]; then tail -n +2 "$csv" | tail -n "$records" >"$work/lines.csv"; else : >"$work/lines.csv"; fi
        rm -f "$work/bare.csv"
        brate=$("$work/bare" "$work/lines.csv" "$work/bare.csv" "$batch")
        row "$r" "$users" "$(rate_cell "$rate" "$failed" "$total")" "$drate" "$batch" "$wus" "$brate" "$by_thread"
        round_ok "$failed" "$total" || show_sipp_errors "in flight $users"
        if round_ok "$failed" "$total"; then
            daemon_rates[$users]="${daemon_rates[$users]:-} $drate"
            bare_rates[$users]="${bare_rates[$users]:-} $brate"
        fi
    done
    stop_server
done
for users in $users_list; do
    read -r dmin dmed < <(min_median "${daemon_rates[$users]:-}")
    read -r bmin bmed < <(min_median "${bare_rates[$users]:-}")
    echo "in flight $users: durable records/s min $dmin median $dmed; bare writer at the same batch min $bmin median $bmed"
done
