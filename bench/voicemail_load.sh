#!/usr/bin/env bash
# Messages left in and heard from mailboxes of the running daemon (korvane,
# both halves) per second, and the control thread's CPU time per deposit and
# per retrieval, beside an answered call of the same length through the
# personal attendant. The daemon gets a scratch folder with the domain
# example.com (mailbox prefix 8), the caller 201 (no password), one phone
# per caller, 301, 302, ..., and one mailbox per caller, 401, 402, ...
# (password "secret", PIN 1234, room for 1000 messages). The kinds of load,
# on the same daemon in this order:
#   deposit    201 calls the mailbox 840N: the greeting and the beep (8 s),
#              then 10 s of A-law speech (the pcap sipp ships, played again
#              after its 7 s), and the hang-up: the recorder writes the GSM
#              file and the message row, the owner's message-waiting state
#              is counted again;
#   retrieval  the owner 40N calls 840N with Digest, types its PIN 1234 as
#              RFC 4733 events, hears the first new message (its
#              announcement and the 10 s of audio) and keys 9 to save it,
#              then hangs up (about 20 s in all);
#   attendant  the reference: 201 calls the phone 30N, which answers at
#              once; 201 hangs up 18 s later (the deposit's length).
# Retrievals run after the deposits of their round and take longer, so
# every retrieval finds a new message. An owner's calls in flight at once
# hear the same first new message, so fewer messages are saved than heard
# (the "messages" column: rows held / of them still new).
# The columns and the CPU accounting are bench/attendant_call_load.sh's:
# "control" is the control timer thread's CPU time per call (call control,
# the mailbox and its message store run there), with the daemon's idle CPU
# time per second taken off. sipp's calls still in flight at the end of a
# load are ended there; the daemon is left a few seconds to clear them
# before the next load, and what they cost falls to the load they were part
# of (the same for each kind, as the calls are of one length).
#   bench/voicemail_load.sh [build folder] [seconds] [callers]
# Defaults: build 45 4. ROUNDS (3) repeats the three kinds on a daemon
# started afresh; USERS (5) is the calls in flight per sipp. Needs
# sip-tester (scripts/install-deps.sh --tests), the korvane target and the
# prompts (the prompt_files target). Run on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-45}"
processes="${3:-4}"
rounds="${ROUNDS:-3}"
users="${USERS:-5}"
# shellcheck source=bench/sip_load_common.sh
source bench/sip_load_common.sh

load_begin korvane
[ $((processes * users)) -lt 250 ] || { echo "callers x USERS must stay under 250" >&2; exit 1; }
[ -f "$build/audio_en/mb_beep.wav" ] || [ -d "$build/audio_en" ] ||
    { echo "missing $build/audio_en (build the prompt_files target first)" >&2; exit 1; }

# The phones answer as in bench/attendant_call_load.sh.
write_phone_scenario

# The caller's side of a call from 201, offering A-law and telephone
# events: the INVITE with its provisional answers, 200 and ACK.
a_law_invite() {
    phone_call_invite | sed -e 's|m=audio \[media_port\] RTP/AVP 0$|m=audio [media_port] RTP/AVP 8 101|' \
        -e 's|^\( *\)a=rtpmap:0 PCMU/8000$|\1a=rtpmap:8 PCMA/8000\n\1a=rtpmap:101 telephone-event/8000|'
}

# attendant: answered, 18 s, BYE.
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="voicemail_load_attendant">'
    phone_call_invite
    echo '  <recv response="200" rrs="true"/>'
    dialog_request ACK 1 sip:201@example.com
    echo '  <pause milliseconds="18000"/>'
    dialog_request BYE 2 sip:201@example.com
    echo '  <recv response="200"/>'
    echo '</scenario>'
} >"$work/attendant.xml"

# deposit: answered, 8 s of greeting, 10 s of speech, BYE.
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="voicemail_load_deposit">'
    a_law_invite
    echo '  <recv response="200" rrs="true"/>'
    dialog_request ACK 1 sip:201@example.com
    echo '  <pause milliseconds="8000"/>'
    echo '  <nop><action><exec play_pcap_audio="/usr/share/sip-tester/g711a.pcap"/></action></nop>'
    echo '  <pause milliseconds="7050"/>'
    echo '  <nop><action><exec play_pcap_audio="/usr/share/sip-tester/g711a.pcap"/></action></nop>'
    echo '  <pause milliseconds="2950"/>'
    dialog_request BYE 2 sip:201@example.com
    echo '  <recv response="200"/>'
    echo '</scenario>'
} >"$work/deposit.xml"

# retrieval, one an owner ($work/retrieval-N.xml): the INVITE from 40N
# challenged (401, ACK) and sent again with its credentials, 200, ACK, the
# PIN, the message heard, 9, BYE.
for i in $(seq "$processes"); do
    owner=$((400 + i))
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo '<scenario name="voicemail_load_retrieval">'
        extension_invite "$owner" 1 | sed -e 's|m=audio \[media_port\] RTP/AVP 0$|& 101|' \
            -e 's|^\( *\)a=rtpmap:0 PCMU/8000$|&\n\1a=rtpmap:101 telephone-event/8000|'
        cat <<XML
  <recv response="100" optional="true"/>
  <recv response="401" auth="true"/>
  <send>
    <![CDATA[

      ACK sip:[service]@example.com SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-3]
      From: <sip:$owner@example.com>;tag=[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
XML
        extension_invite "$owner" 2 auth | sed -e 's|m=audio \[media_port\] RTP/AVP 0$|& 101|' \
            -e 's|^\( *\)a=rtpmap:0 PCMU/8000$|&\n\1a=rtpmap:101 telephone-event/8000|'
        cat <<'XML'
  <label id="progress"/>
  <recv response="100" optional="true" next="progress"/>
  <recv response="180" optional="true" next="progress"/>
  <recv response="183" optional="true" next="progress"/>
  <recv response="200" rrs="true"/>
XML
        dialog_request ACK 2 "sip:$owner@example.com"
        echo '  <pause milliseconds="1000"/>'
        for key in 1 2 3 4; do
            echo "  <nop><action><exec play_pcap_audio=\"/usr/share/sip-tester/dtmf_2833_$key.pcap\"/></action></nop>"
            echo '  <pause milliseconds="600"/>'
        done
        echo '  <pause milliseconds="16000"/>'
        echo '  <nop><action><exec play_pcap_audio="/usr/share/sip-tester/dtmf_2833_9.pcap"/></action></nop>'
        echo '  <pause milliseconds="600"/>'
        dialog_request BYE 3 "sip:$owner@example.com"
        echo '  <recv response="200"/>'
        echo '</scenario>'
    } >"$work/retrieval-$i.xml"
done

# The extra sipp arguments of the N-th caller of the kind in $kind.
sipp_args() {
    case $kind in
    attendant) printf '%s\n' -s $((300 + $1)) -aa ;;
    deposit) printf '%s\n' -s $((8400 + $1)) -aa ;;
    retrieval) printf '%s\n' -s $((8400 + $1)) -au $((400 + $1)) -ap secret -aa ;;
    esac
}

# The extensions: bench/sip_load_common.sh's 201 and phones, then the
# mailboxes 401 to 400 + N.
extensions() {
    local i
    phone_extensions "$processes"
    for i in $(seq "$processes"); do
        echo "$((400 + i)) <password>secret</password><mb_pin>1234</mb_pin><mb_size>1000</mb_size><mb_offer_cell>false</mb_offer_cell>"
    done
}

# Starts the daemon afresh with the prompts, registers the phones and starts
# them; sets server_pid, port, and idle (as bench/attendant_call_load.sh).
start_daemon() {
    local folder before after begun ended name
    make_korvane_folder "$work/pbx" "${phone_call_settings[@]}" < <(extensions)
    sed -i 's|</name></row>|</name><mb_prefix>8</mb_prefix></row>|' "$work/pbx/domains/1.xml"
    for folder in audio_en audio_moh; do
        [ -d "$build/$folder" ] && ln -sfn "$(realpath "$build/$folder")" "$work/pbx/$folder"
    done
    start_korvane "$work/pbx" "$server_cpu"
    start_phones "$processes" "$other_cpus"
    sleep 1
    before=$(daemon_us)
    begun=$(date +%s.%N)
    sleep 2
    after=$(daemon_us)
    ended=$(date +%s.%N)
    idle=$(for name in control korvane sip sip-timer all; do
        awk -v n="$name" -v a="$(us_of "$after" "$name")" -v b="$(us_of "$before" "$name")" \
            -v s="$begun" -v e="$ended" 'BEGIN { printf "%s %.1f\n", n, (a - b) / (e - s) }'
    done)
}

# The daemon's threads' CPU time by name and, as "all", of every thread.
daemon_us() {
    thread_us "$server_pid" | awk '{ print; all += $2 } END { print "all", all }'
}

# The messages the mailboxes hold, and of them the new ones.
message_counts() {
    local all new
    all=$(grep -l '<type>vmail</type>' "$work"/pbx/messages/*.xml 2>/dev/null | wc -l)
    new=$(grep -l '<new>true</new>' "$work"/pbx/messages/*.xml 2>/dev/null | wc -l)
    echo "$all $new"
}

# One load of the kind, with the daemon's few seconds to clear what sipp
# left in flight: "calls/ks calls failed retrans control main sip sip-timer
# all" (calls per 1000 s; the last five in us per call).
run() {
    local before after start end rate failed retrans total n name line=""
    before=$(daemon_us)
    start=$(date +%s.%N)
    # Counted as a thousand requests a call, for the rate in calls per
    # 1000 s (calls come a few a second).
    read -r rate failed retrans total < <(drive "$kind" "$port" "$other_cpus" 1000)
    total=$((total / 1000))
    sleep 5
    end=$(date +%s.%N)
    after=$(daemon_us)
    n=$((total + failed))
    for name in control korvane sip sip-timer all; do
        line+=" $(awk -v a="$(us_of "$after" "$name")" -v b="$(us_of "$before" "$name")" \
            -v i="$(us_of "$idle" "$name")" -v s="$start" -v e="$end" -v n="$n" \
            'BEGIN { printf "%.1f", n ? (a - b - i * (e - s)) / n : 0 }')"
    done
    echo "$rate $total $failed $retrans$line"
}

# Calls per second from calls per 1000 s.
per_second() { awk -v r="$1" 'BEGIN { printf "%.2f", r / 1000 }'; }

echo "korvane on core $server_cpu, sipp on $other_cpus; $processes mailboxes, $processes callers x $users in flight, ${seconds}s a load, $rounds rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
row() { printf '%-10s %9s %6s %7s %8s %9s %7s %7s %9s %8s %9s\n' "$@"; }
row kind calls/s calls failed retrans control main sip sip-timer all messages
row "" "" "" "" "" "us/call" us/call us/call us/call us/call all/new
for _ in $(seq "$rounds"); do
    start_daemon
    for kind in deposit retrieval attendant; do
        read -r rate total failed retrans control main sipt timer all < <(run)
        read -r held new < <(message_counts)
        # A retrieval that found no new message heard none: not counted.
        if [ "$kind" = retrieval ] && [ "$new" -eq 0 ]; then failed=$((failed + 1)); fi
        # The idle time taken off came out larger than the load's: the
        # daemon was still busy while idle was measured. Not counted.
        if awk -v c="$control" 'BEGIN { exit !(c < 0) }'; then failed=$((failed + 1)); fi
        row "$kind" "$(rate_cell "$(per_second "$rate")" "$failed" "$total")" "$total" "$failed" "$retrans" "$control" \
            "$main" "$sipt" "$timer" "$all" "$held/$new"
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
for kind in deposit retrieval attendant; do
    read -r rmin rmed < <(min_median "${round_rates[$kind]:-}")
    read -r cmin cmed < <(min_median "${round_cpus[$kind]:-}")
    printf '%-10s calls/s min %s median %s; control us per call min %s median %s\n' \
        "$kind" "$(per_second "$rmin")" "$(per_second "$rmed")" "$cmin" "$cmed"
done
awk -v d="${least_cpu[deposit]:-0}" -v r="${least_cpu[retrieval]:-0}" -v a="${least_cpu[attendant]:-0}" 'BEGIN {
    if (a > 0)
        printf "least control time per call / the attendant call'"'"'s: deposit %.2f, retrieval %.2f (goal: at most 2.00)\n",
            d / a, r / a
}'
