#!/usr/bin/env bash
# SIP requests per second of the daemon (korvane, both halves), of its server
# half alone (korvane-sipd, its control half a stub that answers at once) and
# of kamailio (children=1, one UDP listener), driven in turn by several sipp
# processes at once over UDP, in the same run:
#   options   OPTIONS out of any dialog, answered 200 (korvane and the half
#             alone: the server half answers it statelessly; kamailio:
#             sl_send_reply);
#   register  REGISTER with Digest on a new Call-ID each time: 401, then the
#             REGISTER with credentials, answered 200. The half alone: the
#             registrar with bench/sip_load.rules as its stub control half,
#             fixed credentials for a thousand addresses of record a sipp
#             process; kamailio: the same addresses, pv_www_authenticate,
#             usrloc in memory, save(); korvane: each sipp process is one
#             registered extension of the daemon's (sipp's [authentication]
#             takes no user name from an injection field) and ten
#             addresses are that extension's contacts (";line="), each
#             REGISTER checked by the control half and written to its
#             `registrations` row.
# Each is measured pinned (each server on one core, the sipp processes on the
# other cores) and unpinned, each server started afresh for every measurement
# so that registrations do not pile up from one to the next. Each sipp keeps
# a fixed number of transactions in flight; the rate is taken from sipp's
# statistics over the window in which every sipp is past its first second.
# "server" is korvane, half-alone (korvane-sipd) or kamailio. "CPU us/req"
# is the server's own CPU time (all its threads or processes) per request;
# "busy %" is the share of one core that costs at the measured rate (near
# 100 when a pinned server is the bottleneck). "failed" and "retrans" are
# sipp's FailedCall and Retransmissions counts, "drops" the datagrams the
# kernel dropped at the server's socket (its receive buffer was full), "MB"
# the server's memory (proportional set size) after the run. A REGISTER call
# is two requests. A round with failed transactions or dropped datagrams, a
# sipp that stopped early or completed nothing in the window, or none
# answered, shows its rate as failed(RATE) and stays out of the summary.
#   bench/sip_load.sh [build folder] [seconds] [sipp processes] [scenarios]
# Defaults: build 10 4 "options register". ROUNDS (3) alternates the servers
# that many times; the summaries give the best rate and the least CPU time per
# request of each (the latter being the steadier figure on a shared machine),
# then the least and the median of the rounds' rates and CPU times.
# USERS (100) is the transactions in flight per sipp; SERVER_CPU (the last
# core) is the pinned servers' core; SERVERS ("half-alone korvane kamailio")
# the servers measured. Needs sip-tester and kamailio
# (scripts/install-deps.sh --tests) and the korvane and korvane-sipd targets.
# Run on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-10}"
processes="${3:-4}"
scenarios="${4:-options register}"
rounds="${ROUNDS:-3}"
users="${USERS:-100}"
# shellcheck source=bench/sip_load_common.sh
source bench/sip_load_common.sh
load_begin korvane korvane-sipd kamailio

# The scenarios: one call of options.xml is one request, of register.xml two.
cat >"$work/options.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options_load">
  <send retrans="500">
    <![CDATA[

      OPTIONS sip:bench@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:load@[local_ip]:[local_port]>;tag=[call_number]
      To: <sip:bench@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 OPTIONS
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
</scenario>
XML
write_register_scenario register "[field0]@[remote_ip]" "sip:[field0]@[local_ip]:[local_port]" \
    "[authentication username=bench password=secret]" 2
write_register_scenario register-korvane "[service]@example.com" \
    "sip:[service]@[local_ip]:[local_port];line=[field0]" "[authentication]" 2
# A thousand addresses of record per sipp process, taken in turn; the 0th is
# korvane's check before a round. For korvane ten contacts of its extension
# instead: a 200 lists every binding of the address of record, as kamailio's
# does, so a thousand bindings of one would make each answer some 50 KB
# where kamailio's lists one.
for i in $(seq 0 "$processes"); do
    { echo SEQUENTIAL; for u in $(seq -w 0 999); do echo "p${i}u$u;"; done; } >"$work/users$i.csv"
    { echo SEQUENTIAL; for u in $(seq 0 9); do echo "p${i}u$u;"; done; } >"$work/lines$i.csv"
done
requests_per_call() { if [ "$1" = register ]; then echo 2; else echo 1; fi; }

# kamailio with one UDP receiver.
write_kamailio_config() {
    {
        kamailio_config_head "$1"
        cat <<CFG
loadmodule "sl.so"
loadmodule "textops.so"
loadmodule "pv.so"
loadmodule "auth.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
modparam("usrloc", "db_mode", 0)
request_route {
    if (is_method("OPTIONS")) {
        sl_send_reply("200", "Ok");
        exit;
    }
    if (is_method("REGISTER")) {
        if (!pv_www_authenticate("\$td", "secret", "0")) {
            www_challenge("\$td", "0");
            exit;
        }
        if (!save("location")) sl_reply_error();
        exit;
    }
    sl_send_reply("405", "Method Not Allowed");
}
CFG
    } >"$work/kamailio/kamailio.cfg"
}

# Each sipp process takes the addresses of record of its own file in turn;
# for korvane it is the extension registrar_extensions gives it.
sipp_args() {
    if [ "$server" = korvane ]; then
        printf '%s\n' -inf "$work/lines$1.csv" -s $((100000 + $1)) -au $((100000 + $1)) -ap secret
    else
        printf '%s\n' -inf "$work/users$1.csv"
    fi
}
# The scenario's file for the server: korvane registers its extensions.
scenario_of() {
    if [ "$server" = korvane ] && [ "$1" = register ]; then echo register-korvane; else echo "$1"; fi
}

# Starts a server afresh for each measurement, so that the registrations of
# one do not weigh on the next: $server on the given cores ("" for any);
# korvane once it has taken a registration. Sets server_pid and port.
start_server() {
    case $server in
    half-alone) start_korvane_sipd bench/sip_load.rules "$1" ;;
    korvane)
        # An extension holds its ten contacts and the one of the check
        # before the round (another sipp port).
        make_korvane_folder "$work/korvane" max_regs=11 < <(registrar_extensions "$processes")
        start_korvane "$work/korvane" "$1"
        until_true 30 answers register-korvane "$port" 0 || {
            echo "korvane does not take a registration:" >&2
            tail -20 "$korvane_dir/out.txt" >&2
            exit 1
        }
        ;;
    kamailio) start_kamailio "$1" options ;;
    esac
}

# One measurement against the running server: prints "requests/s
# CPU-us-per-request busy-% failed retransmissions drops memory-MB
# requests-answered".
measure() {
    local scenario=$1 sipp_cpus=$2 before after processes_now
    mapfile -t processes_now < <(server_pids)
    before=$(cpu_ticks "${processes_now[@]}")
    read -r rate failed retrans requests < <(drive "$(scenario_of "$scenario")" "$port" "$sipp_cpus" \
        "$(requests_per_call "$scenario")")
    after=$(cpu_ticks "${processes_now[@]}")
    awk -v r="$rate" -v t=$((after - before)) -v n="$requests" -v hz="$(getconf CLK_TCK)" \
        -v f="$failed" -v x="$retrans" -v d="$(socket_drops "$port")" \
        -v m="$(memory_mb "${processes_now[@]}")" 'BEGIN {
            us = n ? t * 1e6 / hz / n : 0
            printf "%d %.2f %.0f %d %d %d %d %d\n", r, us, us * r / 1e4, f, x, d, m, n
        }'
}

servers="${SERVERS:-half-alone korvane kamailio}"
echo "cores $cores, pinned servers on core $server_cpu, sipp on $other_cpus; $processes sipp x $users in flight, ${seconds}s x $rounds rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
row() { printf '%-9s %-9s %-10s %15s %10s %6s %7s %8s %7s %6s\n' "$@"; }
row scenario mode server requests/s "CPU us/req" "busy %" failed retrans drops MB
for scenario in $scenarios; do
    for mode in pinned unpinned; do
        if [ "$mode" = pinned ]; then server_cpus=$server_cpu sipp_cpus=$other_cpus
        else server_cpus="" sipp_cpus=""; fi
        for _ in $(seq "$rounds"); do
            for server in $servers; do
                start_server "$server_cpus"
                if ! answers "$(scenario_of "$scenario")" "$port"; then
                    echo "$scenario: $server does not answer the scenario" >&2
                    stop_server
                    row "$scenario" "$mode" "$server" "failed(0)" - - - - - -
                    continue
                fi
                read -r rate cpu share failed retrans drops memory requests \
                    < <(measure "$scenario" "$sipp_cpus")
                stop_server
                # A datagram the server's socket dropped fails the round as a
                # failed transaction does.
                lost=$((failed + drops))
                row "$scenario" "$mode" "$server" "$(rate_cell "$rate" "$lost" "$requests")" "$cpu" \
                    "$share" "$failed" "$retrans" "$drops" "$memory"
                keep_round "$scenario/$mode/$server" "$rate" "$cpu" "$lost" "$requests"
                round_ok "$failed" "$requests" || show_sipp_errors "$scenario, $mode, $server"
            done
        done
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "best of the rounds: requests/s, and requests per second of the server's own CPU time (least CPU us/req); \"korv/kam\" is korvane's over kamailio's"
printf '%-9s %-9s %10s %10s %10s %8s %12s %10s %10s %8s\n' scenario mode half-alone korvane kamailio \
    korv/kam half-alone/s korvane/s kamailio/s korv/kam
for scenario in $scenarios; do
    for mode in pinned unpinned; do
        key="$scenario/$mode"
        awk -v s="$scenario" -v m="$mode" -v h="${best_rate[$key/half-alone]:-0}" \
            -v k="${best_rate[$key/korvane]:-0}" -v c="${best_rate[$key/kamailio]:-0}" \
            -v hu="${least_cpu[$key/half-alone]:-0}" -v ku="${least_cpu[$key/korvane]:-0}" \
            -v cu="${least_cpu[$key/kamailio]:-0}" 'BEGIN {
                printf "%-9s %-9s %10d %10d %10d %8.2f %12.0f %10.0f %10.0f %8.2f\n", s, m, h, k, c,
                    c ? k / c : 0, hu ? 1e6 / hu : 0, ku ? 1e6 / ku : 0, cu ? 1e6 / cu : 0,
                    ku ? cu / ku : 0
            }'
    done
done
echo
echo "over the rounds: least and median requests/s and CPU us/req; \"korv/kam\" is korvane's rate over kamailio's, \"cpu kam/korv\" kamailio's CPU time per request over korvane's (medians)"
printf '%-9s %-9s %-10s %10s %10s %9s %9s %9s %12s\n' scenario mode server "least r/s" "median r/s" \
    "least us" "median us" korv/kam "cpu kam/korv"
for scenario in $scenarios; do
    for mode in pinned unpinned; do
        key="$scenario/$mode"
        read -r _ kr < <(min_median "${round_rates[$key/korvane]:-}")
        read -r _ kc < <(min_median "${round_cpus[$key/korvane]:-}")
        read -r _ cr < <(min_median "${round_rates[$key/kamailio]:-}")
        read -r _ cc < <(min_median "${round_cpus[$key/kamailio]:-}")
        for server in $servers; do
            read -r rl rm < <(min_median "${round_rates[$key/$server]:-}")
            read -r ul um < <(min_median "${round_cpus[$key/$server]:-}")
            awk -v s="$scenario" -v m="$mode" -v n="$server" -v rl="$rl" -v rm="$rm" -v ul="$ul" \
                -v um="$um" -v kr="$kr" -v cr="$cr" -v kc="$kc" -v cc="$cc" 'BEGIN {
                    ratio = n == "kamailio" ? "-" : sprintf("%.2f", cr ? rm / cr : 0)
                    cpu = n == "kamailio" ? "-" : sprintf("%.2f", um ? cc / um : 0)
                    printf "%-9s %-9s %-10s %10.0f %10.0f %9.2f %9.2f %9s %12s\n", s, m, n, rl, rm, ul, um, ratio, cpu
                }'
        done
    done
done
