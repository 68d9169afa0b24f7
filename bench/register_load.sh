#!/usr/bin/env bash
# Registrations through both halves of the daemon beside kamailio as
# registrar, in the same run. PHONES sipp phones (10,000) register with
# Digest and refresh their binding once: REGISTER, 401, REGISTER with
# credentials, 200, then a refresh in the same dialog with the credentials,
# 200: three REGISTERs a phone. korvane runs whole (its server half
# challenges and keeps the dialog, its control half decides and writes a
# `registrations` row for the registration and for the refresh); kamailio
# runs with children=1, usrloc in memory (db_mode 0) and Digest against one
# password in its configuration (pv_www_authenticate), as the korvane
# extensions all have that password too. Each server runs alone on one core
# (taskset), started afresh for every round; the sipp processes run on the
# other cores, each keeping USERS (4) phones in flight.
# sipp's [authentication] keyword takes no user name from an injection field,
# so each sipp process is one extension (-s, -au) and its phones are that
# extension's contacts, each with its own Contact (";line=" the call number)
# and its own dialog; the extensions' binding limit (max_regs) is raised to
# the number of phones.
#
# Printed per round and server: REGISTERs per second over the whole run
# (from the first sipp's start to the last one's end), the server's CPU time
# per REGISTER (all threads or processes), and for korvane the CPU time of
# its control timer thread (the one that runs the control half's registrar
# decisions) per REGISTER that reached the control half (two a phone: the
# registration and the refresh, each writing the row); failed phones (sipp's
# FailedCall); the growth of the server's resident memory over the run per
# phone (its processes' proportional set, so kamailio's shared memory counts
# once); the server's context switches per REGISTER (all threads or
# processes: each hand-over between threads costs one or two). The summary keeps the best rate of each server and their
# ratio, and the least CPU time per REGISTER of each with the REGISTERs one
# core could carry at that cost (the steadier figure on a shared machine).
#   bench/register_load.sh [build folder] [sipp processes]
# Defaults: build 100. PHONES (10000), ROUNDS (2), USERS (4), SERVER_CPU (the
# last core). Needs sip-tester and kamailio (scripts/install-deps.sh --tests)
# and the korvane target. Run on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
processes="${2:-100}"
phones="${PHONES:-10000}"
rounds="${ROUNDS:-2}"
users="${USERS:-4}"
korvane="$build/korvane"
[ -x "$korvane" ] || { echo "missing $korvane (build the korvane target first)" >&2; exit 1; }
if ! command -v sipp >/dev/null || ! command -v kamailio >/dev/null; then
    echo "needs sipp and kamailio (scripts/install-deps.sh --tests)" >&2
    exit 1
fi
cores=$(nproc)
[ "$cores" -ge 2 ] || { echo "needs at least two cores" >&2; exit 1; }
server_cpu="${SERVER_CPU:-$((cores - 1))}"
other_cpus=$(seq 0 $((cores - 1)) | grep -vx "$server_cpu" | paste -sd, -)
work=$(mktemp -d /tmp/korvane-register-load-XXXXXX)
chmod 755 "$work"
# shellcheck source=bench/sip_load_common.sh
source bench/sip_load_common.sh
pids=()
trap load_cleanup EXIT
mkdir -p "$work/kamailio"
kamailio_user=()
if [ "$(id -u)" = 0 ]; then
    chown nobody "$work/kamailio"
    kamailio_user=(-u nobody -g nogroup)
fi

# Each sipp process registers its share of the phones.
per_process=$(( (phones + processes - 1) / processes ))

register_request() {
    cat <<XML
  <send retrans="500">
    <![CDATA[

      REGISTER sip:example.com SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:[service]@example.com>;tag=[call_number]
      To: <sip:[service]@example.com>
      Call-ID: [call_id]
      CSeq: $1 REGISTER
      Contact: <sip:[service]@[local_ip]:[local_port];line=[call_number]>$2
      Expires: 600
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
XML
}
credentials=$'\n      [authentication]'
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="register_refresh_load">'
    register_request 1 ""
    echo '  <recv response="401" auth="true"/>'
    register_request 2 "$credentials"
    echo '  <recv response="200"/>'
    register_request 3 "$credentials"
    echo '  <recv response="200"/>'
    echo '</scenario>'
} >"$work/register.xml"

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
# The extension of the N-th sipp process (0: the check before a round).
sipp_args() { printf '%s\n' -s "$((100000 + $1))" -au "$((100000 + $1))" -ap secret; }

# korvane's working folder: the domain example.com and one extension a sipp
# process, all with the password "secret"; only the SIP port open.
make_korvane_folder() {
    local dir=$1 sip_port=$2 http_port=$3 mask=$((1 << server_cpu))
    python3 - "$dir" "$((processes + 1))" <<'PY'
import os, sys
d, phones = sys.argv[1], int(sys.argv[2])
for t in ("domains", "domain_alias", "users", "user_alias", "extensions"):
    os.makedirs(os.path.join(d, t), exist_ok=True)
open(os.path.join(d, "domains/1.xml"), "w").write("<row><name>example.com</name></row>")
open(os.path.join(d, "domain_alias/1.xml"), "w").write(
    "<row><domain>1</domain><name>example.com</name></row>")
for i in range(1, phones + 1):
    n = str(i)
    open(os.path.join(d, "users", n + ".xml"), "w").write(
        "<row><alias>%s</alias><domain>1</domain><type>extensions</type><id>%s</id></row>" % (n, n))
    open(os.path.join(d, "user_alias", n + ".xml"), "w").write(
        "<row><user>%s</user><domain>1</domain><name>%d</name></row>" % (n, 100000 + i - 1))
    open(os.path.join(d, "extensions", n + ".xml"), "w").write(
        "<row><password>secret</password></row>")
for t in ("users", "user_alias", "extensions"):
    open(os.path.join(d, t, "index.txt"), "w").write(str(phones + 1))
open(os.path.join(d, "domains/index.txt"), "w").write("2")
open(os.path.join(d, "domain_alias/index.txt"), "w").write("2")
PY
    cat >"$dir/pbx.xml" <<XML
<?xml version="1.0"?><pbx-config><ip_http_port>127.0.0.1:$http_port</ip_http_port><ip_https_port/><ip_ldap_port/><ip_ldaps_port/><ip_snmp_port/><ip_tftp_port/><ip_dhcp_monitor/><ip_public_ip_interval/><ip_sip_udp_port>127.0.0.1:$sip_port</ip_sip_udp_port><ip_sip_tcp_port/><ip_sip_tls_port/><affinity_mask>$mask</affinity_mask><max_regs>$((phones + 1))</max_regs></pbx-config>
XML
}

# Whether one phone (the last) registers through the port.
registers() {
    local extra
    mapfile -t extra < <(sipp_args 0)
    timeout 10 sipp -sf "$work/register.xml" "${extra[@]}" -m 1 -nostdin -recv_timeout 2000 \
        -i 127.0.0.1 -p "$(free_udp_ports 1)" "127.0.0.1:$1" >/dev/null 2>&1
}

start_korvane() {
    local http
    read -r port http < <(free_udp_ports 2)
    rm -rf "$work/korvane"
    mkdir -p "$work/korvane"
    make_korvane_folder "$work/korvane" "$port" "$http"
    taskset -c "$server_cpu" "$korvane" --no-daemon --dir "$work/korvane" --http-dir html \
        >"$work/korvane/out.txt" 2>&1 &
    server_pid=$!
    pids+=("$server_pid")
    for _ in $(seq 300); do registers "$port" && return 0; sleep 0.1; done
    echo "korvane did not start:" >&2
    tail -20 "$work/korvane/out.txt" >&2
    exit 1
}

# The CPU ticks of korvane's control timer thread: the fifth of its threads
# by id (main, RTP, SIP, SIP timer, control timer, ...), created in that
# order at start-up.
control_ticks() {
    local task
    task=$(find "/proc/$1/task" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort -n | sed -n 5p)
    awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/task/$task/stat"
}

# Every phone once through the port; prints "seconds failed".
drive_phones() {
    local i runs=() local_ports extra start end
    read -r -a local_ports < <(free_udp_ports "$processes")
    rm -f "$work"/stat*.csv
    start=$(date +%s.%N)
    for i in $(seq "$processes"); do
        mapfile -t extra < <(sipp_args "$i")
        local count=$per_process
        [ $((i * per_process)) -gt "$phones" ] && count=$((phones - (i - 1) * per_process))
        taskset -c "$other_cpus" timeout 600 sipp -sf "$work/register.xml" "${extra[@]}" \
            -users "$users" -m "$count" -buff_size 4194304 -nostdin -recv_timeout 10000 \
            -trace_stat -stf "$work/stat$i.csv" -fd 1 -i 127.0.0.1 \
            -p "${local_ports[$((i - 1))]}" "127.0.0.1:$1" >/dev/null 2>&1 &
        runs+=($!)
    done
    for i in "${runs[@]}"; do wait "$i" || true; done
    end=$(date +%s.%N)
    python3 - "$start" "$end" "$work"/stat*.csv <<'PY'
import sys
failed = 0
for path in sys.argv[3:]:
    lines = open(path).read().split("\n")
    names = lines[0].split(";")
    rows = [dict(zip(names, l.split(";"))) for l in lines[1:] if l.count(";") > 10]
    failed += int(rows[-1]["FailedCall(C)"]) if rows else 0
print("%.3f %d" % (float(sys.argv[2]) - float(sys.argv[1]), failed))
PY
}

echo "cores $cores, servers on core $server_cpu, sipp on $other_cpus; $phones phones, $processes sipp x $users in flight, $rounds rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-9s %12s %14s %14s %7s %12s %12s\n' server REGISTERs/s "CPU us/REG" "ctrl us/REG" failed \
    "bytes/phone" "switches/REG"
best_korvane=0 best_kamailio=0 least_korvane=0 least_kamailio=0
for _ in $(seq "$rounds"); do
    for server in korvane kamailio; do
        if [ "$server" = korvane ]; then start_korvane; else start_kamailio "$server_cpu" register; fi
        mapfile -t processes_now < <(server_pids)
        before=$(cpu_ticks "${processes_now[@]}")
        memory_before=$(memory_kb "${processes_now[@]}")
        switches_before=$(context_switches "${processes_now[@]}")
        control_before=0
        [ "$server" = korvane ] && control_before=$(control_ticks "$server_pid")
        read -r elapsed failed < <(drive_phones "$port")
        after=$(cpu_ticks "${processes_now[@]}")
        memory_after=$(memory_kb "${processes_now[@]}")
        switches_after=$(context_switches "${processes_now[@]}")
        control_after=0
        [ "$server" = korvane ] && control_after=$(control_ticks "$server_pid")
        stop_server
        read -r rate cpu control < <(awk -v p="$phones" -v e="$elapsed" -v t=$((after - before)) \
            -v c=$((control_after - control_before)) -v hz="$(getconf CLK_TCK)" 'BEGIN {
                printf "%d %.1f %.1f\n", 3 * p / e, t * 1e6 / hz / (3 * p), c * 1e6 / hz / (2 * p)
            }')
        [ "$server" = kamailio ] && control="-"
        printf '%-9s %12s %14s %14s %7s %12s %12s\n' "$server" "$rate" "$cpu" "$control" "$failed" \
            $(((memory_after - memory_before) * 1024 / phones)) \
            "$(awk -v n=$((switches_after - switches_before)) -v p="$phones" 'BEGIN { printf "%.2f", n / (3 * p) }')"
        if [ "$server" = korvane ]; then
            [ "$rate" -gt "$best_korvane" ] && best_korvane=$rate
            least_korvane=$(least "$least_korvane" "$cpu")
        else
            [ "$rate" -gt "$best_kamailio" ] && best_kamailio=$rate
            least_kamailio=$(least "$least_kamailio" "$cpu")
        fi
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v k="$best_korvane" -v c="$best_kamailio" -v ku="$least_korvane" -v cu="$least_kamailio" 'BEGIN {
    printf "best REGISTERs/s on one core: korvane %d, kamailio %d, ratio %.2f\n", k, c, c ? k / c : 0
    printf "least CPU us/REGISTER: korvane %.1f, kamailio %.1f; REGISTERs per CPU-second: korvane %.0f, kamailio %.0f, ratio %.2f\n",
        ku, cu, ku ? 1e6 / ku : 0, cu ? 1e6 / cu : 0, ku ? cu / ku : 0
}'
