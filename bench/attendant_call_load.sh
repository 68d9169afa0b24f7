#!/usr/bin/env bash
# Calls per second through the personal attendant of the running daemon
# (korvane, both halves) and the control thread's CPU time per call. The
# daemon gets a scratch folder with the domain example.com, the caller 201
# (no password) and one extension per sipp phone, 301, 302, ..., each with
# a password. Every phone registers with Digest, then a sipp answering
# them (180, 200 with SDP, 200 to the BYE) runs on its registered port; the
# callers, one sipp process per phone, keep USERS calls each in flight over
# UDP, each call INVITE, any provisional answers and caller-id INFO, 200,
# ACK, BYE and its 200. The kinds of load, on the same daemon in turn:
#   attendant  201 calls its phone's extension: admission, set-up, routing
#              to the extension, the attendant's entry and connection
#              (timers, ringing the registration), the answer, the hang-up
#              and the call record;
#   menu       201 calls the auto attendant 500, which answers with its
#              welcome prompt; 201 keys its phone's two-digit number (3 and
#              the phone's place, 31 for 301: two RFC 4733 events, the
#              files sipp ships), the attendant's key menu finds the
#              extension and rings and connects it; 201 hangs up 1.5 s
#              later. Its control time per call is the figure to set
#              beside the attendant kind's (the key menu's cost);
#   routing    the reference: 201 calls "nobody", which names no account:
#              admission, set-up and routing, refused with 404 (no
#              attendant), and the call record.
# "calls/s" is the rate over the window in which every sipp was past its
# first second and still calling (as bench/call_load.sh); "control" is the
# CPU time of the control timer thread (the link's drain: call control and
# the attendant run there) per call, "main" the main thread's, "sip" and
# "sip-timer" the server half's two threads, "all" every thread of the
# daemon (the RTP thread's ringback too), from /proc/PID/task/*/ by thread
# name, with the idle CPU time per second of the daemon (timers,
# polls) taken off; "failed" and "retrans" are sipp's counts (a load with
# failed calls, or none answered, shows its rate as failed(RATE) and stays
# out of the summary). The daemon
# runs on one core (SERVER_CPU, the last), the sipp processes on the others.
# The control thread's time per call is the figure that shows what the
# attendant costs.
#   bench/attendant_call_load.sh [build folder] [seconds] [phones]
# Defaults: build 10 4 (phones: at most 9, for the menu's one-digit place).
# ROUNDS (2) repeats both kinds on a daemon started
# afresh; KINDS (all three) picks kinds, a profile of one, say; USERS (10) is the calls in flight per sipp (two call ports each:
# keep phones x USERS under 250). Needs sip-tester (scripts/install-deps.sh
# --tests) and the korvane target. Run on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-10}"
processes="${3:-4}"
rounds="${ROUNDS:-2}"
users="${USERS:-10}"
# shellcheck source=bench/sip_load_common.sh
source bench/sip_load_common.sh

load_begin korvane
[ $((processes * users)) -lt 250 ] || { echo "phones x USERS must stay under 250" >&2; exit 1; }
[ "$processes" -le 9 ] || { echo "at most 9 phones" >&2; exit 1; }

# The scenarios: a phone registers with Digest by the end-to-end tests'
# register_refresh.xml; the callers' attendant calls are the shared phone
# calls; routing: the INVITE, 404 and its ACK.
write_phone_scenario
write_phone_call_scenario attendant
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="attendant_load_routing">'
    phone_call_invite
    cat <<'XML'
  <recv response="404">
    <action>
      <ereg regexp="branch=([^;]*)" search_in="hdr" header="Via:" assign_to="via,branch"/>
    </action>
  </recv>
  <send>
    <![CDATA[

      ACK sip:[service]@example.com SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[$branch]
      From: <sip:201@example.com>;tag=[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <Reference variables="via"/>
</scenario>
XML
} >"$work/routing.xml"

# The menu callers' scenarios, one a caller ($work/menu-N.xml): the INVITE
# to the attendant offering telephone events, 200, ACK, the keys 3 and N,
# BYE and its 200.
for i in $(seq "$processes"); do
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo '<scenario name="attendant_load_menu">'
        phone_call_invite | sed -e 's|m=audio \[media_port\] RTP/AVP 0$|& 101|' \
            -e 's|^\( *\)a=rtpmap:0 PCMU/8000$|&\n\1a=rtpmap:101 telephone-event/8000|'
        echo '  <recv response="200" rrs="true"/>'
        dialog_request ACK 1 sip:201@example.com
        for key in 3 "$i"; do
            echo '  <pause milliseconds="400"/>'
            echo "  <nop><action><exec play_pcap_audio=\"/usr/share/sip-tester/dtmf_2833_$key.pcap\"/></action></nop>"
        done
        echo '  <pause milliseconds="1500"/>'
        dialog_request BYE 2 sip:201@example.com
        echo '  <recv response="200"/>'
        echo '</scenario>'
    } >"$work/menu-$i.xml"
done

# The extra sipp arguments of the N-th caller of the kind in $kind.
sipp_args() {
    local target=$((300 + $1))
    [ "$kind" = routing ] && target=nobody
    [ "$kind" = menu ] && target=500
    printf '%s\n' -s "$target" -aa
}

# The auto attendant 500 and the phones' two-digit numbers (31 for 301, ...)
# added to the folder make_korvane_folder made for N phones, with the
# prompts the build made.
add_attendant() {
    python3 -c 'import os, sys
d, n = sys.argv[1], int(sys.argv[2])
def write(table, row, text):
    os.makedirs(os.path.join(d, table), exist_ok=True)
    open(os.path.join(d, table, "%d.xml" % row), "w").write(text)
users = n + 2
write("users", users, "<row><alias>%d</alias><domain>1</domain><type>attendants</type><id>1</id></row>" % users)
write("attendants", 1, "<row><verify>false</verify></row>")
write("user_alias", users, "<row><user>%d</user><domain>1</domain><name>500</name></row>" % users)
for i in range(1, n + 1):
    write("user_alias", users + i, "<row><user>%d</user><domain>1</domain><name>3%d</name></row>" % (i + 1, i))
for table, rows in (("users", users), ("user_alias", users + n), ("attendants", 1)):
    open(os.path.join(d, table, "index.txt"), "w").write(str(rows + 1))' "$1" "$2"
    local folder
    for folder in audio_en audio_moh; do
        [ -d "$build/$folder" ] && ln -sfn "$(realpath "$build/$folder")" "$1/$folder"
    done
    return 0
}

# Starts the daemon afresh, registers the phones and starts them; sets
# server_pid, port, and idle (the threads' CPU time per second while no call
# comes: "name microseconds-per-second" lines).
start_daemon() {
    make_korvane_folder "$work/pbx" "${phone_call_settings[@]}" < <(phone_extensions "$processes")
    add_attendant "$work/pbx" "$processes"
    start_korvane "$work/pbx" "$server_cpu"
    start_phones "$processes" "$other_cpus"
    measure_idle
}

echo "korvane on core $server_cpu, sipp on $other_cpus; $processes phones, $processes callers x $users in flight, ${seconds}s a load, $rounds rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
row() { printf '%-10s %14s %7s %7s %8s %9s %7s %7s %9s %8s\n' "$@"; }
row kind calls/s calls failed retrans control main sip sip-timer all
row "" "" "" "" "" "us/call" us/call us/call us/call us/call
for _ in $(seq "$rounds"); do
    start_daemon
    for kind in ${KINDS:-attendant menu routing}; do
        read -r rate total failed retrans control main sipt timer all < <(run)
        row "$kind" "$(rate_cell "$rate" "$failed" "$total")" "$total" "$failed" "$retrans" "$control" \
            "$main" "$sipt" "$timer" "$all"
        keep_round "$kind" "$rate" "$control" "$failed" "$total"
        if ! round_ok "$failed" "$total"; then
            show_sipp_errors "$kind"
            echo "the daemon's log:" >&2
            tail -n 20 "$korvane_dir/out.txt" >&2
        fi
    done
    stop_server
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v a="${best_rate[attendant]:-0}" -v r="${best_rate[routing]:-0}" -v m="${best_rate[menu]:-0}" \
    -v au="${least_cpu[attendant]:-0}" -v ru="${least_cpu[routing]:-0}" \
    -v mu="${least_cpu[menu]:-0}" 'BEGIN {
    printf "best calls/s: through the attendant %d, through the key menu %d, refused by routing %d\n", a, m, r
    printf "least control-thread us per call: through the attendant %.1f, through the key menu %.1f, refused by routing %.1f (the attendant and the answered call add %.1f)\n",
        au, mu, ru, au - ru
    if (au > 0)
        printf "key menu / attendant control time per call: %.2f (goal: at most 1.50)\n", mu / au
}'
