#!/usr/bin/env bash
# Calls per second through the daemon (korvane, both halves), its server half
# alone (korvane-sipd, its control half a stub that answers at once) and
# kamailio, in the same run, each driven in turn by several sipp processes at
# once over UDP, each call INVITE, 180, 200, ACK, BYE and its 200:
#   korvane     the caller 201 calls the extension of a phone registered with
#               Digest (a sipp per caller, answering 180, 200 with SDP, then
#               200 to the BYE): admission, routing, the attendant's ringing
#               of the registration and the call record, as in
#               bench/attendant_call_load.sh;
#   half-alone  korvane-sipd answers the calls on its call ports, with
#               bench/call_load.rules as its stub control half (the dialog
#               found, no challenge; the state 180 and then 200);
#   kamailio    relays the calls statefully (tm, t_relay, Record-Route) to a
#               sipp that answers them as the phones do.
# Each is measured pinned (each server on one core, the sipp processes on
# the other cores) and unpinned, each server started afresh for every
# measurement. "CPU us/call" is the server's own CPU time (all its threads or
# processes) per call; for korvane and the half alone the columns after it
# split it by thread: "sip" the SIP thread (receives, parses, dispatches and
# sends, and runs the handlers of the messages from the control half: the
# dialog's policy, the states 180 and 200 that send the answers), "timer"
# the SIP timer thread (retransmissions and transaction ends), "control" the
# control half's timer thread (the half alone: the stub, whose drain answers
# every message by its rules) and "rtp" the RTP thread (the half alone sends
# RTP for each answered call until its BYE; korvane the ringback). "failed",
# "retrans", "drops" and "MB" are as in bench/sip_load.sh; a round with
# failed calls, or none answered, shows its rate as failed(RATE) and stays
# out of the summary.
#   bench/call_load.sh [build folder] [seconds] [sipp processes]
# Defaults: build 10 4. ROUNDS (3) alternates the servers that many times;
# the summary keeps the best rate and the least CPU time per call of each.
# USERS (50) is the calls in flight per sipp (korvane: two call ports each,
# keep sipp processes x USERS under 250); SERVER_CPU (the last core) is the
# pinned servers' core; SERVERS ("half-alone korvane kamailio") the servers
# measured. Needs sip-tester and kamailio
# (scripts/install-deps.sh --tests) and the korvane and korvane-sipd
# targets. Run on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-10}"
processes="${3:-4}"
rounds="${ROUNDS:-3}"
users="${USERS:-50}"
# shellcheck source=bench/sip_load_common.sh
source bench/sip_load_common.sh
load_begin korvane korvane-sipd kamailio
[ $((processes * users)) -lt 250 ] || { echo "sipp processes x USERS must stay under 250" >&2; exit 1; }

# The caller: ACK and BYE follow the Record-Route of kamailio, if any.
{
    cat <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="call_load">
  <send retrans="500">
    <![CDATA[

      INVITE sip:200@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:load@[local_ip]:[local_port]>;tag=[call_number]
      To: <sip:200@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:load@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

XML
    sdp_audio load
    cat <<'XML'

    ]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="180"/>
  <recv response="200" rrs="true"/>
XML
    dialog_request ACK 1 "sip:load@[local_ip]:[local_port]" ";rport"
    dialog_request BYE 2 "sip:load@[local_ip]:[local_port]" ";rport"
    echo '  <recv response="200"/>'
    echo '</scenario>'
} >"$work/call.xml"

# The phones of korvane, and the called side behind kamailio; korvane's
# callers call the phones.
write_phone_scenario
write_phone_call_scenario phone_call

# korvane's N-th caller calls the N-th phone.
sipp_args() {
    if [ "$server" = korvane ]; then printf '%s\n' -s $((300 + $1)) -aa; fi
}
scenario_of() { if [ "$server" = korvane ]; then echo phone_call; else echo call; fi; }

# kamailio with one UDP receiver, relaying every new INVITE to the answering
# sipp at answer_port and the requests inside its dialog by their Route.
answer_port=""
write_kamailio_config() {
    {
        kamailio_config_head "$1"
        cat <<CFG
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "siputils.so"
loadmodule "textops.so"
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
    record_route();
    \$du = "sip:127.0.0.1:$answer_port";
    if (!t_relay()) sl_reply_error();
}
CFG
    } >"$work/kamailio/kamailio.cfg"
}

# Starts a server afresh for each measurement: $server on the given cores
# ("" for any), its phones or answering sipp on the sipp cores. Sets
# server_pid and port.
answer_port=""
start_server() {
    case $server in
    half-alone)
        start_korvane_sipd bench/call_load.rules "$1" --set allow_empty_passwords=true \
            --set "codec_preference=0 8"
        ;;
    korvane)
        make_korvane_folder "$work/korvane" "${phone_call_settings[@]}" < <(phone_extensions "$processes")
        start_korvane "$work/korvane" "$1"
        start_phones "$processes" "$2"
        ;;
    kamailio)
        local ports
        read -r -a ports < <(sipp_ports 1)
        answer_port=${ports[1]}
        pin_to "$2"
        "${pinning[@]}" sipp -sf "$work/phone.xml" -buff_size 4194304 -nostdin -i 127.0.0.1 \
            "${ports[@]}" >/dev/null 2>&1 &
        server_helpers+=($!)
        pids+=($!)
        start_kamailio "$1" call
        ;;
    esac
}

# CPU time of korvane's or korvane-sipd's threads, in clock ticks: "sip timer
# control rtp".
sipd_thread_ticks() {
    thread_ticks "$server_pid" | awk '{ t[$1] = $2 } END {
        printf "%d %d %d %d\n", t["sip"], t["sip-timer"], t["control"], t["rtp"] }'
}

# One measurement against the running server: prints "calls/s CPU-us-per-call
# sip timer control rtp (us per call, "-" for kamailio) failed retransmissions
# drops memory-MB calls-answered".
measure() {
    local sipp_cpus=$1 before after threads_before="" threads_after="" processes_now
    mapfile -t processes_now < <(server_pids)
    [ "$server" = kamailio ] || threads_before=$(sipd_thread_ticks)
    before=$(cpu_ticks "${processes_now[@]}")
    read -r rate failed retrans calls < <(drive "$(scenario_of)" "$port" "$sipp_cpus" 1)
    after=$(cpu_ticks "${processes_now[@]}")
    [ "$server" = kamailio ] || threads_after=$(sipd_thread_ticks)
    awk -v r="$rate" -v t=$((after - before)) -v n="$calls" -v hz="$(getconf CLK_TCK)" \
        -v f="$failed" -v x="$retrans" -v d="$(socket_drops "$port")" \
        -v m="$(memory_mb "${processes_now[@]}")" -v tb="$threads_before" \
        -v ta="$threads_after" 'BEGIN {
            us = n ? 1e6 / hz / n : 0
            split(tb, b, " ")
            split(ta, a, " ")
            threads = ""
            for (i = 1; i <= 4; i++)
                threads = threads (ta == "" ? " -" : sprintf(" %.2f", (a[i] - b[i]) * us))
            printf "%d %.2f%s %d %d %d %d %d\n", r, t * us, threads, f, x, d, m, n
        }'
}

echo "cores $cores, pinned servers on core $server_cpu, sipp on $other_cpus; $processes sipp x $users calls in flight, ${seconds}s x $rounds rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
servers="${SERVERS:-half-alone korvane kamailio}"
row() { printf '%-9s %-10s %14s %11s %7s %7s %7s %7s %7s %8s %7s %6s\n' "$@"; }
row mode server calls/s "CPU us/call" sip timer control rtp failed retrans drops MB
for mode in pinned unpinned; do
    if [ "$mode" = pinned ]; then server_cpus=$server_cpu sipp_cpus=$other_cpus
    else server_cpus="" sipp_cpus=""; fi
    for _ in $(seq "$rounds"); do
        for server in $servers; do
            start_server "$server_cpus" "$sipp_cpus"
            if ! answers "$(scenario_of)" "$port"; then
                echo "$server does not answer the call" >&2
                stop_server
                row "$mode" "$server" "failed(0)" - - - - - - - - -
                continue
            fi
            read -r rate cpu sip timer control rtp failed retrans drops memory calls \
                < <(measure "$sipp_cpus")
            stop_server
            row "$mode" "$server" "$(rate_cell "$rate" "$failed" "$calls")" "$cpu" "$sip" "$timer" \
                "$control" "$rtp" "$failed" "$retrans" "$drops" "$memory"
            keep_round "$mode/$server" "$rate" "$cpu" "$failed" "$calls"
            round_ok "$failed" "$calls" || show_sipp_errors "$mode, $server"
        done
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "best of the rounds: calls/s, and the least CPU us per call (kamailio relays each message and korvane sends each on to the phone); \"korv/kam\" is korvane's over kamailio's"
printf '%-9s %10s %10s %10s %8s %13s %10s %11s %8s\n' mode half-alone korvane kamailio korv/kam \
    "half-alone us" "korvane us" "kamailio us" korv/kam
for mode in pinned unpinned; do
    awk -v m="$mode" -v h="${best_rate[$mode/half-alone]:-0}" -v k="${best_rate[$mode/korvane]:-0}" \
        -v c="${best_rate[$mode/kamailio]:-0}" -v hu="${least_cpu[$mode/half-alone]:-0}" \
        -v ku="${least_cpu[$mode/korvane]:-0}" -v cu="${least_cpu[$mode/kamailio]:-0}" 'BEGIN {
            printf "%-9s %10d %10d %10d %8.2f %13.2f %10.2f %11.2f %8.2f\n", m, h, k, c, c ? k / c : 0,
                hu, ku, cu, ku ? cu / ku : 0
        }'
done
