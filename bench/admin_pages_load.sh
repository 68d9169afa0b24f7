#!/usr/bin/env bash
# Administration pages per second: wrk with kept-alive connections and the
# session cookie of the built-in administrator on reg_domains.htm (100 domains
# of 100 extensions each, half of them registered: the domain table with its
# counts on every request) and on dom_trunks.htm (a domain with 50 trunks),
# beside nginx-light (one worker) serving static copies of the same rendered
# pages. The rows are written as row files before the daemon starts. Three
# rounds each; prints every round, then the minimum and the median.
#   bench/admin_pages_load.sh BUILD_DIR [seconds] [connections]
# Needs wrk, nginx-light and curl. Run on an idle machine.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
connections=${3:-32}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/korvane-admin-bench-XXXXXX)
daemon=""; nginx=""
trap 'kill $daemon $nginx 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
kport=$(free_port); nport=$(free_port)
sip=$(free_port)

mkdir -p "$work/pbx" "$work/nginx/root"
python3 - "$work/pbx" <<'PY'
import os, sys, time
work = sys.argv[1]
def row(table, rid, cells):
    folder = os.path.join(work, table)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "%d.xml" % rid), "w") as f:
        f.write("<row>" + "".join("<%s>%s</%s>" % (k, v, k) for k, v in cells) + "</row>")
# The wall-clock expiry ("ad"), from which a start sets the running one.
until = "%d.0" % (int(time.time()) + 7 * 86400)
account = reg = 0
for d in range(1, 101):
    name = "d%d.example.test" % d
    row("domains", d, [("name", name)])
    row("domain_alias", d, [("domain", d), ("name", name)])
    for e in range(100):
        account += 1
        row("users", account, [("alias", account), ("domain", d), ("type", "extensions"),
                               ("id", account)])
        row("user_alias", account, [("user", account), ("domain", d), ("name", 100 + e),
                                    ("display", 100 + e)])
        row("extensions", account, [("first_name", "Ext"), ("display_name", "%d" % e)])
        if e % 2 == 0:
            reg += 1
            row("registrations", reg, [("domain", d), ("tuser", account), ("date", until),
                                       ("ad", until),
                                       ("contact", "sip:%d@192.0.2.1:5060" % (100 + e))])
for t in range(1, 51):
    row("trunks", t, [("name", "carrier%02d" % t), ("domain", 1), ("type", "gateway"),
                      ("outbound_proxy", "192.0.2.%d:5060" % t), ("dir", "o")])
PY
cat > "$work/pbx/pbx.xml" <<XML
<?xml version="1.0"?><pbx-config><version>5.1.0</version><ip_http_port>127.0.0.1:$kport</ip_http_port><ip_https_port/><ip_ldap_port/><ip_ldaps_port/><ip_snmp_port/><ip_tftp_port/><ip_dhcp_monitor/><ip_public_ip_interval/><ip_sip_udp_port>$sip</ip_sip_udp_port><web_timeout>600</web_timeout><log_event_webserver>0</log_event_webserver><log_event_general>0</log_event_general></pbx-config>
XML
"$build/korvane" --no-daemon --dir "$work/pbx" --http-dir "$source_dir/html" 2>/dev/null &
daemon=$!
for _ in $(seq 300); do
    (exec 3<>/dev/tcp/127.0.0.1/$kport) 2>/dev/null && [ -s "$work/pbx/admin-password.txt" ] && break
    sleep 0.1
done
password=$(head -n1 "$work/pbx/admin-password.txt")
cookie=$(curl -s -D - -o /dev/null \
    -d "login=true&login_account=admin&login_password=$password&login_cookie=true" \
    "http://127.0.0.1:$kport/" | sed -n 's/^Set-Cookie: \(session=[a-z0-9]*\).*/\1/p' | head -n1)
[ -n "$cookie" ] || { echo "admin_pages_load: no session cookie" >&2; exit 1; }
# Into the domain with the trunks, then a copy of each page as served.
curl -s -o /dev/null -H "Cookie: $cookie" "http://127.0.0.1:$kport/dom_index.htm?gotodomain=1"
for page in reg_domains.htm dom_trunks.htm; do
    curl -s -H "Cookie: $cookie" "http://127.0.0.1:$kport/$page" > "$work/nginx/root/$page"
done
totals=$(grep -o '<td class="cStatusText">[0-9]*</td>' "$work/nginx/root/reg_domains.htm" |
    sed 's/<[^>]*>//g' | tr '\n' ' ')
trunks=$(grep -o 'trunk=[0-9]*"' "$work/nginx/root/dom_trunks.htm" | wc -l)
echo "reg_domains.htm totals (domains accounts registered): $totals; dom_trunks.htm trunks: $trunks"
[ "$totals" = "100 10000 5000 " ] || { echo "admin_pages_load: domain table not as written" >&2; exit 1; }
[ "$trunks" = 50 ] || { echo "admin_pages_load: trunk list not as written" >&2; exit 1; }
# nginx's worker reads the copies as an unprivileged user.
chmod 755 "$work" "$work/nginx" "$work/nginx/root"
chmod 644 "$work/nginx/root/"*.htm

cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    types { text/html htm; }
    keepalive_requests 1000000;
    server {
        listen 127.0.0.1:$nport;
        root $work/nginx/root;
    }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx=$!
for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/$nport) 2>/dev/null && break
    sleep 0.1
done

rate() {
    wrk -t2 -c"$connections" -d"${seconds}s" -H "Cookie: $cookie" "$1" 2>/dev/null |
        awk '/Non-2xx/ {bad = 1} /Requests\/sec/ {rate = $2} END {print bad ? "failed(" rate ")" : rate}'
}

for page in reg_domains.htm dom_trunks.htm; do
    k=(); n=()
    echo "$page ($(wc -c < "$work/nginx/root/$page") bytes)"
    printf '%-6s %12s %12s\n' round korvane nginx
    for round in 1 2 3; do
        kr=$(rate "http://127.0.0.1:$kport/$page")
        nr=$(rate "http://127.0.0.1:$nport/$page")
        printf '%-6s %12s %12s\n' "$round" "$kr" "$nr"
        case "$kr$nr" in *failed*) echo "admin_pages_load: answers other than 200" >&2; exit 1 ;; esac
        k+=("$kr"); n+=("$nr")
    done
    python3 - "${k[@]}" "${n[@]}" <<'PY'
import statistics, sys
values = [float(v) for v in sys.argv[1:]]
k, n = values[:3], values[3:]
print("min     %12.0f %12.0f" % (min(k), min(n)))
print("median  %12.0f %12.0f" % (statistics.median(k), statistics.median(n)))
print("ratio of medians: %.3f (goal: at least 0.25)" % (statistics.median(k) / statistics.median(n)))
PY
done
