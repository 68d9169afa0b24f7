#!/usr/bin/env bash
# Requests per second of HTTP provisioning: wrk with the MAC's Basic
# credentials on one rendered provisioning file (the built-in XML template
# for a phone with two accounts, twelve buttons and a 100-entry address
# book; 1,000 further definitions loaded; tftp_log "false"), beside wrk on
# the same template copied unrendered into tftp/ and fetched through the
# same port, in the same run. Goal: the rendered file at least half the
# plain copy's requests per second.
#   bench/prov_load.sh BUILD_DIR [seconds] [connections]
# The daemon runs pinned to one core (SERVER_CPU, default 2), wrk on two
# others (CLIENT_CPUS, default 3,4). ROUNDS rounds (default 3), the two
# fetches in turn; shows each round, and the least and the median of each
# row and of the ratio. Needs wrk, curl and python3. Run on an idle machine.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
connections=${3:-16}
server_cpu=${SERVER_CPU:-2}
client_cpus=${CLIENT_CPUS:-3,4}
rounds=${ROUNDS:-3}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/korvane-prov-bench-XXXXXX)
daemon=
trap 'kill $daemon 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/pbx/tftp"
cp -r "$source_dir/html" "$work/html"
cp "$source_dir/html/generic_phone.xml" "$work/pbx/tftp/generic_phone.xml"

cat > "$work/pbx/pbx.xml" <<XML
<?xml version="1.0"?><pbx-config><ip_http_port>127.0.0.1:$port</ip_http_port><ip_https_port/><ip_ldap_port/><ip_ldaps_port/><ip_snmp_port/><ip_tftp_port/><ip_dhcp_monitor/><ip_public_ip_interval/><web_timeout>600</web_timeout><tftp_log>false</tftp_log><log_event_webserver>0</log_event_webserver><log_event_tftp>0</log_event_tftp><blacklist_attempts>100000</blacklist_attempts></pbx-config>
XML
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
root = os.path.join(work, "pbx")
def write(table, row, text):
    os.makedirs(os.path.join(root, table), exist_ok=True)
    with open(os.path.join(root, table, "%d.xml" % row), "w") as f:
        f.write(text)
write("domains", 1, "<row><name>example.com</name></row>")
write("domain_alias", 1, "<row><domain>1</domain><name>example.com</name></row>")
for a in (1, 2):
    write("users", a, "<row><alias>%d</alias><domain>1</domain><type>extensions</type><id>%d</id></row>" % (a, a))
    write("user_alias", a, "<row><user>%d</user><domain>1</domain><name>%d</name></row>" % (a, 200 + a))
    write("extensions", a, "<row><password>sip-secret-%d</password><first_name>Bench</first_name>"
          "<mac>0004F2AABBCC</mac></row>" % a)
    write("macs", a, "<row><adr>0004F2AABBCC</adr><user>%d</user><pass>macpw</pass></row>" % a)
for b in range(12):
    write("buttons", b + 1, "<row><user>1</user><number>%d</number><type>speed</type>"
          "<parameter>%d</parameter></row>" % (b + 1, 300 + b))
for e in range(100):
    write("adrbook", e + 1, "<row><domain>1</domain><first>First%d</first><name>Name%d</name>"
          "<number>+4930123%04d</number></row>" % (e, e, e))
# The built-in description with 1,000 further definitions.
path = os.path.join(work, "html", "pnp.xml")
text = open(path).read()
more = "".join('<file name="model%04d.cfg"><pattern mac="4">m%03d-############.cfg</pattern>'
               '<vendor>maker%d</vendor></file>\n' % (i, i, i % 10) for i in range(1000))
end = text.rindex("</plug-and-play>")
open(path, "w").write(text[:end] + more + text[end:])
PY

taskset -c "$server_cpu" "$build/korvane" --no-daemon --dir "$work/pbx" --http-dir "$work/html" \
    2>/dev/null &
daemon=$!
base=http://127.0.0.1:$port
for _ in $(seq 100); do curl -s -o /dev/null "$base/" && break; sleep 0.1; done

auth="Authorization: Basic $(printf '0004F2AABBCC:macpw' | base64)"
rendered=$base/prov/cfg-0004f2aabbcc.xml
plain=$base/tftp/generic_phone.xml
# Both must answer 200 with what they stand for.
curl -s -f -H "$auth" "$rendered" | grep -q "sip-secret-1" || { echo "rendered file not served" >&2; exit 1; }
curl -s -f -H "$auth" "$plain" | grep -q "{loop-start" || { echo "plain copy not served" >&2; exit 1; }
echo "rendered: $(curl -s -H "$auth" "$rendered" | wc -c) bytes, plain copy: $(curl -s "$plain" | wc -c) bytes"

rate() {
    taskset -c "$client_cpus" wrk -t2 -c"$connections" -d"${seconds}s" -H "$auth" "$1" |
        awk '/Requests\/sec/ {print $2} /Non-2xx/ {print "failed"}' | tr '\n' ' '
}
declare -a rendered_rates plain_rates ratios
for round in $(seq "$rounds"); do
    r=$(rate "$rendered"); p=$(rate "$plain")
    if [[ $r == *failed* || $p == *failed* ]]; then echo "round $round: failed ($r / $p)"; continue; fi
    ratio=$(python3 -c "print('%.3f' % ($r / $p))")
    echo "round $round: rendered $r req/s, plain copy $p req/s, ratio $ratio"
    rendered_rates+=("$r"); plain_rates+=("$p"); ratios+=("$ratio")
done
summary() {
    python3 -c 'import statistics, sys; v = [float(x) for x in sys.argv[2:]]; print("%-12s least %10.3f  median %10.3f" % (sys.argv[1], min(v), statistics.median(v)))' "$@"
}
summary rendered "${rendered_rates[@]}"
summary plain "${plain_rates[@]}"
summary ratio "${ratios[@]}"
