# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # set here for the script, set by it for these
# Shell functions shared by the SIP load scripts (bench/sip_load.sh,
# bench/call_load.sh, bench/register_load.sh, bench/call_attempts.sh,
# bench/attendant_call_load.sh, bench/rtp_relay.sh), sourced by them from the
# checkout's root with set -euo pipefail in force. The scripts set build,
# seconds, processes and users before they call load_begin, and define:
#   sipp_args N         the extra sipp arguments of the N-th sipp process
#                       (1 for the single call that checks a server), one a
#                       line;
#   write_kamailio_config PORT
#                       writes $work/kamailio/kamailio.cfg listening on
#                       127.0.0.1:PORT (the scripts that run kamailio).
# Scenarios are files $work/NAME.xml. Every sipp takes its SIP, control and
# media ports from sipp_ports.

# Checks the programs the script drives, words of the arguments:
# "korvane-sipd" (the server half alone), "korvane" (the daemon, both halves)
# and "kamailio", sipp always; sets cores, server_cpu (SERVER_CPU, the last
# core), other_cpus, sipd and korvane; makes the scratch folder $work and
# the folder of kamailio's files, and removes them and every process of pids
# at the end.
load_begin() {
    local need
    cores=$(nproc)
    server_cpu="${SERVER_CPU:-$((cores - 1))}"
    sipd="$build/tests/korvane-sipd"
    korvane="$build/korvane"
    command -v sipp >/dev/null || { echo "needs sipp (scripts/install-deps.sh --tests)" >&2; exit 1; }
    for need in "$@"; do
        case $need in
        korvane-sipd) [ -x "$sipd" ] || { echo "missing $sipd (build the korvane-sipd target first)" >&2; exit 1; } ;;
        korvane) [ -x "$korvane" ] || { echo "missing $korvane (build the korvane target first)" >&2; exit 1; } ;;
        kamailio) command -v kamailio >/dev/null ||
            { echo "needs kamailio (scripts/install-deps.sh --tests)" >&2; exit 1; } ;;
        esac
    done
    [ "$cores" -ge 2 ] || { echo "needs at least two cores" >&2; exit 1; }
    other_cpus=$(seq 0 $((cores - 1)) | grep -vx "$server_cpu" | paste -sd, -)
    work=$(mktemp -d "/tmp/korvane-$(basename "$0" .sh)-XXXXXX")
    chmod 755 "$work"
    pids=()
    trap load_cleanup EXIT
    # kamailio's files live in the scratch folder; as root it drops to
    # nobody once its socket is bound.
    mkdir -p "$work/kamailio"
    kamailio_user=()
    if [ "$(id -u)" = 0 ]; then
        chown nobody "$work/kamailio"
        kamailio_user=(-u nobody -g nogroup)
    fi
}
load_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    exec 9>&-
    wait 2>/dev/null || true
    rm -rf "$work"
}

# Free loopback ports, all distinct and held together while they are chosen,
# on one line: one a word of the arguments, "udp" or "tcp" a port free for
# that protocol, "control" a UDP port free on every address (sipp binds its
# control port so), "media" a UDP port p with p + 2 free as well (sipp binds
# both for media).
free_ports() {
    python3 -c 'import socket, sys
held, found = [], []
def bind(kind, host, port):
    s = socket.socket(socket.AF_INET, kind)
    try:
        s.bind((host, port))
    except OSError:
        s.close()
        return None
    held.append(s)
    return s.getsockname()[1]
for want in sys.argv[1:]:
    kind = socket.SOCK_STREAM if want == "tcp" else socket.SOCK_DGRAM
    host = "0.0.0.0" if want == "control" else "127.0.0.1"
    while True:
        p = bind(kind, host, 0)
        if want != "media" or (p < 65000 and bind(kind, host, p + 2)):
            break
    found.append(p)
print(" ".join(map(str, found)))' "$@"
}
# That many free UDP ports on the loopback address, on one line.
free_udp_ports() {
    local words=()
    for _ in $(seq "$1"); do words+=(udp); done
    free_ports "${words[@]}"
}
# The ports of that many sipp processes, one a line "-p SIP -cp CONTROL -mp
# MEDIA", chosen free so that parallel sipp processes and other tests on the
# machine never collide (sipp's own defaults are fixed ports).
sipp_ports() {
    local words=()
    for _ in $(seq "$1"); do words+=(udp control media); done
    free_ports "${words[@]}" | awk '{ for (i = 1; i < NF; i += 3) print "-p", $i, "-cp", $(i + 1), "-mp", $(i + 2) }'
}

# Runs the command every tenth of a second until it succeeds, for up to that
# many seconds; fails if it never does.
until_true() {
    local tries=$(($1 * 10))
    shift
    for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
    return 1
}

# The command prefix that pins to the cores ("" for any), as the array pinning.
pin_to() {
    pinning=()
    if [ -n "$1" ]; then pinning=(taskset -c "$1"); fi
}

# korvane-sipd on a free port with the rules file, on the given cores ("" for
# any), quiet, its standard input held open; further arguments are its own.
# Sets server_pid and port.
server_pid="" port=""
start_korvane_sipd() {
    local rules=$1 cpus=$2
    shift 2
    pin_to "$cpus"
    port=$(free_udp_ports 1)
    rm -f "$work/sipd.in"
    mkfifo "$work/sipd.in"
    "${pinning[@]}" "$sipd" --quiet --rules "$rules" \
        --set "ip_sip_udp_port=127.0.0.1:$port" --set ip_sip_tcp_port= --set ip_sip_tls_port= "$@" \
        <"$work/sipd.in" >"$work/sipd.out" 2>&1 &
    server_pid=$!
    pids+=("$server_pid")
    exec 9>"$work/sipd.in"  # holds its standard input open
    until_true 10 grep -q '^READY' "$work/sipd.out" && return 0
    echo "korvane-sipd did not start:" >&2
    cat "$work/sipd.out" >&2
    exit 1
}

# The receive buffer the daemon gives its SIP UDP socket
# (sip/transport/sip_sockets.cpp); it leaves the send buffer at the
# kernel's default, as kamailio does.
sip_udp_receive_buffer=$((1 << 20))

# The start of a kamailio configuration: one UDP receiver on 127.0.0.1:PORT
# with the daemon's receive buffer, UDP only, no DNS, no logs; the modules
# and the routes follow.
kamailio_config_head() {
    cat <<CFG
#!KAMAILIO
debug=-1
log_stderror=yes
children=1
auto_aliases=no
dns=no
rev_dns=no
disable_tcp=yes
disable_sctp=yes
maxbuffer=$sip_udp_receive_buffer
listen=udp:127.0.0.1:$1
mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
CFG
}

# kamailio on a free port with the configuration of write_kamailio_config, on
# the given cores ("" for any), once one call of the scenario succeeds
# through it. Its memory manager is tlsf: the default one spends most of the
# time looking for free shared memory once transactions or bindings pile up.
# Its shared memory holds every transaction for tm's five seconds of wait
# after the end, some 30 kB a call: at 7,000 calls/s that is a GB, so it gets
# 4 GB (the pages are touched only as they are used). Sets server_pid and
# port.
start_kamailio() {
    local cpus=$1 scenario=$2
    pin_to "$cpus"
    port=$(free_udp_ports 1)
    write_kamailio_config "$port"
    rm -f "$work/kamailio/kamailio.pid"
    "${pinning[@]}" kamailio -f "$work/kamailio/kamailio.cfg" -DD -E -x tlsf -m 4096 -M 16 \
        "${kamailio_user[@]}" -P "$work/kamailio/kamailio.pid" -Y "$work/kamailio" \
        >"$work/kamailio/log" 2>&1 &
    server_pid=$!
    pids+=("$server_pid")
    until_true 10 answers "$scenario" "$port" && return 0
    echo "kamailio did not start:" >&2
    cat "$work/kamailio/log" >&2
    exit 1
}

# The daemon's working folder DIR on free ports, only its SIP UDP port open:
# the domain example.com and its extensions, one a line of standard input
# "NAME COLUMNS" (the columns of its row in extensions, XML; given by
# redirection, not a pipe, so that port is set in this shell); further
# arguments are settings, NAME=VALUE. Sets port.
make_korvane_folder() {
    local dir=$1 http setting settings=""
    shift
    read -r port http < <(free_ports udp tcp)
    for setting in "$@"; do settings+="<${setting%%=*}>${setting#*=}</${setting%%=*}>"; done
    rm -rf "$dir"
    mkdir -p "$dir"
    cat >"$dir/pbx.xml" <<XML
<?xml version="1.0"?><pbx-config><ip_http_port>127.0.0.1:$http</ip_http_port><ip_https_port/><ip_ldap_port/><ip_ldaps_port/><ip_snmp_port/><ip_tftp_port/><ip_dhcp_monitor/><ip_public_ip_interval/><ip_sip_udp_port>127.0.0.1:$port</ip_sip_udp_port><ip_sip_tcp_port/><ip_sip_tls_port/>$settings</pbx-config>
XML
    python3 -c 'import os, sys
d = sys.argv[1]
for t in ("domains", "domain_alias", "users", "user_alias", "extensions"):
    os.makedirs(os.path.join(d, t))
def write(table, row, text):
    open(os.path.join(d, table, "%d.xml" % row), "w").write(text)
write("domains", 1, "<row><name>example.com</name></row>")
write("domain_alias", 1, "<row><domain>1</domain><name>example.com</name></row>")
row = 0
for line in sys.stdin:
    name, _, columns = line.strip().partition(" ")
    row += 1
    write("users", row, "<row><alias>%d</alias><domain>1</domain><type>extensions</type><id>%d</id></row>" % (row, row))
    write("user_alias", row, "<row><user>%d</user><domain>1</domain><name>%s</name></row>" % (row, name))
    write("extensions", row, "<row>%s</row>" % columns)
for table, rows in (("domains", 1), ("domain_alias", 1), ("users", row), ("user_alias", row), ("extensions", row)):
    open(os.path.join(d, table, "index.txt"), "w").write(str(rows + 1))' "$dir"
}
# The extensions 100000 to 100000 + N on standard output, each with the
# password "secret", for make_korvane_folder: registrars' loads take one a
# sipp process, as sipp's [authentication] takes no user name from an
# injection field (100000 is the check's before a round).
registrar_extensions() {
    local i
    for i in $(seq 0 "$1"); do echo "$((100000 + i)) <password>secret</password>"; done
}

# The daemon on its folder DIR (made by make_korvane_folder), on the given
# cores ("" for any), its output in DIR/out.txt, once its SIP port is bound;
# WRAP, when set, is a command it runs under (a profiler, say). Sets
# server_pid and korvane_dir.
korvane_dir=""
start_korvane() {
    local cpus=$2
    korvane_dir=$1
    pin_to "$cpus"
    # shellcheck disable=SC2086  # WRAP is a command line of its own
    "${pinning[@]}" ${WRAP:-} "$korvane" --no-daemon --dir "$korvane_dir" --http-dir html \
        >"$korvane_dir/out.txt" 2>&1 &
    server_pid=$!
    pids+=("$server_pid")
    for _ in $(seq 600); do
        korvane_listens && return 0
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "korvane did not open its SIP port:" >&2
    tail -20 "$korvane_dir/out.txt" >&2
    exit 1
}
# Whether the daemon has bound its SIP port.
korvane_listens() {
    ! python3 -c 'import socket, sys
socket.socket(socket.AF_INET, socket.SOCK_DGRAM).bind(("127.0.0.1", int(sys.argv[1])))' "$port" 2>/dev/null
}

# A scenario of REGISTERs in $work/NAME.xml for the address of record AOR
# (user@host), each to sip:host with Contact CONTACT: the first challenged
# (401), then COUNT - 1 more with the line CREDENTIALS, each answered 200.
#   write_register_scenario NAME AOR CONTACT CREDENTIALS COUNT
write_register_scenario() {
    local name=$1 aor=$2 contact=$3 credentials=$4 count=$5 cseq extra
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        for cseq in $(seq "$count"); do
            extra=""
            if [ "$cseq" -gt 1 ]; then extra=$'\n'"      $credentials"; fi
            cat <<XML
  <send retrans="500">
    <![CDATA[

      REGISTER sip:${aor#*@} SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:$aor>;tag=[call_number]
      To: <sip:$aor>
      Call-ID: [call_id]
      CSeq: $cseq REGISTER
      Contact: <$contact>$extra
      Expires: 600
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
XML
            if [ "$cseq" = 1 ]; then echo '  <recv response="401" auth="true"/>'
            else echo '  <recv response="200"/>'; fi
        done
        echo '</scenario>'
    } >"$work/$name.xml"
}

# Calls between phones registered with the daemon: the caller 201 (no
# password) calls the extension of a phone, a sipp that registered with
# Digest and answers on its registered port.
# The extensions for make_korvane_folder: 201, and the phones 301 to 300 + N
# with the password "secret" and no mailbox.
phone_extensions() {
    local i
    echo "201 "
    for i in $(seq "$1"); do
        echo "$((300 + i)) <password>secret</password><mb_enable>false</mb_enable>"
    done
}
# The settings for make_korvane_folder: failed authentications do not block
# the callers' address, and the RTP load limit refuses nothing.
phone_call_settings=(allow_empty_passwords=true blacklist_attempts=100000000 performance_limit=0)

# The SDP of sipp's G.711 audio at its media port, the origin's user name
# $1, in a scenario's message.
sdp_audio() {
    cat <<XML
      v=0
      o=$1 1 1 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000
XML
}

# A request in the dialog of the scenario's call, to the remote target along
# the recorded route: METHOD, CSeq number, the From's URI and further Via
# parameters; retransmitted unless it is an ACK.
dialog_request() {
    local retrans=' retrans="500"'
    [ "$1" = ACK ] && retrans=""
    cat <<XML
  <send$retrans>
    <![CDATA[

      $1 [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]${4:-}
      [routes]
      From: <$3>;tag=[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: $2 $1
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
XML
}
# The answer 200 without a body to the request just received; the
# argument, attributes of the send.
answer_ok() {
    cat <<XML
  <send${1:-}>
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
XML
}

# The start of a phone's answer to the INVITE: the send's attributes, the
# status line's code and reason.
invite_answer() {
    cat <<XML
  <send$1>
    <![CDATA[

      SIP/2.0 $2
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]p[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Record-Route:]
      Contact: <sip:[local_ip]:[local_port];transport=[transport]>
XML
}

# The phone (or any answering side): rings, answers with PCMU, takes the ACK
# and the BYE; the answers keep the Record-Route of a proxy on the way.
write_phone_scenario() {
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo '<scenario name="phone">'
        echo '  <recv request="INVITE"/>'
        invite_answer "" "180 Ringing"
        printf '%s\n' "      Content-Length: 0" "" "    ]]>" "  </send>"
        invite_answer ' retrans="500"' "200 OK"
        printf '%s\n' "      Content-Type: application/sdp" "      Content-Length: [len]" ""
        sdp_audio phone
        printf '%s\n' "" "    ]]>" "  </send>" '  <recv request="ACK"/>' '  <recv request="BYE"/>'
        answer_ok ""
        echo '</scenario>'
    } >"$work/phone.xml"
}

# An INVITE with PCMU from the extension $1 to [service] in the domain
# example.com, CSeq $2, with the credentials of the 401 before it when $3 is
# given.
extension_invite() {
    cat <<XML
  <send retrans="500">
    <![CDATA[

      INVITE sip:[service]@example.com SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:$1@example.com>;tag=[call_number]
      To: <sip:[service]@example.com>
      Call-ID: [call_id]
      CSeq: $2 INVITE${3:+
      [authentication]}
      Contact: <sip:$1@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

$(sdp_audio user)

    ]]>
  </send>
XML
}
# The caller's INVITE from 201 with any provisional answers and caller-id
# INFOs (answered by -aa) before the final answer.
phone_call_invite() {
    extension_invite 201 1
    cat <<'XML'
  <label id="progress"/>
  <recv response="100" optional="true" next="progress"/>
  <recv response="180" optional="true" next="progress"/>
  <recv response="183" optional="true" next="progress"/>
XML
}
# The caller's whole call to a phone, in $work/NAME.xml: the INVITE, 200,
# ACK, BYE and its 200.
write_phone_call_scenario() {
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$1\">"
        phone_call_invite
        echo '  <recv response="200" rrs="true"/>'
        dialog_request ACK 1 sip:201@example.com
        dialog_request BYE 2 sip:201@example.com
        echo '  <recv response="200"/>'
        echo '</scenario>'
    } >"$work/$1.xml"
}

# Registers the phones 301 to 300 + N (phone_extensions) through the daemon's
# SIP port and starts a sipp answering each on its registered port, on the
# given cores ("" for any), as server_helpers.
start_phones() {
    local count=$1 i ports own
    pin_to "$2"
    mapfile -t ports < <(sipp_ports "$count")
    for i in $(seq "$count"); do
        read -r -a own <<<"${ports[$((i - 1))]}"
        if ! until_true 30 timeout 10 sipp -sf tests/process/sipp/register_refresh.xml \
            -key user $((300 + i)) -au $((300 + i)) -ap secret -m 1 -nostdin -recv_timeout 2000 \
            -i 127.0.0.1 "${own[@]}" "127.0.0.1:$port" >/dev/null 2>&1; then
            echo "phone $((300 + i)) did not register:" >&2
            tail -20 "$korvane_dir/out.txt" >&2
            exit 1
        fi
        "${pinning[@]}" sipp -sf "$work/phone.xml" -aa -m 100000000 -buff_size 4194304 -nostdin \
            -i 127.0.0.1 "${own[@]}" "127.0.0.1:$port" >/dev/null 2>&1 &
        server_helpers+=($!)
        pids+=($!)
    done
}

# Stops the server and the processes that serve beside it (server_helpers:
# the sipp phones behind it).
server_helpers=()
stop_server() {
    local pid
    exec 9>&-
    for pid in "$server_pid" "${server_helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "$server_pid" "${server_helpers[@]}"; do wait "$pid" 2>/dev/null || true; done
    server_helpers=()
}

# The server's processes: korvane-sipd, or kamailio's main one and its children.
server_pids() {
    echo "$server_pid"
    ps -o pid= --ppid "$server_pid" | tr -d ' '
}
# CPU time of processes, all their threads, in clock ticks.
cpu_ticks() {
    local total=0 pid
    for pid in "$@"; do
        total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)))
    done
    echo "$total"
}
# Context switches of processes, all their threads, voluntary or not.
context_switches() {
    local pid
    for pid in "$@"; do cat /proc/"$pid"/task/*/status 2>/dev/null; done |
        awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}
# CPU time of the threads of a process by name, in clock ticks: one line
# "name ticks" per thread name (threads of one name added up). The name
# ends at the last ")" of the stat line, as it may hold blanks and brackets.
thread_ticks() {
    local task line name rest fields
    for task in /proc/"$1"/task/*; do
        line=$(cat "$task/stat" 2>/dev/null) || continue
        name=${line#*(}
        name=${name%)*}
        rest=${line##*) }
        read -r -a fields <<<"$rest"
        # After the name, utime and stime are the 12th and 13th fields.
        echo "$name $((fields[11] + fields[12]))"
    done | awk '{ t[$1] += $2 } END { for (n in t) print n, t[n] }'
}
# CPU time of the threads of a process by name, in microseconds: one line
# "name microseconds" per name (threads of one name added up), from sched's
# sum_exec_runtime when the kernel has it, else from stat's clock ticks.
thread_us() {
    local task name
    for task in /proc/"$1"/task/*; do
        name=$(cat "$task/comm" 2>/dev/null) || continue
        if [ -r "$task/sched" ]; then
            # A thread that ended meanwhile counts no more.
            awk -v n="$name" '/^se.sum_exec_runtime/ { printf "%s %.0f\n", n, $3 * 1000 }' \
                "$task/sched" 2>/dev/null || true
        else
            # After the name, utime and stime are the 12th and 13th fields.
            awk -v n="$name" -v hz="$(getconf CLK_TCK)" '{
                sub(/^.*\) /, ""); printf "%s %.0f\n", n, ($12 + $13) * 1e6 / hz }' \
                "$task/stat" 2>/dev/null || true
        fi
    done | awk '{ t[$1] += $2 } END { for (n in t) print n, t[n] }'
}
# The value of a name in "name value" lines (0 when it is missing).
us_of() { awk -v n="$2" '$1 == n { print $2; found = 1 } END { if (!found) print 0 }' <<<"$1"; }
# Datagrams the kernel dropped at the UDP socket bound to 127.0.0.1:port.
socket_drops() {
    awk -v a="$(printf '0100007F:%04X' "$1")" '$2 == a { print $NF; found = 1 } END { if (!found) print 0 }' /proc/net/udp
}
# Proportional memory of processes (shared pages split among them), in kB.
memory_kb() {
    local pid
    for pid in "$@"; do cat "/proc/$pid/smaps_rollup" 2>/dev/null; done |
        awk '/^Pss:/ { kb += $2 } END { print kb + 0 }'
}
# The same in MB.
memory_mb() {
    awk -v kb="$(memory_kb "$@")" 'BEGIN { printf "%.0f\n", kb / 1024 }'
}
# The smaller of two non-negative decimals, 0 meaning none yet.
least() {
    awk -v a="$1" -v b="$2" 'BEGIN { print (a == 0 || b + 0 < a + 0) ? b : a }'
}

# Whether one call of the scenario succeeds against the port, with the
# arguments of the N-th sipp process (the first unless given).
answers() {
    local extra ports
    mapfile -t extra < <(sipp_args "${3:-1}")
    read -r -a ports < <(sipp_ports 1)
    timeout 10 sipp -sf "$work/$1.xml" "${extra[@]}" -m 1 -nostdin -recv_timeout 2000 \
        -i 127.0.0.1 "${ports[@]}" "127.0.0.1:$2" >/dev/null 2>&1
}

# Runs the sipp processes of a scenario against a port, on the given cores
# ("" for any), counting requests_per_call requests a call; prints
# "requests/s failed retransmissions requests": the rate over the window in
# which every sipp was past its first second and still sending.
drive() {
    local scenario=$1 port=$2 cpus=$3 per_call=$4 i
    local runs=() local_ports extra ports
    mapfile -t local_ports < <(sipp_ports "$processes")
    rm -f "$work"/stat*.csv "$work"/errors*.log
    for i in $(seq "$processes"); do
        mapfile -t extra < <(sipp_args "$i")
        read -r -a ports <<<"${local_ports[$((i - 1))]}"
        # A caller of its own scenario has $work/SCENARIO-N.xml.
        local file="$work/$scenario.xml"
        [ -f "$work/$scenario-$i.xml" ] && file="$work/$scenario-$i.xml"
        local command=(sipp -sf "$file" "${extra[@]}" -users "$users"
            -buff_size 4194304 -timeout "${seconds}s" -nostdin -trace_stat -stf "$work/stat$i.csv"
            -fd 1 -trace_err -error_file "$work/errors$i.log" -i 127.0.0.1 "${ports[@]}"
            "127.0.0.1:$port")
        if [ -n "$cpus" ]; then command=(taskset -c "$cpus" "${command[@]}"); fi
        timeout $((seconds + 30)) "${command[@]}" >/dev/null 2>&1 &
        runs+=($!)
    done
    for i in "${runs[@]}"; do wait "$i" || true; done
    python3 - "$per_call" "$seconds" "$processes" "$work"/stat*.csv <<'PY'
import sys
per_call, seconds, silent = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
series, failed, retrans, successful = [], 0, 0, 0
for path in sys.argv[4:]:
    try:
        lines = open(path).read().split("\n")
    except OSError:
        continue
    names = lines[0].split(";")
    rows = [dict(zip(names, l.split(";"))) for l in lines[1:] if l.count(";") > 10]
    if not rows:
        continue
    silent -= 1
    epoch = lambda text: float(text.split("\t")[-1])  # "date<TAB>time<TAB>epoch"
    start = epoch(rows[0]["StartTime"])
    series.append((start, [(epoch(r["CurrentTime"]), int(r["SuccessfulCall(C)"])) for r in rows]))
    failed += int(rows[-1]["FailedCall(C)"])
    retrans += int(rows[-1]["Retransmissions(C)"])
    successful += int(rows[-1]["SuccessfulCall(C)"])
def at(points, t):  # calls completed by time t, linear between the dumps
    for (t0, c0), (t1, c1) in zip(points, points[1:]):
        if t0 <= t <= t1:
            return c0 + (c1 - c0) * (t - t0) / (t1 - t0) if t1 > t0 else c1
    return points[-1][1] if t > points[-1][0] else points[0][1]
# A sipp that left no statistics ran no call: the round fails.
failed += silent
first = max((start for start, _ in series), default=0) + 1
last = min((start for start, _ in series), default=0) + seconds
# So does one that stopped before the end of the window (its statistics are
# written every second and at its end) or completed no call in it.
for _, p in series:
    if p[-1][0] < last - 1.5 or at(p, last) - at(p, first) <= 0:
        failed += 1
rate = sum(at(p, last) - at(p, first) for _, p in series) / (last - first) if last > first else 0
print("%.0f %d %d %d" % (rate * per_call, failed, retrans, successful * per_call))
PY
}

# The first errors sipp wrote in the last round, on standard error.
show_sipp_errors() {
    echo "$1: sipp's first errors:" >&2
    cat "$work"/errors*.log 2>/dev/null | grep -v '^$' | head -n 8 >&2 || true
}

# Whether a round counts: no transaction failed ("$1") and some succeeded
# ("$2"); one that does not is shown as failed and kept out of the summary.
round_ok() { [ "$1" -eq 0 ] && [ "$2" -gt 0 ]; }
# The rate column of a round: "$1", or "failed($1)" for a round that does
# not count.
rate_cell() { if round_ok "$2" "$3"; then echo "$1"; else echo "failed($1)"; fi; }
# The best rate and the least CPU time of the rounds that count, by a key
# of the caller's (best_rate[KEY], least_cpu[KEY]): keep_round KEY RATE CPU
# FAILED SUCCEEDED.
# Every counted round's rate and CPU time are kept too (round_rates[KEY],
# round_cpus[KEY], space-separated) for their least and median.
declare -A best_rate=() least_cpu=() round_rates=() round_cpus=()
keep_round() {
    round_ok "$4" "$5" || return 0
    [ "$2" -gt "${best_rate[$1]:-0}" ] && best_rate[$1]=$2
    least_cpu[$1]=$(least "${least_cpu[$1]:-0}" "$3")
    round_rates[$1]="${round_rates[$1]:-} $2"
    round_cpus[$1]="${round_cpus[$1]:-} $3"
}
# The least and the median of space-separated numbers ("0 0" for none): the
# median of an even count is the mean of the middle two.
min_median() {
    tr ' ' '\n' <<<"$1" | awk 'NF' | sort -g | awk '{ v[NR] = $1 } END {
        if (!NR) { print "0 0"; exit }
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        print v[1], m }'
}

# The call loads' measures of the daemon ($server_pid): its threads' CPU time
# by name and, as "all", of every thread.
daemon_us() {
    thread_us "$server_pid" | awk '{ print; all += $2 } END { print "all", all }'
}

# Sets idle: the threads' CPU time per second while no call comes ("name
# microseconds-per-second" lines), after a second for the phones to settle.
measure_idle() {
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

# One load of $kind on $port driven from $other_cpus: "calls/s calls failed
# retrans control main sip sip-timer all" (the last five in us per call, the
# idle share taken off).
run() {
    local before after start end rate failed retrans total n name line=""
    before=$(daemon_us)
    start=$(date +%s.%N)
    read -r rate failed retrans total < <(drive "$kind" "$port" "$other_cpus" 1)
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
