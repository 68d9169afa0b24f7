#!/usr/bin/env bash
# Full TLS 1.2 handshakes against the engine (tls_bench_server) beside
# openssl s_server with the same certificate and key, in the same run:
# openssl s_time -new drives each server in turn, and the server's own CPU
# time (user + system, from /proc) is divided by the handshakes it made.
# Two keys: ECDSA P-256 (ECDHE-ECDSA-AES128-GCM-SHA256) and RSA-2048
# (ECDHE-RSA-AES128-GCM-SHA256).
#   bench/tls_handshakes.sh [build folder] [seconds per run] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-5}"
rounds="${3:-3}"
server_binary="$build/bench/tls_bench_server"
[ -x "$server_binary" ] || { echo "missing $server_binary (build the benchmarks first)" >&2; exit 1; }

work=$(mktemp -d /tmp/korvane-tls-handshakes-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    exec 9>&- 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj /CN=bench.example.com -keyout "$work/ec.key" -out "$work/ec.pem" -days 2 2>/dev/null
openssl genrsa -traditional -out "$work/rsa.key" 2048 2>/dev/null
openssl req -x509 -new -key "$work/rsa.key" -subj /CN=bench.example.com \
    -out "$work/rsa.pem" -days 2 2>/dev/null

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_port() {
    for _ in $(seq 200); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "port $1 did not open" >&2
    exit 1
}

# CPU time of a process in clock ticks.
cpu_ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# Runs s_time against a port; prints "handshakes ticks" for the server pid.
measure() {
    local port=$1 pid=$2 cipher=$3 before after out count
    before=$(cpu_ticks "$pid")
    out=$(openssl s_time -connect "127.0.0.1:$port" -new -tls1_2 -cipher "$cipher" \
        -time "$seconds" 2>&1)
    after=$(cpu_ticks "$pid")
    count=$(printf '%s\n' "$out" | sed -n 's/^\([0-9]*\) connections in [0-9.]*s;.*/\1/p' | head -1)
    [ -n "$count" ] || { echo "s_time gave no result: $out" >&2; exit 1; }
    echo "$count $((after - before))"
}

ticks_per_second=$(getconf CLK_TCK)
printf '%-6s %-8s %12s %14s %10s\n' key server handshakes/s "CPU ms/hs" ratio

for key in ec rsa; do
    if [ "$key" = ec ]; then cipher=ECDHE-ECDSA-AES128-GCM-SHA256; else cipher=ECDHE-RSA-AES128-GCM-SHA256; fi
    ours_port=$(free_port)
    "$server_binary" "$ours_port" "$work/$key.pem" "$work/$key.key" >/dev/null &
    ours_pid=$!
    pids+=("$ours_pid")
    theirs_port=$(free_port)
    rm -f "$work/in"
    mkfifo "$work/in"
    openssl s_server -accept "$theirs_port" -cert "$work/$key.pem" -key "$work/$key.key" \
        -quiet <"$work/in" >/dev/null 2>&1 &
    theirs_pid=$!
    pids+=("$theirs_pid")
    exec 9>"$work/in"  # keeps s_server's input open
    wait_port "$ours_port"
    wait_port "$theirs_port"

    ours_count=0 ours_ticks=0 theirs_count=0 theirs_ticks=0 ours_time=0 theirs_time=0
    for _ in $(seq "$rounds"); do
        start=$(date +%s%N)
        read -r n t < <(measure "$ours_port" "$ours_pid" "$cipher")
        ours_time=$((ours_time + $(date +%s%N) - start))
        ours_count=$((ours_count + n)) ours_ticks=$((ours_ticks + t))
        start=$(date +%s%N)
        read -r n t < <(measure "$theirs_port" "$theirs_pid" "$cipher")
        theirs_time=$((theirs_time + $(date +%s%N) - start))
        theirs_count=$((theirs_count + n)) theirs_ticks=$((theirs_ticks + t))
    done
    kill "$ours_pid" "$theirs_pid" 2>/dev/null || true
    exec 9>&-

    awk -v key="$key" -v oc="$ours_count" -v ot="$ours_ticks" -v ow="$ours_time" \
        -v tc="$theirs_count" -v tt="$theirs_ticks" -v tw="$theirs_time" -v hz="$ticks_per_second" '
    BEGIN {
        ours = ot * 1000 / hz / oc
        theirs = tt * 1000 / hz / tc
        printf "%-6s %-8s %12.1f %14.3f %10s\n", key, "engine", oc / (ow / 1e9), ours, ""
        printf "%-6s %-8s %12.1f %14.3f %10.2f\n", key, "openssl", tc / (tw / 1e9), theirs, ours / theirs
    }'
done
