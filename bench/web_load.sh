#!/usr/bin/env bash
# Requests per second of the daemon's web server beside nginx (one worker)
# serving the same files, with wrk over kept-alive connections, over HTTP and
# HTTPS: a static file (css/korvane.css) and the login page (welcome.htm);
# then the REST resource rest/domain/d.test/config with a session cookie and
# with Basic credentials beside nginx serving a JSON file of the same size,
# three rounds each (min and median).
#   bench/web_load.sh BUILD_DIR [seconds] [connections]
# Needs wrk, nginx-light and openssl. Run on an idle machine.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
connections=${3:-32}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/korvane-web-bench-XXXXXX)
trap 'kill $daemon $nginx 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
kport=$(free_port); ksport=$(free_port); nport=$(free_port); nsport=$(free_port)

mkdir -p "$work/pbx" "$work/nginx"
cat > "$work/pbx/pbx.xml" <<XML
<?xml version="1.0"?><pbx-config><ip_http_port>127.0.0.1:$kport</ip_http_port><ip_https_port>127.0.0.1:$ksport</ip_https_port><ip_ldap_port/><ip_ldaps_port/><ip_snmp_port/><ip_tftp_port/><ip_dhcp_monitor/><ip_public_ip_interval/><web_timeout>600</web_timeout><log_event_webserver>0</log_event_webserver><pw_pass>$(printf %s bench-Admin-91 | md5sum | cut -d' ' -f1)</pw_pass></pbx-config>
XML
mkdir -p "$work/pbx/domains" "$work/pbx/domain_alias" "$work/static"
echo "<row><name>d.test</name><max_extensions>100</max_extensions></row>" > "$work/pbx/domains/1.xml"
echo "<row><domain>1</domain><name>d.test</name></row>" > "$work/pbx/domain_alias/1.xml"
"$build/korvane" --no-daemon --dir "$work/pbx" --http-dir "$source_dir/html" 2>/dev/null &
daemon=$!

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/nginx/key.pem" -out "$work/nginx/cert.pem" \
    -days 2 -subj /CN=127.0.0.1 2>/dev/null
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    types { text/css css; text/html htm; }
    keepalive_requests 1000000;
    server {
        listen 127.0.0.1:$nport;
        listen 127.0.0.1:$nsport ssl;
        ssl_certificate $work/nginx/cert.pem;
        ssl_certificate_key $work/nginx/key.pem;
        root $source_dir/html;
        location = /config.json { default_type application/json; alias $work/static/config.json; }
    }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx=$!

for port in $kport $ksport $nport $nsport; do
    for _ in $(seq 100); do
        (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
        sleep 0.1
    done
done

rate() { wrk -t2 -c"$connections" -d"${seconds}s" "$1" 2>/dev/null | awk '/Requests\/sec/ {print $2}'; }

printf '%-8s %-18s %12s %12s %8s\n' scheme file korvane nginx ratio
for scheme in http https; do
    if [ $scheme = http ]; then k=$kport; n=$nport; else k=$ksport; n=$nsport; fi
    for file in css/korvane.css welcome.htm; do
        kr=$(rate "$scheme://127.0.0.1:$k/$file")
        nr=$(rate "$scheme://127.0.0.1:$n/$file")
        printf '%-8s %-18s %12s %12s %8s\n' $scheme $file "$kr" "$nr" \
            "$(python3 -c "print('%.2f' % ($kr / $nr))")"
    done
done

# The REST resource beside the same bytes from nginx.
config=rest/domain/d.test/config
curl -s -u admin:bench-Admin-91 "http://127.0.0.1:$kport/$config" > "$work/static/config.json"
session=$(curl -s -X PUT -d '{"name":"auth","value":"admin bench-Admin-91"}' \
    "http://127.0.0.1:$kport/rest/system/session" | tr -d '"')
basic=$(printf %s admin:bench-Admin-91 | base64)
rate_with() { wrk -t2 -c"$connections" -d"${seconds}s" -H "$2" "$1" 2>/dev/null | awk '/Requests\/sec/ {print $2}'; }
rounds() {  # prints "min median" of three rounds
    local a b c
    a=$("$@"); b=$("$@"); c=$("$@")
    python3 -c "import sys; v=sorted(map(float, sys.argv[1:])); print('%.0f %.0f' % (v[0], v[1]))" "$a" "$b" "$c"
}
echo
echo "REST $config ($(wc -c < "$work/static/config.json") bytes), requests per second, min and median of 3 rounds"
printf '%-8s %-10s %10s %10s %10s %10s %8s\n' scheme login korv_min korv_med nginx_min nginx_med ratio
for scheme in http https; do
    if [ $scheme = http ]; then k=$kport; n=$nport; else k=$ksport; n=$nsport; fi
    read -r nmin nmed <<<"$(rounds rate "$scheme://127.0.0.1:$n/config.json")"
    for login in session basic; do
        if [ $login = session ]; then header="Cookie: session=$session"; else header="Authorization: Basic $basic"; fi
        read -r kmin kmed <<<"$(rounds rate_with "$scheme://127.0.0.1:$k/$config" "$header")"
        printf '%-8s %-10s %10s %10s %10s %10s %8s\n' $scheme $login "$kmin" "$kmed" "$nmin" "$nmed" \
            "$(python3 -c "print('%.2f' % ($kmed / $nmed))")"
    done
done
