# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # set here for the script, set by it for these
# Shell functions shared by the SIP load scripts (bench/sip_load.sh,
# bench/call_load.sh, bench/register_load.sh, bench/call_attempts.sh,
# bench/attendant_call_load.sh), sourced by them from the checkout's root
# with set -euo pipefail in force. The scripts of korvane-sipd set build,
# seconds, processes and users before they call load_begin, and define:
#   sipp_args N         the extra sipp arguments of the N-th sipp process
#                       (1 for the single call that checks a server), one a
#                       line;
#   write_kamailio_config PORT
#                       writes $work/kamailio/kamailio.cfg listening on
#                       127.0.0.1:PORT.
# Scenarios are files $work/NAME.xml.

# Checks the tools, makes the scratch folder $work and the folder of
# kamailio's files, and removes them and every process of pids at the end.
load_begin() {
    cores=$(nproc)
    server_cpu="${SERVER_CPU:-$((cores - 1))}"
    sipd="$build/tests/korvane-sipd"
    [ -x "$sipd" ] || { echo "missing $sipd (build the korvane-sipd target first)" >&2; exit 1; }
    if ! command -v sipp >/dev/null || ! command -v kamailio >/dev/null; then
        echo "needs sipp and kamailio (scripts/install-deps.sh --tests)" >&2
        exit 1
    fi
    [ "$cores" -ge 2 ] || { echo "needs at least two cores" >&2; exit 1; }
    other_cpus=$(seq 0 $((cores - 1)) | grep -vx "$server_cpu" | paste -sd, -)
    work=$(mktemp -d /tmp/korvane-sip-load-XXXXXX)
    chmod 755 "$work"
    pids=()
    trap load_cleanup EXIT
    # kamailio's files live in the scratch folder; as root it drops to
    # nobody once its socket is bound.
    mkdir -p "$work/kamailio"
    kamailio_user=()
    if [ "$(id -u)" = 0 ]; then
        chown nobody "$work/kamailio"
        kamailio_user=(-u nobody -g nogroup)
    fi
}
load_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    exec 9>&-
    wait 2>/dev/null || true
    rm -rf "$work"
}

# That many distinct free UDP ports on the loopback address, on one line.
free_udp_ports() {
    python3 -c 'import socket, sys
sockets = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(int(sys.argv[1]))]
for s in sockets: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in sockets))' "$1"
}

# The command prefix that pins to the cores ("" for any), as the array pinning.
pin_to() {
    pinning=()
    if [ -n "$1" ]; then pinning=(taskset -c "$1"); fi
}

# korvane-sipd on a free port with the rules file, on the given cores ("" for
# any), quiet, its standard input held open; further arguments are its own.
# Sets server_pid and port.
server_pid="" port=""
start_korvane_sipd() {
    local rules=$1 cpus=$2
    shift 2
    pin_to "$cpus"
    port=$(free_udp_ports 1)
    rm -f "$work/sipd.in"
    mkfifo "$work/sipd.in"
    "${pinning[@]}" "$sipd" --quiet --rules "$rules" \
        --set "ip_sip_udp_port=127.0.0.1:$port" --set ip_sip_tcp_port= --set ip_sip_tls_port= "$@" \
        <"$work/sipd.in" >"$work/sipd.out" 2>&1 &
    server_pid=$!
    pids+=("$server_pid")
    exec 9>"$work/sipd.in"  # holds its standard input open
    for _ in $(seq 200); do grep -q '^READY' "$work/sipd.out" && return 0; sleep 0.05; done
    echo "korvane-sipd did not start:" >&2
    cat "$work/sipd.out" >&2
    exit 1
}

# The start of a kamailio configuration: one UDP receiver on 127.0.0.1:PORT,
# UDP only, no DNS, no logs; the modules and the routes follow.
kamailio_config_head() {
    cat <<CFG
#!KAMAILIO
debug=-1
log_stderror=yes
children=1
auto_aliases=no
dns=no
rev_dns=no
disable_tcp=yes
disable_sctp=yes
listen=udp:127.0.0.1:$1
mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
CFG
}

# kamailio on a free port with the configuration of write_kamailio_config, on
# the given cores ("" for any), once one call of the scenario succeeds
# through it; kamailio_options are further options of its command line.
# Sets server_pid and port.
kamailio_options=()
start_kamailio() {
    local cpus=$1 scenario=$2
    pin_to "$cpus"
    port=$(free_udp_ports 1)
    write_kamailio_config "$port"
    rm -f "$work/kamailio/kamailio.pid"
    "${pinning[@]}" kamailio -f "$work/kamailio/kamailio.cfg" -DD -E -m 256 -M 16 \
        "${kamailio_user[@]}" -P "$work/kamailio/kamailio.pid" -Y "$work/kamailio" \
        "${kamailio_options[@]}" >"$work/kamailio/log" 2>&1 &
    server_pid=$!
    pids+=("$server_pid")
    for _ in $(seq 100); do answers "$scenario" "$port" && return 0; sleep 0.1; done
    echo "kamailio did not start:" >&2
    cat "$work/kamailio/log" >&2
    exit 1
}
stop_server() {
    exec 9>&-
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
}

# The server's processes: korvane-sipd, or kamailio's main one and its children.
server_pids() {
    echo "$server_pid"
    ps -o pid= --ppid "$server_pid" | tr -d ' '
}
# CPU time of processes, all their threads, in clock ticks.
cpu_ticks() {
    local total=0 pid
    for pid in "$@"; do
        total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)))
    done
    echo "$total"
}
# Context switches of processes, all their threads, voluntary or not.
context_switches() {
    local pid
    for pid in "$@"; do cat /proc/"$pid"/task/*/status 2>/dev/null; done |
        awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}
# CPU time of the threads of a process by name, in clock ticks: one line
# "name ticks" per thread name (threads of one name added up). The name
# ends at the last ")" of the stat line, as it may hold blanks and brackets.
thread_ticks() {
    local task line name rest fields
    for task in /proc/"$1"/task/*; do
        line=$(cat "$task/stat" 2>/dev/null) || continue
        name=${line#*(}
        name=${name%)*}
        rest=${line##*) }
        read -r -a fields <<<"$rest"
        # After the name, utime and stime are the 12th and 13th fields.
        echo "$name $((fields[11] + fields[12]))"
    done | awk '{ t[$1] += $2 } END { for (n in t) print n, t[n] }'
}
# CPU time of the threads of a process by name, in microseconds: one line
# "name microseconds" per name (threads of one name added up), from sched's
# sum_exec_runtime when the kernel has it, else from stat's clock ticks.
thread_us() {
    local task name
    for task in /proc/"$1"/task/*; do
        name=$(cat "$task/comm" 2>/dev/null) || continue
        if [ -r "$task/sched" ]; then
            # A thread that ended meanwhile counts no more.
            awk -v n="$name" '/^se.sum_exec_runtime/ { printf "%s %.0f\n", n, $3 * 1000 }' \
                "$task/sched" 2>/dev/null || true
        else
            # After the name, utime and stime are the 12th and 13th fields.
            awk -v n="$name" -v hz="$(getconf CLK_TCK)" '{
                sub(/^.*\) /, ""); printf "%s %.0f\n", n, ($12 + $13) * 1e6 / hz }' \
                "$task/stat" 2>/dev/null || true
        fi
    done | awk '{ t[$1] += $2 } END { for (n in t) print n, t[n] }'
}
# The value of a name in "name value" lines (0 when it is missing).
us_of() { awk -v n="$2" '$1 == n { print $2; found = 1 } END { if (!found) print 0 }' <<<"$1"; }
# Datagrams the kernel dropped at the UDP socket bound to 127.0.0.1:port.
socket_drops() {
    awk -v a="$(printf '0100007F:%04X' "$1")" '$2 == a { print $NF; found = 1 } END { if (!found) print 0 }' /proc/net/udp
}
# Proportional memory of processes (shared pages split among them), in kB.
memory_kb() {
    local pid
    for pid in "$@"; do cat "/proc/$pid/smaps_rollup" 2>/dev/null; done |
        awk '/^Pss:/ { kb += $2 } END { print kb + 0 }'
}
# The same in MB.
memory_mb() {
    awk -v kb="$(memory_kb "$@")" 'BEGIN { printf "%.0f\n", kb / 1024 }'
}
# The smaller of two non-negative decimals, 0 meaning none yet.
least() {
    awk -v a="$1" -v b="$2" 'BEGIN { print (a == 0 || b + 0 < a + 0) ? b : a }'
}

# Whether one call of the scenario succeeds against the port.
answers() {
    local extra
    mapfile -t extra < <(sipp_args 1)
    timeout 10 sipp -sf "$work/$1.xml" "${extra[@]}" -m 1 -nostdin -recv_timeout 2000 \
        -i 127.0.0.1 -p "$(free_udp_ports 1)" "127.0.0.1:$2" >/dev/null 2>&1
}

# Runs the sipp processes of a scenario against a port, on the given cores
# ("" for any), counting requests_per_call requests a call; prints
# "requests/s failed retransmissions requests": the rate over the window in
# which every sipp was past its first second and still sending.
drive() {
    local scenario=$1 port=$2 cpus=$3 per_call=$4 i
    local runs=() local_ports extra
    read -r -a local_ports < <(free_udp_ports "$processes")
    rm -f "$work"/stat*.csv
    for i in $(seq "$processes"); do
        mapfile -t extra < <(sipp_args "$i")
        local command=(sipp -sf "$work/$scenario.xml" "${extra[@]}" -users "$users"
            -buff_size 4194304 -timeout "${seconds}s" -nostdin -trace_stat -stf "$work/stat$i.csv"
            -fd 1 -i 127.0.0.1 -p "${local_ports[$((i - 1))]}" "127.0.0.1:$port")
        if [ -n "$cpus" ]; then command=(taskset -c "$cpus" "${command[@]}"); fi
        timeout $((seconds + 30)) "${command[@]}" >/dev/null 2>&1 &
        runs+=($!)
    done
    for i in "${runs[@]}"; do wait "$i" || true; done
    python3 - "$per_call" "$seconds" "$work"/stat*.csv <<'PY'
import sys
per_call, seconds = int(sys.argv[1]), float(sys.argv[2])
series, failed, retrans, successful = [], 0, 0, 0
for path in sys.argv[3:]:
    lines = open(path).read().split("\n")
    names = lines[0].split(";")
    rows = [dict(zip(names, l.split(";"))) for l in lines[1:] if l.count(";") > 10]
    epoch = lambda text: float(text.split("\t")[-1])  # "date<TAB>time<TAB>epoch"
    start = epoch(rows[0]["StartTime"])
    series.append((start, [(epoch(r["CurrentTime"]), int(r["SuccessfulCall(C)"])) for r in rows]))
    failed += int(rows[-1]["FailedCall(C)"])
    retrans += int(rows[-1]["Retransmissions(C)"])
    successful += int(rows[-1]["SuccessfulCall(C)"])
def at(points, t):  # calls completed by time t, linear between the dumps
    for (t0, c0), (t1, c1) in zip(points, points[1:]):
        if t0 <= t <= t1:
            return c0 + (c1 - c0) * (t - t0) / (t1 - t0) if t1 > t0 else c1
    return points[-1][1] if t > points[-1][0] else points[0][1]
first = max(start for start, _ in series) + 1
last = min(start for start, _ in series) + seconds
rate = sum(at(p, last) - at(p, first) for _, p in series) / (last - first) if last > first else 0
print("%.0f %d %d %d" % (rate * per_call, failed, retrans, successful * per_call))
PY
}
