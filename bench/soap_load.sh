#!/usr/bin/env bash
# One extension setting changed over SOAP (SetExtensionParameterRequest)
# beside the same change through the REST account-settings resource, on the
# same daemon in the same run: requests per second with wrk over kept-alive
# connections, each request alternating the value so the row file is
# written; goal: SOAP at least two thirds of REST. Then the control loop's
# stall while it runs one post of 1,000 DBSet elements: the longest answer
# to a small file asked for again and again meanwhile, beside the same
# file's longest answer time in the same loop without the post.
#   bench/soap_load.sh BUILD_DIR [seconds] [connections]
# The daemon runs pinned to one core (SERVER_CPU, default 2), wrk and curl on
# two others (CLIENT_CPUS, default 3,4). Its working directory is made under
# WORK_ROOT (default /dev/shm, a tmpfs): on a disk, the row files' fsync
# bounds both paths alike and hides what the control loop spends. Every
# figure is taken ROUNDS times (default 3), SOAP and REST in turn, and shows
# the min and the median. Needs wrk and curl. Run on an idle machine.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
connections=${3:-8}
server_cpu=${SERVER_CPU:-2}
client_cpus=${CLIENT_CPUS:-3,4}
rounds=${ROUNDS:-3}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${WORK_ROOT:-/dev/shm}/korvane-soap-bench-XXXXXX")
daemon=
trap 'kill $daemon 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
kport=$(free_port); ksport=$(free_port)
base="http://127.0.0.1:$kport"

mkdir -p "$work/pbx"
cp -r "$source_dir/html" "$work/html"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 > "$work/html/css/bench_1k.css"
# The administrator's password is "bench-Admin-91"; SOAP is trusted from the
# loopback address (the default of soap_trusted_ip).
cat > "$work/pbx/pbx.xml" <<XML
<?xml version="1.0"?><pbx-config><ip_http_port>127.0.0.1:$kport</ip_http_port><ip_https_port>127.0.0.1:$ksport</ip_https_port><ip_ldap_port/><ip_ldaps_port/><ip_snmp_port/><ip_tftp_port/><ip_dhcp_monitor/><ip_public_ip_interval/><web_timeout>600</web_timeout><log_event_webserver>0</log_event_webserver><log_event_soap>0</log_event_soap><pw_pass>be199524e4eb3da08c9db1dd1b9a75df</pw_pass></pbx-config>
XML
# d.test with 1,000 extensions 10000 to 10999 (accounts and typed rows 1001
# to 2000).
python3 - "$work/pbx" <<'PY'
import os, sys
root = sys.argv[1]
def write(table, row, text):
    os.makedirs(os.path.join(root, table), exist_ok=True)
    with open(os.path.join(root, table, "%d.xml" % row), "w") as f:
        f.write(text)
write("domains", 1, "<row><name>d.test</name><max_extensions>2000</max_extensions></row>")
write("domain_alias", 1, "<row><domain>1</domain><name>d.test</name></row>")
for i in range(1000):
    account = 1001 + i
    write("users", account, "<row><alias>%d</alias><domain>1</domain><type>extensions</type>"
          "<id>%d</id></row>" % (account, account))
    write("user_alias", account, "<row><user>%d</user><domain>1</domain><name>%d</name></row>"
          % (account, 10000 + i))
    write("extensions", account, "<row><first_name>First %d</first_name></row>" % i)
PY
taskset -c "$server_cpu" "$build/korvane" --no-daemon --dir "$work/pbx" --http-dir "$work/html" \
    2>/dev/null &
daemon=$!
for _ in $(seq 300); do
    (exec 3<>/dev/tcp/127.0.0.1/$kport) 2>/dev/null && break
    sleep 0.1
done

session=$(curl -s -X PUT -d '{"name":"auth","value":"admin bench-Admin-91"}' \
    "$base/rest/system/session" | tr -d '"')
rest_url="$base/rest/domain/d.test/account/10000/user_settings"

# Both change the extension's first_name, alternating two values.
envelope() {
    printf '<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>%s</soapenv:Body></soapenv:Envelope>' "$1"
}
soap_body() {
    envelope "<SetExtensionParameterRequest><Extension>10000@d.test</Extension><Parameter>first_name</Parameter><Value>$1</Value></SetExtensionParameterRequest>"
}
rest_body() { printf '{"table":"users","settings":[{"name":"first_name","value":"%s"}]}' "$1"; }
lua() {  # METHOD BODY1 BODY2
    printf 'wrk.method = "%s"\nlocal bodies = {[[%s]], [[%s]]}\nlocal n = 0\n' "$1" "$2" "$3"
    printf 'request = function() n = n + 1; return wrk.format(nil, nil, nil, bodies[n %% 2 + 1]) end\n'
}
lua POST "$(soap_body Alpha)" "$(soap_body Beta)" > "$work/soap.lua"
lua PUT "$(rest_body Alpha)" "$(rest_body Beta)" > "$work/rest.lua"

first_name() {
    curl -s -H 'Content-Type: text/xml' --data-binary "$(envelope "<DBGet><Table>extensions</Table><Index>1001</Index><Column><Name>first_name</Name></Column></DBGet>")" "$base/" |
        sed -n 's:.*<Value>\(.*\)</Value>.*:\1:p'
}
# Each path must really change the setting before it is measured.
check() {
    local answer
    answer=$(curl -s -H 'Content-Type: text/xml' --data-binary "$(soap_body Check1)" "$base/")
    grep -q '<Ok>true</Ok>' <<<"$answer" || { echo "SOAP change refused: $answer" >&2; exit 1; }
    [ "$(first_name)" = Check1 ] || { echo "SOAP change not stored" >&2; exit 1; }
    curl -s -o /dev/null -X PUT -H "Cookie: session=$session" --data-binary "$(rest_body Check2)" "$rest_url"
    [ "$(first_name)" = Check2 ] || { echo "REST change not stored" >&2; exit 1; }
}
check

# rate LUA URL [HEADER...]: requests per second, failed(RATE) when answers
# were not all 2xx.
rate() {
    local script=$1 url=$2; shift 2
    local out r
    out=$(taskset -c "$client_cpus" wrk -t2 -c"$connections" -d"${seconds}s" -s "$script" "$@" \
        "$url" 2>/dev/null)
    r=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
    if grep -q 'Non-2xx\|Socket errors' <<<"$out"; then echo "failed($r)"; else echo "$r"; fi
}
soaps=() rests=()
for _ in $(seq "$rounds"); do
    soaps+=("$(rate "$work/soap.lua" "$base/" -H 'Content-Type: text/xml')")
    rests+=("$(rate "$work/rest.lua" "$rest_url" -H "Cookie: session=$session")")
done
echo "One extension setting changed, requests per second over $connections connections, $rounds rounds of ${seconds}s"
python3 - "${soaps[*]}" "${rests[*]}" <<'PY'
import statistics, sys
def row(name, values):
    try:
        v = sorted(float(x) for x in values.split())
    except ValueError:
        print("%-6s %s" % (name, values)); return None
    print("%-6s min %9.0f  median %9.0f   (%s)" % (name, v[0], statistics.median(v), values))
    return statistics.median(v)
s, r = row("SOAP", sys.argv[1]), row("REST", sys.argv[2])
if s and r:
    print("SOAP/REST median ratio %.2f (goal at least 0.67)" % (s / r))
PY

# The stall: one post of 1,000 DBSet elements, one per extension row, while
# curl asks for a 1 KiB file again and again on another connection.
python3 - "$work" <<'PY'
import sys
for k in (1, 2):
    sets = "".join("<DBSet><Table>extensions</Table><Index>%d</Index><Column><Name>first_name</Name>"
                   "<Value>Bulk %d-%d</Value></Column></DBSet>" % (1001 + i, k, i) for i in range(1000))
    with open("%s/bulk%d.xml" % (sys.argv[1], k), "w") as f:
        f.write('<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/'
                'soap/envelope/"><soapenv:Body>%s</soapenv:Body></soapenv:Envelope>' % sets)
PY
small="$base/css/bench_1k.css"
# The longest of the small file's answer times (ms) while the command runs:
# one curl asks for the file 3,000 times on one kept-alive connection,
# starting a little before the command.
longest_during() {
    local urls=()
    for _ in $(seq 3000); do urls+=(-o /dev/null "$small"); done
    taskset -c "$client_cpus" curl -s -w '%{time_total}\n' "${urls[@]}" \
        > "$work/small_times" &
    local loop=$!
    sleep 0.3
    "$@" > "$work/post_time"
    wait $loop
    python3 -c "import sys; print('%.1f' % (max(float(x) for x in open(sys.argv[1])) * 1000))" \
        "$work/small_times"
}
post_bulk() {
    taskset -c "$client_cpus" curl -s -o "$work/bulk_answer" -w '%{time_total}' \
        -H 'Content-Type: text/xml' --data-binary @"$1" "$base/"
}
idle=() stalls=() posts=()
for round in $(seq "$rounds"); do
    idle+=("$(longest_during true)")
    stalls+=("$(longest_during post_bulk "$work/bulk$((round % 2 + 1)).xml")")
    posts+=("$(python3 -c "print(float(open('$work/post_time').read()) * 1000)")")
    grep -q '<sns:DBSetResponse><Index>2000</Index>' "$work/bulk_answer" ||
        { echo "bulk DBSet not answered for the last row" >&2; exit 1; }
done
[ "$(first_name)" = "Bulk $((rounds % 2 + 1))-0" ] || echo "bulk DBSet did not store the first row" >&2
echo
echo "Control loop during one post of 1,000 DBSet elements (ms), $rounds rounds"
python3 - "${idle[*]}" "${stalls[*]}" "${posts[*]}" <<'PY'
import statistics, sys
for name, values in zip(("small file, longest, no post", "small file, longest during post",
                         "the post itself"),
                        sys.argv[1:]):
    v = sorted(float(x) for x in values.split())
    print("%-32s min %8.1f  median %8.1f" % (name, v[0], statistics.median(v)))
PY
