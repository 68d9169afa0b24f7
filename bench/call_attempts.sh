#!/usr/bin/env bash
# Call attempts per second through both halves of the running daemon
# (korvane) and the control thread's CPU time per attempt, with sipp callers
# over UDP at a rising rate. The daemon gets a scratch folder with the domain
# example.com and three extensions: 201 with a password, 202 and 203 without.
# The kinds of attempt (fourth argument, in that order by default):
#   unknown-caller  an INVITE from 299, whom no domain knows: the dialog
#                   policy refuses it with 403 (both halves, no call object);
#   wrong-password  201 with a wrong password: 401, the INVITE again with
#                   credentials, 401 again (two INVITEs per attempt); at
#                   most 480 attempts a rate, as the server half keeps the
#                   call port of each (of 512) for good;
#   unknown-name    203 (no password) calls "nobody", which names no account
#                   and is no number: admitted, set up (call object and leg)
#                   and refused with 404 by the routing;
#   admitted        201 authenticates by Digest (401, then the INVITE with the
#                   right password) and calls 202: admitted, set up (call
#                   object, leg rows, admission checks) and routed to the
#                   extension, whose call handler (a refusing stand-in until
#                   the attendant exists) ends the call with 503; every
#                   ended call leaves its call record.
# Each rate runs for the given seconds on a daemon started afresh (its idle
# CPU time per second, timers and polls, is taken off); an attempt counts
# when sipp saw the whole exchange. "control" is the CPU time of the control timer thread (the
# link's drain: admission, set-up and routing run there) per attempt, "main"
# the main thread's (the control half's main loop), "sip" and "sip-timer" the
# server half's two threads, all from /proc/PID/task/*/ by thread name
# (sched's sum_exec_runtime when the kernel has it, else stat's clock ticks);
# "failed" and "retrans" are sipp's counts. The rate rises until the daemon
# falls behind (under 90 % of the offered rate, or failed attempts: that
# rate shows as failed(RATE) and stays out of the summary).
#   bench/call_attempts.sh [build folder] [seconds] [rates] [kinds]
# Defaults: build 5 "100 200 400 800 1600 3200" "unknown-caller wrong-password
# unknown-name admitted". SIPP (2) is the sipp processes sharing the rate;
# WRAP, when set, a command the daemon runs under (a profiler, say).
# Needs sip-tester (scripts/install-deps.sh --tests) and the korvane target.
# Run on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-5}"
rates="${3:-100 200 400 800 1600 3200}"
kinds="${4:-unknown-caller wrong-password unknown-name admitted}"
sipps="${SIPP:-2}"
# shellcheck source=bench/sip_load_common.sh
source bench/sip_load_common.sh
load_begin korvane

# The daemon's folder: 201 with a password, 202 and 203 without; the
# settings of the phone loads (no address blocked, no RTP load limit).
dir="$work/pbx"
make_korvane_folder "$dir" "${phone_call_settings[@]}" \
    < <(printf '%s\n' "201 <password>pw-201-secret</password>" "202 " "203 ")

# The scenarios, their INVITEs from [user] (extension_invite).

# The ACK of a failure, on the branch of the INVITE it answers (taken from
# the answer's Via into the variable branch).
ack() {
    cat <<XML
  <send>
    <![CDATA[

      ACK sip:[service]@example.com SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[\$branch]
      From: <sip:[user]@example.com>;tag=[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: $1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
XML
}
# A failure answer: its code, then attributes of the recv.
failure() {
    cat <<XML
  <recv response="$1" $2>
    <action>
      <ereg regexp="branch=([^;]*)" search_in="hdr" header="Via:" assign_to="via,branch"/>
    </action>
  </recv>
XML
}
# scenario NAME FINAL-CODE CHALLENGED: the INVITE, when challenged the 401,
# its ACK and the INVITE with credentials, then the final answer and its ACK.
# A caller-id update (INFO) on the way gets its 200.
scenario() {
    local cseq=1
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$1\">"
        extension_invite "[user]" 1
        echo '  <recv response="100" optional="true"/>'
        if [ "$3" = challenged ]; then
            failure 401 'auth="true"'
            ack 1
            cseq=2
            extension_invite "[user]" 2 auth
        fi
        cat <<XML
  <label id="wait"/>
  <recv response="100" optional="true"/>
  <recv request="INFO" optional="true" next="info"/>
  <recv response="180" optional="true"/>
  <recv response="183" optional="true"/>
XML
        failure "$2" 'next="final"'
        echo '  <label id="info"/>'
        answer_ok ' next="wait"'
        echo '  <label id="final"/>'
        ack "$cseq"
        echo '  <Reference variables="via"/>'
        echo '</scenario>'
    } >"$work/$1.xml"
}
scenario unknown-caller 403 plain
scenario wrong-password 401 challenged
scenario unknown-name 404 plain
scenario admitted 503 challenged
# The caller, the called number and the password of each kind.
sipp_args() {
    case $1 in
    unknown-caller) echo "-key user 299 -s 202" ;;
    wrong-password) echo "-key user 201 -s 202 -au 201 -ap not-the-password" ;;
    unknown-name) echo "-key user 203 -s nobody" ;;
    admitted) echo "-key user 201 -s 202 -au 201 -ap pw-201-secret" ;;
    esac
}

# Starts the daemon afresh on a copy of the folder (a refused Digest attempt
# keeps its call port, so no run inherits another's), and takes the threads'
# CPU time per second while no call comes (timers, polls), which each run's
# figures leave out: "name microseconds-per-second" lines in idle.
start_daemon() {
    rm -rf "$work/run"
    cp -r "$dir" "$work/run"
    start_korvane "$work/run" ""
    sleep 1
    local before after begun ended name
    before=$(thread_us "$server_pid")
    begun=$(date +%s.%N)
    sleep 2
    after=$(thread_us "$server_pid")
    ended=$(date +%s.%N)
    idle=$(for name in control korvane sip sip-timer; do
        awk -v n="$name" -v a="$(us_of "$after" "$name")" -v b="$(us_of "$before" "$name")" \
            -v s="$begun" -v e="$ended" 'BEGIN { printf "%s %.1f\n", n, (a - b) / (e - s) }'
    done)
}

# One run of a kind at a rate: prints "achieved-rate attempts failed
# retransmissions control main sip sip-timer" (the last four in us per
# attempt).
run() {
    local kind=$1 rate=$2 i local_ports ports before after start end runs=() args
    local calls=$((rate * seconds)) share
    # The server half keeps the call port of a caller that failed its Digest
    # check: wrong passwords stay under its 512 ports.
    if [ "$kind" = wrong-password ] && [ "$calls" -gt 480 ]; then calls=480; fi
    share=$(awk -v r="$rate" -v n="$sipps" 'BEGIN { printf "%.3f", r / n }')
    mapfile -t local_ports < <(sipp_ports "$sipps")
    read -r -a args < <(sipp_args "$kind")
    rm -f "$work"/stat*.csv "$work"/errors*.log
    before=$(thread_us "$server_pid")
    start=$(date +%s.%N)
    for i in $(seq "$sipps"); do
        read -r -a ports <<<"${local_ports[$((i - 1))]}"
        timeout $((seconds * 4 + 60)) sipp -sf "$work/$kind.xml" "${args[@]}" -r "$share" \
            -rp 1000 -m $((calls / sipps)) -l $((rate * 4 / sipps + 10)) -buff_size 4194304 \
            -recv_timeout 10000 -nostdin -trace_stat -stf "$work/stat$i.csv" -fd 1 \
            -trace_err -error_file "$work/errors$i.log" \
            -i 127.0.0.1 "${ports[@]}" "127.0.0.1:$port" >/dev/null 2>&1 &
        runs+=($!)
    done
    for i in "${runs[@]}"; do wait "$i" || true; done
    end=$(date +%s.%N)
    after=$(thread_us "$server_pid")
    # The rate: attempts over the time from the first sipp's start to the
    # last one's final statistics.
    python3 - "$work"/stat*.csv <<'PY' | {
import sys
completed = failed = retrans = 0
first, last = None, None
epoch = lambda text: float(text.split("\t")[-1])  # "date<TAB>time<TAB>epoch"
for path in sys.argv[1:]:
    lines = [l for l in open(path).read().split("\n") if l.count(";") > 10]
    row = dict(zip(lines[0].split(";"), lines[-1].split(";")))
    completed += int(row["SuccessfulCall(C)"])
    failed += int(row["FailedCall(C)"])
    retrans += int(row["Retransmissions(C)"])
    begun, ended = epoch(row["StartTime"]), epoch(row["CurrentTime"])
    first = begun if first is None else min(first, begun)
    last = ended if last is None else max(last, ended)
print(completed, failed, retrans, "%.0f" % (completed / (last - first) if last > first else 0))
PY
        read -r completed failed retrans achieved
        local n=$((completed + failed)) name line=""
        for name in control korvane sip sip-timer; do
            line+=" $(awk -v a="$(us_of "$after" "$name")" -v b="$(us_of "$before" "$name")" \
                -v i="$(us_of "$idle" "$name")" -v s="$start" -v e="$end" -v n="$n" \
                'BEGIN { printf "%.1f", n ? (a - b - i * (e - s)) / n : 0 }')"
        done
        echo "$achieved $completed $failed $retrans$line"
    }
}

echo "korvane $("$korvane" --version 2>&1 | head -1), $(nproc) cores, $sipps sipp x rate/$sipps, ${seconds}s a rate"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
row() { printf '%-15s %7s %14s %8s %7s %8s %9s %7s %7s %9s\n' "$@"; }
row kind offered attempts/s attempts failed retrans "control" main sip sip-timer
row "" "/s" "" "" "" "" "us/att" us/att us/att us/att
for kind in $kinds; do
    for rate in $rates; do
        start_daemon
        read -r achieved completed failed retrans control main sipt timer < <(run "$kind" "$rate")
        stop_server
        row "$kind" "$rate" "$(rate_cell "$achieved" "$failed" "$completed")" "$completed" "$failed" \
            "$retrans" "$control" "$main" "$sipt" "$timer"
        if ! round_ok "$failed" "$completed"; then
            show_sipp_errors "$kind at $rate/s"
            if [ "$completed" -eq 0 ]; then
                echo "the daemon's log:" >&2
                tail -n 20 "$korvane_dir/out.txt" >&2
            fi
            break
        fi
        [ $((achieved * 10)) -lt $((rate * 9)) ] && break
        keep_round "$kind" "$achieved" "$control" "$failed" "$completed"
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "best attempts/s kept up, and the least control-thread us per attempt"
printf '%-15s %10s %12s\n' kind attempts/s "control us"
for kind in $kinds; do
    printf '%-15s %10s %12s\n' "$kind" "${best_rate[$kind]:-0}" "${least_cpu[$kind]:-0}"
done
