#!/usr/bin/env bash
# G.711 calls relayed by the RTP engine of the server half (korvane-sipd)
# beside a bare relay loop (rtp_relay_bare: epoll, recvmmsg, sendmmsg and
# nothing else), in the same run, carrying the same sipp traffic: sipp
# processes place CALLS pairs of calls (2 x CALLS legs), each leg streaming
# 20-ms PCMU packets (sipp's rtp_stream), and the relay joins the two legs of
# each pair. The relays, each started afresh and pinned to one core (the
# sipp processes on the other cores), the relaying thread at the lowest
# real-time priority, as in the daemon:
#   half-alone  the server half alone: korvane-sipd answers the calls
#               (bench/call_load.rules as its stub control half) and joins
#               each pair with ConnectCalls, in pass-through (packets
#               re-stamped and sent as they come);
#   clocked     the same half alone with allow_pass_through=false: the
#               packets go through the jitter buffers and leave on the 10-ms
#               clock;
#   bare        sipp answers the calls with the bare loop's ports in its
#               SDP; the loop relays what one socket of a pair receives on
#               the other, to the source that socket learned.
# Over a window of SECONDS once every pair is joined and streaming:
# "in/s" and "out/s" are the packets the relay received and sent per
# second, "CPU %" the share of one core its relaying thread used (the RTP
# thread, or the bare loop's one thread; "proc %" all of korvane-sipd's
# threads), "pps/core" the packets sent per second of that thread's CPU
# time, "allocs/pkt" the pool blocks the RTP thread took per packet sent,
# and "late p50/p99/p99.9/max" how late the 10-ms clock's ticks ran, in us
# (measured in the RTP thread as each tick starts; the clock runs only for
# ports that are not in pass-through). The summary compares the engine's
# packets per core with the bare loop's of the same round.
#   bench/rtp_relay.sh [build folder] [seconds] [calls]
# Defaults: build 20 256 (256 relayed calls, 512 legs: every call port of
# korvane-sipd). ROUNDS (2) repeats the three relays; SIPP_PAIRS (2) is the
# number of sipp processes per side of the calls; SERVER_CPU (the last core)
# is the relays' core. Needs sip-tester and sox (scripts/install-deps.sh
# --tests) and the korvane-sipd and rtp_relay_bare targets. Run on an idle
# machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-20}"
calls="${3:-256}"
rounds="${ROUNDS:-2}"
sipp_pairs="${SIPP_PAIRS:-2}"
# shellcheck source=bench/sip_load_common.sh
source bench/sip_load_common.sh

sipd="$build/tests/korvane-sipd"
bare="$build/bench/rtp_relay_bare"
for program in "$sipd" "$bare"; do
    [ -x "$program" ] || { echo "missing $program (build it first)" >&2; exit 1; }
done
for tool in sipp sox; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh --tests)" >&2; exit 1; }
done
cores=$(nproc)
[ "$cores" -ge 2 ] || { echo "needs at least two cores" >&2; exit 1; }
[ "$calls" -ge "$sipp_pairs" ] && [ $((2 * calls)) -le 512 ] ||
    { echo "calls: $sipp_pairs to 256" >&2; exit 1; }
server_cpu="${SERVER_CPU:-$((cores - 1))}"
other_cpus=$(seq 0 $((cores - 1)) | grep -vx "$server_cpu" | paste -sd, -)
work=$(mktemp -d /tmp/korvane-rtp-relay-XXXXXX)
pids=()
sipps=()
cleanup() {
    for pid in "${sipps[@]}" "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    exec 8>&- 9>&-
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Two seconds of a 440 Hz tone in PCMU, streamed in a loop by every leg.
sox -n -r 8000 -c 1 -t ul "$work/tone.ul" synth 2 sine 440 vol 0.5

# A leg: the INVITE with PCMU and RFC 4733 events (as phones offer them;
# without, the engine listens for in-band keys in every packet), the answer,
# then the tone until it is stopped. Its Call-ID comes from -cid_str, so that the legs are known by
# name; sipp sends the RTP of all its calls from its media port.
cat >"$work/leg.xml" <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="rtp_relay_leg">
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
      m=audio [media_port] RTP/AVP 0 101
      a=rtpmap:0 PCMU/8000
      a=rtpmap:101 telephone-event/8000
      a=fmtp:101 0-15
      a=ptime:20

    ]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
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
  <nop><action><exec rtp_stream="$work/tone.ul,-1,0"/></action></nop>
  <pause milliseconds="3600000"/>
</scenario>
XML

# The answering side of the bare relay: the port of the bare loop's socket
# from the injection file, one a call in turn.
cat >"$work/answer.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="rtp_relay_answer">
  <recv request="INVITE"/>
  <send>
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]relay[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:[local_ip]:[local_port];transport=[transport]>
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=relay 1 1 IN IP4 127.0.0.1
      s=-
      c=IN IP4 127.0.0.1
      t=0 0
      m=audio [field0] RTP/AVP 0 101
      a=rtpmap:0 PCMU/8000
      a=rtpmap:101 telephone-event/8000
      a=fmtp:101 0-15
      a=ptime:20

    ]]>
  </send>
  <recv request="ACK"/>
  <recv request="BYE"/>
</scenario>
XML

# Starts the sipp processes of both sides: SIPP_PAIRS per side, the calls
# split among them; side a of pair k calls "a<k>-<n>@rtp.bench" to the
# first address, side b "b<k>-<n>@rtp.bench" to the second.
start_legs() {
    local to_a=$1 to_b=$2 k side per local_ports ports i=0
    mapfile -t local_ports < <(sipp_ports $((2 * sipp_pairs)))
    per=$((calls / sipp_pairs))
    sipps=()
    for k in $(seq "$sipp_pairs"); do
        for side in a b; do
            local to=$to_a count=$per
            [ "$side" = b ] && to=$to_b
            [ "$k" = "$sipp_pairs" ] && count=$((calls - per * (sipp_pairs - 1)))
            read -r -a ports <<<"${local_ports[$i]}"
            taskset -c "$other_cpus" sipp -sf "$work/leg.xml" -cid_str "$side$k-%u@rtp.bench" \
                -m "$count" -l "$count" -r 200 -i 127.0.0.1 "${ports[@]}" -buff_size 4194304 -nostdin \
                -trace_err -error_file "$work/sipp-$side$k.err" "$to" >/dev/null 2>&1 &
            sipps+=($!)
            i=$((i + 1))
        done
    done
}
stop_legs() {
    for pid in "${sipps[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${sipps[@]}"; do wait "$pid" 2>/dev/null || true; done
    sipps=()
}

# The value of name=value in a line of figures.
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }

# One line of figures from a relay: writes the command to the descriptor
# and waits for the next line starting with the prefix in the output file.
ask() {
    local fd=$1 request=$2 prefix=$3 output=$4 before
    before=$(grep -c "^$prefix " "$output" || true)
    echo "$request" >&"$fd"
    for _ in $(seq 200); do
        if [ "$(grep -c "^$prefix " "$output" || true)" -gt "$before" ]; then
            grep "^$prefix " "$output" | tail -1
            return 0
        fi
        sleep 0.05
    done
    echo "no answer to $request" >&2
    exit 1
}
sipd_figures() { ask 9 rtp RTP "$work/sipd.out"; }
bare_figures() { ask 8 stats STATS "$work/bare.out"; }

# Waits (up to a minute) until the check, a command, succeeds; else shows
# the last figures and the first errors of the sipp processes, and fails.
wait_until() {
    for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
    echo "gave up waiting: $*" >&2
    grep -h '^RTP ' "$work/sipd.out" 2>/dev/null | tail -1 >&2
    for f in "$work"/sipp-*.err; do [ -f "$f" ] && head -c 600 "$f" >&2 && echo >&2; done
    return 1
}
all_ports_up() { [ "$(field ports "$(sipd_figures)")" -ge $((2 * calls)) ]; }
all_sending() {
    local line
    line=$(sipd_figures)
    [ "$(field sending "$line")" -ge $((2 * calls)) ]
}
bare_line() {
    bare_figures | sed 's/^STATS \([0-9]*\) \([0-9]*\) \([0-9]*\)/STATS received=\1 sent=\2 cpu_ns=\3/'
}
# Whether the bare loop relays (nearly) every leg's 50 packets a second.
streaming_bare() {
    local a b
    a=$(field sent "$(bare_line)")
    sleep 0.5
    b=$(field sent "$(bare_line)")
    [ $((b - a)) -ge $((calls * 45)) ]  # 90 % of 2 x calls x 50 x 0.5
}

# One measurement of the engine: "in/s out/s cpu% proc% pps/core
# allocs/pkt p50 p99 p99.9 max ports pass_through".
measure_korvane() {
    local extra=("$@") first last ticks_before ticks_after n
    # performance_limit 100: the load protection (new calls refused above
    # the limit, calls ended above half-way to 100 %) stays out of the
    # measurement.
    start_korvane_sipd bench/call_load.rules "$server_cpu" --real-time \
        --set allow_empty_passwords=true --set "codec_preference=0 8" \
        --set performance_limit=100 "${extra[@]}"
    start_legs "127.0.0.1:$port" "127.0.0.1:$port"
    wait_until all_ports_up
    sleep 1
    for k in $(seq "$sipp_pairs"); do
        local count=$((calls / sipp_pairs))
        [ "$k" = "$sipp_pairs" ] && count=$((calls - count * (sipp_pairs - 1)))
        for n in $(seq "$count"); do
            echo "<sns:ConnectCalls><CallID>a$k-$n@rtp.bench</CallID><CallID>b$k-$n@rtp.bench</CallID></sns:ConnectCalls>"
        done
    done >&9
    wait_until all_sending
    sleep 3
    first=$(sipd_figures)
    ticks_before=$(cpu_ticks "$server_pid")
    sleep "$seconds"
    last=$(sipd_figures)
    ticks_after=$(cpu_ticks "$server_pid")
    stop_legs
    stop_server
    awk -v s="$seconds" -v hz="$(getconf CLK_TCK)" -v t=$((ticks_after - ticks_before)) \
        -v r0="$(field received "$first")" -v r1="$(field received "$last")" \
        -v o0="$(field sent "$first")" -v o1="$(field sent "$last")" \
        -v c0="$(field cpu_ns "$first")" -v c1="$(field cpu_ns "$last")" \
        -v b0="$(field blocks_taken "$first")" -v b1="$(field blocks_taken "$last")" \
        -v p50="$(field late_p50_us "$last")" -v p99="$(field late_p99_us "$last")" \
        -v p999="$(field late_p999_us "$last")" -v pmax="$(field late_max_us "$last")" \
        -v ticks="$(field ticks "$last")" -v ports="$(field ports "$last")" \
        -v pt="$(field pass_through "$last")" 'BEGIN {
            out = o1 - o0; cpu = (c1 - c0) / 1e9
            if (ticks == 0) p50 = p99 = p999 = pmax = "-"
            printf "%.0f %.0f %.2f %.2f %.0f %.6f %s %s %s %s %d %d\n", (r1 - r0) / s, out / s,
                100 * cpu / s, 100 * t / hz / s, (cpu > 0 ? out / cpu : 0),
                (out > 0 ? (b1 - b0) / out : 0), p50, p99, p999, pmax, ports, pt
        }'
}

# One measurement of the bare loop: "in/s out/s cpu% pps/core".
measure_bare() {
    local first last answer_ports
    rm -f "$work/bare.in"
    mkfifo "$work/bare.in"
    taskset -c "$server_cpu" chrt --rr 1 "$bare" "$calls" "$work/ports_a.csv" "$work/ports_b.csv" \
        <"$work/bare.in" >"$work/bare.out" 2>&1 &
    pids+=($!)
    exec 8>"$work/bare.in"
    wait_until grep -q '^READY' "$work/bare.out"
    # The answering sipp of each side hands out the loop's ports of that side.
    mapfile -t answer_ports < <(sipp_ports 2)
    local answers=() sides=(a b) to=() ports i
    for i in 0 1; do
        read -r -a ports <<<"${answer_ports[$i]}"
        to+=("127.0.0.1:${ports[1]}")
        taskset -c "$other_cpus" sipp -sf "$work/answer.xml" -inf "$work/ports_${sides[$i]}.csv" \
            -i 127.0.0.1 "${ports[@]}" -buff_size 4194304 -nostdin >/dev/null 2>&1 &
        answers+=($!)
    done
    start_legs "${to[@]}"
    sipps+=("${answers[@]}")
    wait_until streaming_bare
    sleep 3
    first=$(bare_line)
    sleep "$seconds"
    last=$(bare_line)
    stop_legs
    echo quit >&8
    exec 8>&-
    awk -v s="$seconds" -v r0="$(field received "$first")" -v r1="$(field received "$last")" \
        -v o0="$(field sent "$first")" -v o1="$(field sent "$last")" \
        -v c0="$(field cpu_ns "$first")" -v c1="$(field cpu_ns "$last")" 'BEGIN {
            out = o1 - o0; cpu = (c1 - c0) / 1e9
            printf "%.0f %.0f %.2f %.0f\n", (r1 - r0) / s, out / s, 100 * cpu / s,
                (cpu > 0 ? out / cpu : 0)
        }'
}

echo "cores $cores, relays on core $server_cpu, sipp on $other_cpus; $calls calls ($((2 * calls)) legs, 20-ms PCMU), $((2 * sipp_pairs)) sipp processes, ${seconds}s x $rounds rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
row() { printf '%-6s %-10s %7s %7s %6s %6s %9s %10s %6s %6s %6s %6s\n' "$@"; }
row round relay in/s out/s "CPU %" "proc %" pps/core allocs/pkt p50 p99 p99.9 max
summary=()
for round in $(seq "$rounds"); do
    # Each measurement runs in this shell (its processes are the cleanup's),
    # its figures through a file.
    measure_korvane >"$work/figures"
    read -r k_in k_out k_cpu k_proc k_ppc k_alloc k50 k99 k999 kmax k_ports k_pt <"$work/figures"
    row "$round" half-alone "$k_in" "$k_out" "$k_cpu" "$k_proc" "$k_ppc" "$k_alloc" "$k50" "$k99" \
        "$k999" "$kmax"
    [ "$k_ports" -ge $((2 * calls)) ] && [ "$k_pt" -ge $((2 * calls)) ] ||
        echo "  (ports $k_ports, in pass-through $k_pt)"
    measure_korvane --set allow_pass_through=false >"$work/figures"
    read -r c_in c_out c_cpu c_proc c_ppc c_alloc c50 c99 c999 cmax _ <"$work/figures"
    row "$round" clocked "$c_in" "$c_out" "$c_cpu" "$c_proc" "$c_ppc" "$c_alloc" "$c50" "$c99" \
        "$c999" "$cmax"
    measure_bare >"$work/figures"
    read -r b_in b_out b_cpu b_ppc <"$work/figures"
    row "$round" bare "$b_in" "$b_out" "$b_cpu" - "$b_ppc" - - - - -
    summary+=("$(awk -v r="$round" -v k="$k_ppc" -v c="$c_ppc" -v b="$b_ppc" 'BEGIN {
        printf "%-6s %10.0f %10.0f %10.0f %9.2f %9.2f", r, k, c, b, b ? k / b : 0, b ? c / b : 0
    }')")
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "packets sent per second of the relaying thread's CPU time, and the engine's share of the bare loop's"
printf '%-6s %10s %10s %10s %9s %9s\n' round half-alone clocked bare "half/bare" "clk/bare"
for line in "${summary[@]}"; do echo "$line"; done
