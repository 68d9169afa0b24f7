#!/usr/bin/env bash
# Rendered pages per second: wrk with kept-alive connections and the session
# cookie of a logged-in administrator on reg_status.htm (the template
# processor and its status commands on every request), beside nginx-light
# (one worker) serving a static copy of the same rendered bytes. Three rounds
# each; prints every round, then the minimum and the median.
#   bench/page_load.sh BUILD_DIR [seconds] [connections]
# Needs wrk, nginx-light and curl. Run on an idle machine.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
connections=${3:-32}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/korvane-page-bench-XXXXXX)
trap 'kill $daemon $nginx 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
kport=$(free_port); nport=$(free_port)
sip=$(free_port)

mkdir -p "$work/pbx" "$work/nginx/root"
cat > "$work/pbx/pbx.xml" <<XML
<?xml version="1.0"?><pbx-config><ip_http_port>127.0.0.1:$kport</ip_http_port><ip_https_port/><ip_ldap_port/><ip_ldaps_port/><ip_snmp_port/><ip_tftp_port/><ip_dhcp_monitor/><ip_public_ip_interval/><ip_sip_udp_port>$sip</ip_sip_udp_port><web_timeout>600</web_timeout><log_event_webserver>0</log_event_webserver><log_event_general>0</log_event_general></pbx-config>
XML
"$build/korvane" --no-daemon --dir "$work/pbx" --http-dir "$source_dir/html" 2>/dev/null &
daemon=$!
for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/$kport) 2>/dev/null && [ -s "$work/pbx/admin-password.txt" ] && break
    sleep 0.1
done
password=$(head -n1 "$work/pbx/admin-password.txt")
cookie=$(curl -s -D - -o /dev/null \
    -d "login=true&login_account=admin&login_password=$password&login_cookie=true" \
    "http://127.0.0.1:$kport/" | sed -n 's/^Set-Cookie: \(session=[a-z0-9]*\).*/\1/p' | head -n1)
[ -n "$cookie" ] || { echo "page_load: no session cookie" >&2; exit 1; }
curl -s -H "Cookie: $cookie" "http://127.0.0.1:$kport/reg_status.htm" > "$work/nginx/root/reg_status.htm"
grep -q 'id="uptime"' "$work/nginx/root/reg_status.htm" || { echo "page_load: page not rendered" >&2; exit 1; }
# nginx's worker reads the copy as an unprivileged user.
chmod 755 "$work" "$work/nginx" "$work/nginx/root"
chmod 644 "$work/nginx/root/reg_status.htm"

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

k=(); n=()
printf '%-6s %12s %12s\n' round korvane nginx
for round in 1 2 3; do
    kr=$(rate "http://127.0.0.1:$kport/reg_status.htm")
    nr=$(rate "http://127.0.0.1:$nport/reg_status.htm")
    printf '%-6s %12s %12s\n' "$round" "$kr" "$nr"
    case "$kr$nr" in *failed*) echo "page_load: answers other than 200" >&2; exit 1 ;; esac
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
