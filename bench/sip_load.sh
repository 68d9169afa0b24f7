#!/usr/bin/env bash
# SIP requests per second of the server half (korvane-sipd) beside kamailio
# (children=1, one UDP listener), both driven in turn by several sipp
# processes at once over UDP, in the same run:
#   options   OPTIONS out of any dialog, answered 200 (kamailio: sl_send_reply);
#   register  REGISTER with Digest on a new Call-ID each time: 401, then the
#             REGISTER with credentials, answered 200 (korvane-sipd: the
#             registrar with bench/sip_load.rules as its stub control half;
#             kamailio: pv_www_authenticate, usrloc in memory, save()).
# Both are measured pinned (each server on one core, the sipp processes on the
# other cores) and unpinned, each server started afresh for every measurement
# so that registrations do not pile up from one to the next. Each sipp keeps
# a fixed number of transactions in flight; the rate is taken from sipp's
# statistics over the window in which every sipp is past its first second.
# "CPU us/req" is the server's own CPU time (all its threads or processes)
# per request; "busy %" is the share of one core that costs at the measured
# rate (near 100 when a pinned server is the bottleneck). "failed" and
# "retrans" are sipp's FailedCall and Retransmissions counts, "drops" the
# datagrams the kernel dropped at the server's socket (its receive buffer was
# full), "MB" the server's memory (proportional set size) after the run. A
# REGISTER call is two requests.
#   bench/sip_load.sh [build folder] [seconds] [sipp processes] [scenarios]
# Defaults: build 10 4 "options register". ROUNDS (3) alternates the servers
# that many times; the summary keeps the best rate and the least CPU time per
# request of each, the latter being the steadier figure on a shared machine.
# USERS (100) is the transactions in flight per sipp; SERVER_CPU (the last
# core) is the pinned servers' core. Needs sip-tester and kamailio
# (scripts/install-deps.sh --tests) and the korvane-sipd target. Run on an
# idle machine.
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
load_begin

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
register_request() {
    cat <<XML
  <send retrans="500">
    <![CDATA[

      REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:[field0]@[remote_ip]>;tag=[call_number]
      To: <sip:[field0]@[remote_ip]>
      Call-ID: [call_id]
      CSeq: $1 REGISTER
      Contact: <sip:[field0]@[local_ip]:[local_port]>$2
      Expires: 600
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
XML
}
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="register_load">'
    register_request 1 ""
    echo '  <recv response="401" auth="true"/>'
    register_request 2 $'\n      [authentication username=bench password=secret]'
    echo '  <recv response="200"/>'
    echo '</scenario>'
} >"$work/register.xml"
# A thousand addresses of record per sipp process, taken in turn.
for i in $(seq "$processes"); do
    { echo SEQUENTIAL; for u in $(seq -w 0 999); do echo "p${i}u$u;"; done; } >"$work/users$i.csv"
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

# Each sipp process takes the addresses of record of its own file in turn.
sipp_args() { printf '%s\n' -inf "$work/users$1.csv"; }

# Starts a server afresh for each measurement, so that the registrations of
# one do not weigh on the next: "korvane" or "kamailio", on the given cores
# ("" for any). Sets server_pid and port.
start_server() {
    if [ "$1" = korvane ]; then
        start_korvane_sipd bench/sip_load.rules "$2"
    else
        start_kamailio "$2" options
    fi
}

# One measurement against the running server: prints "requests/s
# CPU-us-per-request busy-% failed retransmissions drops memory-MB".
measure() {
    local scenario=$1 sipp_cpus=$2 before after processes_now
    mapfile -t processes_now < <(server_pids)
    before=$(cpu_ticks "${processes_now[@]}")
    read -r rate failed retrans requests < <(drive "$scenario" "$port" "$sipp_cpus" \
        "$(requests_per_call "$scenario")")
    after=$(cpu_ticks "${processes_now[@]}")
    awk -v r="$rate" -v t=$((after - before)) -v n="$requests" -v hz="$(getconf CLK_TCK)" \
        -v f="$failed" -v x="$retrans" -v d="$(socket_drops "$port")" \
        -v m="$(memory_mb "${processes_now[@]}")" 'BEGIN {
            us = n ? t * 1e6 / hz / n : 0
            printf "%d %.2f %.0f %d %d %d %d\n", r, us, us * r / 1e4, f, x, d, m
        }'
}

echo "cores $cores, pinned servers on core $server_cpu, sipp on $other_cpus; $processes sipp x $users in flight, ${seconds}s x $rounds rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-9s %-9s %-8s %11s %10s %6s %7s %8s %7s %6s\n' scenario mode server requests/s "CPU us/req" \
    "busy %" failed retrans drops MB
summary=()
for scenario in $scenarios; do
    for mode in pinned unpinned; do
        best_korvane=0 best_kamailio=0 least_korvane=0 least_kamailio=0
        if [ "$mode" = pinned ]; then server_cpus=$server_cpu sipp_cpus=$other_cpus
        else server_cpus="" sipp_cpus=""; fi
        for _ in $(seq "$rounds"); do
            for server in korvane kamailio; do
                start_server "$server" "$server_cpus"
                if ! answers "$scenario" "$port"; then
                    echo "$scenario: $server does not answer the scenario" >&2
                    stop_server
                    continue
                fi
                read -r rate cpu share failed retrans drops memory < <(measure "$scenario" "$sipp_cpus")
                stop_server
                printf '%-9s %-9s %-8s %11s %10s %6s %7s %8s %7s %6s\n' "$scenario" "$mode" "$server" \
                    "$rate" "$cpu" "$share" "$failed" "$retrans" "$drops" "$memory"
                if [ "$server" = korvane ]; then
                    [ "$rate" -gt "$best_korvane" ] && best_korvane=$rate
                    least_korvane=$(least "$least_korvane" "$cpu")
                else
                    [ "$rate" -gt "$best_kamailio" ] && best_kamailio=$rate
                    least_kamailio=$(least "$least_kamailio" "$cpu")
                fi
            done
        done
        summary+=("$(awk -v s="$scenario" -v m="$mode" -v k="$best_korvane" -v c="$best_kamailio" \
            -v ku="$least_korvane" -v cu="$least_kamailio" 'BEGIN {
                printf "%-9s %-9s %10d %10d %6.2f %10.0f %10.0f %6.2f", s, m, k, c, c ? k / c : 0,
                    ku ? 1e6 / ku : 0, cu ? 1e6 / cu : 0, ku ? cu / ku : 0
            }')")
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "best of the rounds: requests/s, and requests per second of the server's own CPU time"
printf '%-9s %-9s %10s %10s %6s %10s %10s %6s\n' scenario mode korvane kamailio ratio \
    "korvane/s" "kamailio/s" ratio
for line in "${summary[@]}"; do echo "$line"; done
