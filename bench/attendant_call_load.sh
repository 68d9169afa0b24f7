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
# polls) taken off; "failed" and "retrans" are sipp's counts. The daemon
# runs on one core (SERVER_CPU, the last), the sipp processes on the others.
# The control thread's time per call is the figure that shows what the
# attendant costs.
#   bench/attendant_call_load.sh [build folder] [seconds] [phones]
# Defaults: build 10 4. ROUNDS (2) repeats both kinds on a daemon started
# afresh; USERS (10) is the calls in flight per sipp (two call ports each:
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

korvane="$build/korvane"
[ -x "$korvane" ] || { echo "missing $korvane (build the korvane target first)" >&2; exit 1; }
command -v sipp >/dev/null || { echo "needs sipp (scripts/install-deps.sh --tests)" >&2; exit 1; }
cores=$(nproc)
[ "$cores" -ge 2 ] || { echo "needs at least two cores" >&2; exit 1; }
[ $((processes * users)) -lt 250 ] || { echo "phones x USERS must stay under 250" >&2; exit 1; }
server_cpu="${SERVER_CPU:-$((cores - 1))}"
other_cpus=$(seq 0 $((cores - 1)) | grep -vx "$server_cpu" | paste -sd, -)
work=$(mktemp -d /tmp/korvane-attendant-load-XXXXXX)
pids=()
trap load_cleanup EXIT

# The daemon's folder. Failed authentications do not block the callers'
# address, and the RTP load limit refuses nothing; the phones' extensions
# have no mailbox.
make_folder() {
    local dir=$1 sip_port=$2 http_port=$3 mask=$((1 << server_cpu)) i
    mkdir -p "$dir"/{domains,domain_alias,users,user_alias,extensions}
    cat >"$dir/pbx.xml" <<XML
<?xml version="1.0"?><pbx-config><ip_http_port>127.0.0.1:$http_port</ip_http_port><ip_https_port/><ip_ldap_port/><ip_ldaps_port/><ip_snmp_port/><ip_tftp_port/><ip_dhcp_monitor/><ip_public_ip_interval/><ip_sip_udp_port>127.0.0.1:$sip_port</ip_sip_udp_port><ip_sip_tcp_port/><ip_sip_tls_port/><allow_empty_passwords>true</allow_empty_passwords><blacklist_attempts>100000000</blacklist_attempts><performance_limit>0</performance_limit><affinity_mask>$mask</affinity_mask></pbx-config>
XML
    echo "<row><name>example.com</name></row>" >"$dir/domains/1.xml"
    echo "<row><domain>1</domain><name>example.com</name></row>" >"$dir/domain_alias/1.xml"
    for i in $(seq 0 "$processes"); do
        local row=$((i + 1)) name=$((300 + i)) columns="<password>secret</password><mb_enable>false</mb_enable>"
        if [ "$i" = 0 ]; then name=201 columns=""; fi
        echo "<row><alias>$row</alias><domain>1</domain><type>extensions</type><id>$row</id></row>" \
            >"$dir/users/$row.xml"
        echo "<row><user>$row</user><domain>1</domain><name>$name</name></row>" \
            >"$dir/user_alias/$row.xml"
        echo "<row>$columns</row>" >"$dir/extensions/$row.xml"
    done
}

# The scenarios: a phone registers with Digest by the end-to-end tests'
# register_refresh.xml; the rest are the load's own.
# The phone: rings, answers with PCMU, takes the ACK and the BYE.
cat >"$work/phone.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="attendant_load_phone">
  <recv request="INVITE"/>
  <send>
    <![CDATA[

      SIP/2.0 180 Ringing
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]p[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:[local_ip]:[local_port];transport=[transport]>
      Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]p[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:[local_ip]:[local_port];transport=[transport]>
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=phone 1 1 IN IP[local_ip_type] [local_ip]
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

# The callers: the INVITE from 201, any provisional answers and caller-id
# INFOs (answered by -aa), then the answer. attendant: 200, ACK, BYE and its
# 200; routing: 404 and its ACK.
invite() {
    cat <<'XML'
  <send retrans="500">
    <![CDATA[

      INVITE sip:[service]@example.com SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:201@example.com>;tag=[call_number]
      To: <sip:[service]@example.com>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:201@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=user 1 1 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <label id="progress"/>
  <recv response="100" optional="true" next="progress"/>
  <recv response="180" optional="true" next="progress"/>
  <recv response="183" optional="true" next="progress"/>
XML
}
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="attendant_load_call">'
    invite
    cat <<'XML'
  <recv response="200" rrs="true"/>
  <send>
    <![CDATA[

      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: <sip:201@example.com>;tag=[call_number]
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
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      [routes]
      From: <sip:201@example.com>;tag=[call_number]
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
} >"$work/attendant.xml"
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="attendant_load_routing">'
    invite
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

# The extra sipp arguments of the N-th caller of the kind in $kind.
sipp_args() {
    local target=$((300 + $1))
    [ "$kind" = routing ] && target=nobody
    printf '%s\n' -s "$target" -aa
}

# Starts the daemon afresh, registers the phones and starts them; sets
# daemon, sip, and idle (the threads' CPU time per second while no call
# comes: "name microseconds-per-second" lines).
daemon=""
start_daemon() {
    local http i phone_ports media_ports
    read -r sip http < <(free_udp_ports 2)
    rm -rf "$work/pbx"
    make_folder "$work/pbx" "$sip" "$http"
    taskset -c "$server_cpu" "$korvane" --no-daemon --dir "$work/pbx" --http-dir html \
        2>"$work/stderr.txt" &
    daemon=$!
    pids+=("$daemon")
    read -r -a phone_ports < <(free_udp_ports "$processes")
    read -r -a media_ports < <(free_udp_ports "$processes")
    for i in $(seq "$processes"); do
        local port=${phone_ports[$((i - 1))]} registered="" _
        for _ in $(seq 300); do
            if timeout 10 sipp -sf tests/process/sipp/register_refresh.xml -key user $((300 + i)) \
                -au $((300 + i)) -ap secret -m 1 -nostdin -recv_timeout 2000 -i 127.0.0.1 -p "$port" \
                "127.0.0.1:$sip" >/dev/null 2>&1; then
                registered=1
                break
            fi
            sleep 0.1
        done
        [ -n "$registered" ] || { echo "phone $((300 + i)) did not register:" >&2; tail -20 "$work/stderr.txt" >&2; exit 1; }
        taskset -c "$other_cpus" sipp -sf "$work/phone.xml" -aa -m 100000000 -buff_size 4194304 \
            -nostdin -i 127.0.0.1 -p "$port" -mp "${media_ports[$((i - 1))]}" "127.0.0.1:$sip" \
            >/dev/null 2>&1 &
        pids+=($!)
    done
    sleep 1
    local before after begun ended name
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
stop_daemon() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
    daemon=""
}

# The daemon's threads' CPU time by name and, as "all", of every thread.
daemon_us() {
    thread_us "$daemon" | awk '{ print; all += $2 } END { print "all", all }'
}

# One load of the kind: "calls/s calls failed retrans control main sip
# sip-timer all" (the last five in us per call).
run() {
    local before after start end rate failed retrans total n name line=""
    before=$(daemon_us)
    start=$(date +%s.%N)
    read -r rate failed retrans total < <(drive "$kind" "$sip" "$other_cpus" 1)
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

echo "korvane on core $server_cpu, sipp on $other_cpus; $processes phones, $processes callers x $users in flight, ${seconds}s a load, $rounds rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
row() { printf '%-10s %8s %7s %7s %8s %9s %7s %7s %9s %8s\n' "$@"; }
row kind calls/s calls failed retrans control main sip sip-timer all
row "" "" "" "" "" "us/call" us/call us/call us/call us/call
best_attendant=0 best_routing=0 least_attendant=0 least_routing=0
for _ in $(seq "$rounds"); do
    start_daemon
    for kind in attendant routing; do
        read -r rate total failed retrans control main sipt timer all < <(run)
        row "$kind" "$rate" "$total" "$failed" "$retrans" "$control" "$main" "$sipt" "$timer" "$all"
        if [ "$total" -eq 0 ]; then
            echo "$kind: no call got through; the daemon's log:" >&2
            tail -n 20 "$work/stderr.txt" >&2
            exit 1
        fi
        if [ "$kind" = attendant ]; then
            [ "$rate" -gt "$best_attendant" ] && best_attendant=$rate
            least_attendant=$(least "$least_attendant" "$control")
        else
            [ "$rate" -gt "$best_routing" ] && best_routing=$rate
            least_routing=$(least "$least_routing" "$control")
        fi
    done
    stop_daemon
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v a="$best_attendant" -v r="$best_routing" -v au="$least_attendant" -v ru="$least_routing" 'BEGIN {
    printf "best calls/s: through the attendant %d, refused by routing %d\n", a, r
    printf "least control-thread us per call: through the attendant %.1f, refused by routing %.1f (the attendant and the answered call add %.1f)\n",
        au, ru, au - ru
}'
