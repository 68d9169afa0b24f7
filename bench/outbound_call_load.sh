#!/usr/bin/env bash
# Calls per second to an outside number and the CPU time per call, through
# a dial plan of 1 entry and of 1,000 entries, for the daemon (korvane, both
# halves) and, in the same run, for kamailio doing the same translation:
#   korvane   the caller 201 dials 90301234; routing hands the number to the
#             trunk call handler, the domain's dial plan picks the trunk
#             (the last entry, "9*", after 999 that do not match: prefixes,
#             exact numbers and digit patterns, as bench/dial_plan_bench.cpp
#             fills its plans), the trunk's headers are built and the call
#             goes out to a sipp trunk that rings (180 without SDP: the
#             daemon plays its ringback), answers and takes the BYE;
#   kamailio  dp_translate (module dialplan, its rules in db_text, the same
#             1 or 1,000 rules as regular expressions, the match at the
#             last) rewrites the request URI's user part, and tm relays the
#             call statefully (Record-Route) to the same sipp trunk.
# Each server runs on one core (SERVER_CPU, the last), the callers and the
# trunk on the others; each is started afresh for every measurement. Every
# call is INVITE, 180 (and the daemon's 183 with its ringback), 200, ACK, BYE
# and its 200 over UDP. "calls/s" is the rate over the window in which every
# sipp was past its first second and still calling; "CPU us/call" the
# server's own CPU time (all its threads or processes) per call, "control"
# the daemon's control timer thread (where the dial plan is evaluated), both
# less what the server spends idle in the same time (measured for two
# seconds before the load: the daemon's clocks and polls run on); a
# round with failed calls shows as failed(RATE) and stays out of the
# summary. The summary gives the least and the median of the rounds and each
# server's slowdown from 1 to 1,000 rules: the median CPU time per call at
# 1,000 over that at 1, and the median rate at 1 over that at 1,000.
#   bench/outbound_call_load.sh [build folder] [seconds] [sipp callers]
# Defaults: build 10 4. ROUNDS (3) repeats every measurement; USERS (25) is
# the calls in flight per caller (korvane: two call ports a call, keep
# callers x USERS under 250). Needs sip-tester and kamailio
# (scripts/install-deps.sh --tests) and the korvane target. Run on an idle
# machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-10}"
processes="${3:-4}"
rounds="${ROUNDS:-3}"
users="${USERS:-25}"
# shellcheck source=bench/sip_load_common.sh
source bench/sip_load_common.sh
load_begin korvane kamailio
[ $((processes * users)) -lt 250 ] || { echo "callers x USERS must stay under 250" >&2; exit 1; }

number=90301234
# The trunk is the phone of the shared scenarios (180, 200, the BYE
# answered); the callers' calls are the shared phone calls from 201.
write_phone_scenario
write_phone_call_scenario caller
sipp_args() { printf '%s\n' -s "$number" -aa; }

# The rules of a plan of N entries, one a line "PATTERN REGEX REPLACEMENT":
# N - 1 that do not match the number, then "9*". The daemon reads the
# pattern, kamailio the expression and its replacement.
plan_rules() {
    local i
    for i in $(seq 0 $(($1 - 2))); do
        case $((i % 10)) in
        3) echo "$((10000 + i)) ^($((10000 + i)))\$ \\1" ;;
        7) echo "5$((10000 + i))xxx ^5$((10000 + i))([0-9][0-9][0-9])\$ \\1" ;;
        *) echo "$((10000 + i))* ^$((10000 + i))(.*)\$ \\1" ;;
        esac
    done
    echo '9* ^9(.*)$ \1'
}

# The trunk's sipp on free ports, on the callers' cores; sets trunk_port.
trunk_port=""
start_trunk() {
    local ports
    read -r -a ports < <(sipp_ports 1)
    trunk_port=${ports[1]}
    pin_to "$other_cpus"
    "${pinning[@]}" sipp -sf "$work/phone.xml" -aa -m 100000000 -buff_size 4194304 -nostdin \
        -i 127.0.0.1 "${ports[@]}" >/dev/null 2>&1 &
    server_helpers+=($!)
    pids+=($!)
}

# The daemon's folder: extension 201 (no password), the domain's plan of
# $1 entries and the gateway trunk towards the trunk's sipp.
write_korvane_folder() {
    make_korvane_folder "$work/korvane" "${phone_call_settings[@]}" < <(echo "201 ")
    plan_rules "$1" | python3 -c 'import os, sys
d, trunk_port = sys.argv[1], sys.argv[2]
def write(table, row, text):
    os.makedirs(os.path.join(d, table), exist_ok=True)
    open(os.path.join(d, table, "%d.xml" % row), "w").write(text)
def index(table, rows):
    open(os.path.join(d, table, "index.txt"), "w").write(str(rows + 1))
write("domains", 1, "<row><name>example.com</name><country_code>49</country_code>"
      "<area_code>30</area_code><default_dialplan>1</default_dialplan></row>")
write("trunks", 1, "<row><name>carrier</name><domain>1</domain><type>gateway</type>"
      "<reg_registrar>127.0.0.1:%s</reg_registrar><hru>{request-uri}</hru>"
      "<ht>&lt;{request-uri}&gt;</ht></row>" % trunk_port)
write("dial_plan", 1, "<row><name>Outside</name><domain>1</domain></row>")
rows = 0
for line in sys.stdin:
    pattern = line.split()[0]
    rows += 1
    write("dial_plan_entry", rows, "<row><id>1</id><preference>%d</preference><pattern>%s</pattern>"
          "<trunk>1</trunk><replacement></replacement></row>" % (rows * 10, pattern))
for table, n in (("trunks", 1), ("dial_plan", 1), ("dial_plan_entry", rows)):
    index(table, n)' "$work/korvane" "$trunk_port"
}

# kamailio's dialplan table in db_text: the plan of $1 rules as dpid 1.
write_kamailio_rules() {
    local db="$work/kamailio/db"
    rm -rf "$db"
    mkdir -p "$db"
    printf '%s\n' "id(int,auto) table_name(string) table_version(int) " "0:dialplan:2" >"$db/version"
    {
        echo "id(int,auto) dpid(int) pr(int) match_op(int) match_exp(string) match_len(int) subst_exp(string) repl_exp(string) attrs(string) "
        # db_text reads a backslash as the start of an escape: doubled.
        plan_rules "$1" | sed 's/\\/\\\\/g' |
            awk '{ printf "%d:1:%d:1:%s:0:%s:%s:out\n", NR, NR, $2, $2, $3 }'
    } >"$db/dialplan"
    chmod -R a+rX "$db"
}

write_kamailio_config() {
    {
        kamailio_config_head "$1"
        cat <<CFG
loadmodule "db_text.so"
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "siputils.so"
loadmodule "textops.so"
loadmodule "dialplan.so"
modparam("dialplan", "db_url", "text://$work/kamailio/db")
request_route {
    if (has_totag()) {
        if (loose_route()) {
            t_relay();
            exit;
        }
        if (is_method("ACK") && t_check_trans()) t_relay();
        exit;
    }
    if (is_method("CANCEL")) {
        if (t_check_trans()) t_relay();
        exit;
    }
    if (!is_method("INVITE")) {
        sl_send_reply("405", "Method Not Allowed");
        exit;
    }
    if (!dp_translate("1", "\$rU/\$rU")) {
        sl_send_reply("404", "Not Found");
        exit;
    }
    record_route();
    \$du = "sip:127.0.0.1:$trunk_port";
    if (!t_relay()) sl_reply_error();
}
CFG
    } >"$work/kamailio/kamailio.cfg"
}

# Starts the server with a plan of $1 rules on its core and its trunk on
# the others. Sets server_pid and port.
start_server() {
    start_trunk
    case $server in
    korvane)
        write_korvane_folder "$1"
        start_korvane "$work/korvane" "$server_cpu"
        ;;
    kamailio)
        write_kamailio_rules "$1"
        start_kamailio "$server_cpu" caller
        ;;
    esac
}

# The daemon's control timer thread's CPU time in microseconds ("-" for
# kamailio).
control_us() {
    if [ "$server" = korvane ]; then us_of "$(thread_us "$server_pid")" control; else echo -; fi
}

# The server's CPU time while no call comes: "ticks-per-second
# control-us-per-second" over two seconds (the daemon's threads keep their
# clocks and polls going), taken off the measurement after it.
idle_rate() {
    local processes_now before after control_before control_after begun ended
    mapfile -t processes_now < <(server_pids)
    control_before=$(control_us)
    before=$(cpu_ticks "${processes_now[@]}")
    begun=$(date +%s.%N)
    sleep 2
    after=$(cpu_ticks "${processes_now[@]}")
    control_after=$(control_us)
    ended=$(date +%s.%N)
    awk -v t=$((after - before)) -v cb="$control_before" -v ca="$control_after" -v s="$begun" \
        -v e="$ended" 'BEGIN { printf "%f %s\n", t / (e - s), cb == "-" ? "-" : (ca - cb) / (e - s) }'
}

# One measurement against the running server: "calls/s CPU-us-per-call
# control-us-per-call failed retransmissions calls", the idle CPU time
# taken off.
measure() {
    local processes_now before after control_before control_after rate failed retrans calls
    local idle_ticks idle_control start end
    read -r idle_ticks idle_control < <(idle_rate)
    mapfile -t processes_now < <(server_pids)
    control_before=$(control_us)
    before=$(cpu_ticks "${processes_now[@]}")
    start=$(date +%s.%N)
    read -r rate failed retrans calls < <(drive caller "$port" "$other_cpus" 1)
    end=$(date +%s.%N)
    after=$(cpu_ticks "${processes_now[@]}")
    control_after=$(control_us)
    awk -v r="$rate" -v t=$((after - before)) -v n="$calls" -v hz="$(getconf CLK_TCK)" \
        -v f="$failed" -v x="$retrans" -v cb="$control_before" -v ca="$control_after" \
        -v it="$idle_ticks" -v ic="$idle_control" -v s="$start" -v e="$end" 'BEGIN {
            control = cb == "-" ? "-" : sprintf("%.1f", n ? (ca - cb - ic * (e - s)) / n : 0)
            cpu = n ? (t - it * (e - s)) * 1e6 / hz / n : 0
            printf "%d %.1f %s %d %d %d\n", r, cpu, control, f, x, n
        }'
}

echo "servers on core $server_cpu, sipp on $other_cpus; $processes callers x $users calls in flight, ${seconds}s a load, $rounds rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
row() { printf '%-9s %6s %14s %11s %9s %7s %8s %7s\n' "$@"; }
row server rules calls/s "CPU us/call" control failed retrans calls
for _ in $(seq "$rounds"); do
    for size in 1 1000; do
        for server in korvane kamailio; do
            start_server "$size"
            if ! answers caller "$port"; then
                echo "$server with $size rules does not complete the call" >&2
                [ "$server" = korvane ] && tail -n 20 "$korvane_dir/out.txt" >&2
                stop_server
                row "$server" "$size" "failed(0)" - - - - -
                continue
            fi
            read -r rate cpu control failed retrans calls < <(measure)
            stop_server
            row "$server" "$size" "$(rate_cell "$rate" "$failed" "$calls")" "$cpu" "$control" \
                "$failed" "$retrans" "$calls"
            keep_round "$server/$size" "$rate" "$cpu" "$failed" "$calls"
            round_ok "$failed" "$calls" || show_sipp_errors "$server, $size rules"
        done
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "least and median of the rounds; slowdown from 1 to 1,000 rules: CPU us per call at 1,000 over at 1, and calls/s at 1 over at 1,000 (medians)"
printf '%-9s %17s %17s %19s %19s %9s %9s\n' server "calls/s 1" "calls/s 1000" "CPU us/call 1" \
    "CPU us/call 1000" "CPU x" "rate x"
for server in korvane kamailio; do
    read -r r1_min r1_med < <(min_median "${round_rates[$server/1]:-}")
    read -r rk_min rk_med < <(min_median "${round_rates[$server/1000]:-}")
    read -r c1_min c1_med < <(min_median "${round_cpus[$server/1]:-}")
    read -r ck_min ck_med < <(min_median "${round_cpus[$server/1000]:-}")
    awk -v s="$server" -v a="$r1_min" -v b="$r1_med" -v c="$rk_min" -v d="$rk_med" \
        -v e="$c1_min" -v f="$c1_med" -v g="$ck_min" -v h="$ck_med" 'BEGIN {
            printf "%-9s %8d/%-8d %8d/%-8d %9.1f/%-9.1f %9.1f/%-9.1f %9.2f %9.2f\n", s, a, b, c, d,
                e, f, g, h, f ? h / f : 0, d ? b / d : 0
        }'
done
