#!/usr/bin/env bash
# Calls per second through the server half (korvane-sipd) beside kamailio, in
# the same run, both driven in turn by several sipp processes at once over
# UDP, each call INVITE, 180, 200, ACK, BYE and its 200:
#   korvane   korvane-sipd answers the calls on its call ports, with
#             bench/call_load.rules as its stub control half (the dialog
#             found, no challenge; the state 180 and then 200);
#   kamailio  relays the calls statefully (tm, t_relay, Record-Route) to a
#             sipp that answers them (180, 200 with SDP, then 200 to the BYE).
# Both are measured pinned (each server on one core, the sipp processes on
# the other cores) and unpinned, each server started afresh for every
# measurement. "CPU us/call" is the server's own CPU time (all its threads or
# processes) per call; for korvane-sipd the columns after it split it by
# thread: "sip" the SIP thread (receives, parses, dispatches and sends, and
# runs the handlers of the messages from the control half: the dialog's
# policy, the states 180 and 200 that send the answers), "timer" the SIP
# timer thread (retransmissions and transaction ends), "control" the stub
# control half (its drain answers every message by its rules; in the daemon
# that is the control half's timer thread) and "rtp" the RTP thread (each
# answered call sends RTP until its BYE). "failed", "retrans", "drops" and
# "MB" are as in bench/sip_load.sh. kamailio runs with the memory manager
# tlsf.
#   bench/call_load.sh [build folder] [seconds] [sipp processes]
# Defaults: build 10 4. ROUNDS (3) alternates the servers that many times;
# the summary keeps the best rate and the least CPU time per call of each.
# USERS (50) is the calls in flight per sipp; SERVER_CPU (the last core) is
# the pinned servers' core. Needs sip-tester and kamailio
# (scripts/install-deps.sh --tests) and the korvane-sipd target. Run on an
# idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-10}"
processes="${3:-4}"
rounds="${ROUNDS:-3}"
users="${USERS:-50}"
# shellcheck source=bench/sip_load_common.sh
source bench/sip_load_common.sh
load_begin

# The caller: ACK and BYE follow the Record-Route of kamailio, if any.
cat >"$work/call.xml" <<'XML'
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

      v=0
      o=load 1 1 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="180"/>
  <recv response="200" rrs="true"/>
  <send>
    <![CDATA[

      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      [routes]
      From: <sip:load@[local_ip]:[local_port]>;tag=[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[

      BYE [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      [routes]
      From: <sip:load@[local_ip]:[local_port]>;tag=[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 2 BYE
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
</scenario>
XML

# The called side behind kamailio.
cat >"$work/answer.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="answer_load">
  <recv request="INVITE"/>
  <send>
    <![CDATA[

      SIP/2.0 180 Ringing
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Record-Route:]
      Contact: <sip:[local_ip]:[local_port];transport=[transport]>
      Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Record-Route:]
      Contact: <sip:[local_ip]:[local_port];transport=[transport]>
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=answer 1 1 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv request="ACK"/>
  <recv request="BYE"/>
  <send>
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
</scenario>
XML
sipp_args() { :; }
# The memory manager of kamailio's choice for a transaction per call: its
# default one spends most of the time looking for free shared memory.
kamailio_options=(-x tlsf)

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

# Starts a server afresh for each measurement: "korvane" or "kamailio" (with
# its answering sipp, on the sipp cores), on the given cores ("" for any).
# Sets server_pid and port.
answer_pid=""
start_server() {
    if [ "$1" = korvane ]; then
        start_korvane_sipd bench/call_load.rules "$2" --set allow_empty_passwords=true \
            --set "codec_preference=0 8"
        return
    fi
    pin_to "$3"
    answer_port=$(free_udp_ports 1)
    "${pinning[@]}" sipp -sf "$work/answer.xml" -buff_size 4194304 -nostdin -i 127.0.0.1 \
        -p "$answer_port" >/dev/null 2>&1 &
    answer_pid=$!
    pids+=("$answer_pid")
    start_kamailio "$2" call
}
stop_servers() {
    stop_server
    if [ -n "$answer_pid" ]; then
        kill "$answer_pid" 2>/dev/null || true
        wait "$answer_pid" 2>/dev/null || true
        answer_pid=""
    fi
}

# CPU time of korvane-sipd's threads, in clock ticks: "sip timer control rtp".
sipd_thread_ticks() {
    thread_ticks "$server_pid" | awk '{ t[$1] = $2 } END {
        printf "%d %d %d %d\n", t["sip"], t["sip-timer"], t["control"], t["rtp"] }'
}

# One measurement against the running server: prints "calls/s CPU-us-per-call
# sip timer control rtp (us per call, "-" for kamailio) failed retransmissions
# drops memory-MB".
measure() {
    local sipp_cpus=$1 before after threads_before="" threads_after="" processes_now
    mapfile -t processes_now < <(server_pids)
    [ -n "$answer_pid" ] || threads_before=$(sipd_thread_ticks)
    before=$(cpu_ticks "${processes_now[@]}")
    read -r rate failed retrans calls < <(drive call "$port" "$sipp_cpus" 1)
    after=$(cpu_ticks "${processes_now[@]}")
    [ -n "$answer_pid" ] || threads_after=$(sipd_thread_ticks)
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
            printf "%d %.2f%s %d %d %d %d\n", r, t * us, threads, f, x, d, m
        }'
}

echo "cores $cores, pinned servers on core $server_cpu, sipp on $other_cpus; $processes sipp x $users calls in flight, ${seconds}s x $rounds rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
row() { printf '%-9s %-8s %8s %11s %7s %7s %7s %7s %7s %8s %7s %6s\n' "$@"; }
row mode server calls/s "CPU us/call" sip timer control rtp failed retrans drops MB
summary=()
for mode in pinned unpinned; do
    best_korvane=0 best_kamailio=0 least_korvane=0 least_kamailio=0
    if [ "$mode" = pinned ]; then server_cpus=$server_cpu sipp_cpus=$other_cpus
    else server_cpus="" sipp_cpus=""; fi
    for _ in $(seq "$rounds"); do
        for server in korvane kamailio; do
            start_server "$server" "$server_cpus" "$sipp_cpus"
            if ! answers call "$port"; then
                echo "$server does not answer the call" >&2
                stop_servers
                continue
            fi
            read -r rate cpu sip timer control rtp failed retrans drops memory \
                < <(measure "$sipp_cpus")
            stop_servers
            row "$mode" "$server" "$rate" "$cpu" "$sip" "$timer" "$control" "$rtp" \
                "$failed" "$retrans" "$drops" "$memory"
            if [ "$server" = korvane ]; then
                [ "$rate" -gt "$best_korvane" ] && best_korvane=$rate
                least_korvane=$(least "$least_korvane" "$cpu")
            else
                [ "$rate" -gt "$best_kamailio" ] && best_kamailio=$rate
                least_kamailio=$(least "$least_kamailio" "$cpu")
            fi
        done
    done
    summary+=("$(awk -v m="$mode" -v k="$best_korvane" -v c="$best_kamailio" \
        -v ku="$least_korvane" -v cu="$least_kamailio" 'BEGIN {
            printf "%-9s %10d %10d %6.2f %10.2f %10.2f %6.2f", m, k, c, c ? k / c : 0, ku, cu,
                ku ? cu / ku : 0
        }')")
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "best of the rounds: calls/s, and the least CPU us per call (kamailio's relays each message twice)"
printf '%-9s %10s %10s %6s %10s %10s %6s\n' mode korvane kamailio ratio "korvane us" "kamailio us" ratio
for line in "${summary[@]}"; do echo "$line"; done
