#!/usr/bin/env bash
# Requests per second of the daemon's web server beside nginx (one worker)
# serving the same files, with wrk over kept-alive connections, over HTTP and
# HTTPS: a 2 KiB and a 1 MiB file of the html folder, and the 2 KiB file asked
# again with the ETag of its first answer (304 Not Modified); then the REST
# resource rest/domain/d.test/config with a session cookie and with Basic
# credentials beside nginx serving a JSON file of the same size; the account
# list rest/domain/D/users of a domain of 100 and of 10,000 accounts beside
# nginx serving each answer as a file; and the time of a 30-member account
# settings PUT beside a 1-member one (each PUT changes the values, so the row
# files are written).
# SECTIONS (default "files rest users settings") chooses what is measured.
#   bench/web_load.sh BUILD_DIR [seconds] [connections]
# Both servers run pinned to one core (SERVER_CPU, default 2) and never at the
# same time; wrk runs on two others (CLIENT_CPUS, default 3,4). Each row is
# measured ROUNDS times (default 3), the two servers in turn, and shows the
# medians and the median of the ratios of each round. Needs wrk,
# nginx-light, openssl and curl. Run on an idle machine.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
connections=${3:-32}
server_cpu=${SERVER_CPU:-2}
rounds=${ROUNDS:-3}
sections=${SECTIONS:-files rest users settings}
has_section() { [[ " $sections " == *" $1 "* ]]; }
client_cpus=${CLIENT_CPUS:-3,4}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/korvane-web-bench-XXXXXX)
daemon=
nginx=
trap 'kill $daemon $nginx 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
kport=$(free_port); ksport=$(free_port); nport=$(free_port); nsport=$(free_port)

# The same files for both: the html folder and the two sizes beside it.
mkdir -p "$work/pbx" "$work/nginx"
cp -r "$source_dir/html" "$work/html"
head -c 2048 /dev/urandom | base64 -w 76 | head -c 2048 > "$work/html/css/bench_2k.css"
head -c 1048576 /dev/urandom > "$work/html/css/bench_1m.css"
# nginx's worker runs as an unprivileged user.
chmod -R a+rX "$work"

cat > "$work/pbx/pbx.xml" <<XML
<?xml version="1.0"?><pbx-config><ip_http_port>127.0.0.1:$kport</ip_http_port><ip_https_port>127.0.0.1:$ksport</ip_https_port><ip_ldap_port/><ip_ldaps_port/><ip_snmp_port/><ip_tftp_port/><ip_dhcp_monitor/><ip_public_ip_interval/><web_timeout>600</web_timeout><log_event_webserver>0</log_event_webserver><pw_pass>be199524e4eb3da08c9db1dd1b9a75df</pw_pass></pbx-config>
XML
mkdir -p "$work/pbx/domains" "$work/pbx/domain_alias" "$work/static"
echo "<row><name>d.test</name><max_extensions>100</max_extensions></row>" > "$work/pbx/domains/1.xml"
echo "<row><domain>1</domain><name>d.test</name></row>" > "$work/pbx/domain_alias/1.xml"
# d100.test and d10k.test with 100 and 10,000 extensions (the admin password
# above is "bench-Admin-91").
python3 - "$work/pbx" <<'PY'
import os, sys
root = sys.argv[1]
def write(table, row, text):
    os.makedirs(os.path.join(root, table), exist_ok=True)
    with open(os.path.join(root, table, "%d.xml" % row), "w") as f:
        f.write(text)
account = 1000
for domain, name, count in ((2, "d100.test", 100), (3, "d10k.test", 10000)):
    write("domains", domain, "<row><name>%s</name></row>" % name)
    write("domain_alias", domain, "<row><domain>%d</domain><name>%s</name></row>" % (domain, name))
    for i in range(count):
        account += 1
        write("users", account, "<row><alias>%d</alias><domain>%d</domain><type>extensions</type>"
              "<id>%d</id></row>" % (account, domain, account))
        write("user_alias", account, "<row><user>%d</user><domain>%d</domain><name>%d</name></row>"
              % (account, domain, 10000 + i))
        write("extensions", account, '<row><first_name>First %d</first_name>'
              '<display_name>Last "%d" \\</display_name></row>' % (i, i))
PY
taskset -c "$server_cpu" "$build/korvane" --no-daemon --dir "$work/pbx" --http-dir "$work/html" \
    2>/dev/null &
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
    sendfile on;
    server {
        listen 127.0.0.1:$nport;
        listen 127.0.0.1:$nsport ssl;
        ssl_certificate $work/nginx/cert.pem;
        ssl_certificate_key $work/nginx/key.pem;
        ssl_protocols TLSv1.2;
        root $work/html;
        location = /config.json { default_type application/json; alias $work/static/config.json; }
        location /static/ { default_type application/json; alias $work/static/; }
    }
}
CONF
taskset -c "$server_cpu" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx=$!

for port in $kport $ksport $nport $nsport; do
    for _ in $(seq 300); do
        (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
        sleep 0.1
    done
done

# The server not being measured is stopped, so each has the core alone.
pause() { kill -STOP "$1"; }
resume() { kill -CONT "$1"; }

cat > "$work/etag.lua" <<'LUA'
wrk.headers["If-None-Match"] = os.getenv("BENCH_ETAG")
LUA

# rate URL [ETAG]: requests per second, or failed(RATE) when answers were not
# of the expected status.
rate() {
    local out expect=200 script=()
    if [ -n "${2:-}" ]; then expect=304; script=(-s "$work/etag.lua"); fi
    local code
    code=$(curl -sk -o /dev/null -w '%{http_code}' ${2:+-H "If-None-Match: $2"} "$1")
    out=$(BENCH_ETAG="${2:-}" taskset -c "$client_cpus" wrk -t2 -c"$connections" -d"${seconds}s" \
        "${script[@]}" "$1" 2>/dev/null)
    local r
    r=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
    if [ "$code" != "$expect" ] || grep -q 'Non-2xx' <<<"$out"; then
        echo "failed($r)"
    else
        echo "$r"
    fi
}
etag_of() { curl -sk -D - -o /dev/null "$1" | awk -F': ' 'tolower($1)=="etag" {sub(/\r$/,"",$2); print $2}'; }
# median KORVANE_RATES NGINX_RATES: the median of each and of the ratios of
# each round (a failed round shows as "-").
median() { python3 -c "import statistics, sys
k, n = sys.argv[1].split(), sys.argv[2].split()
try:
    kv, nv = [float(x) for x in k], [float(x) for x in n]
    print('%.0f %.0f %.2f' % (statistics.median(kv), statistics.median(nv),
                              statistics.median(a / b for a, b in zip(kv, nv))))
except ValueError:
    print('%s %s -' % (k[0], n[0]))" "$1" "$2"; }

has_section files && printf '%-6s %-22s %12s %12s %7s\n' scheme file korvane nginx ratio
has_section files && for scheme in http https; do
    if [ $scheme = http ]; then k=$kport; n=$nport; else k=$ksport; n=$nsport; fi
    for row in css/bench_2k.css css/bench_1m.css "css/bench_2k.css 304"; do
        file=${row% *}
        kurl="$scheme://127.0.0.1:$k/$file"
        nurl="$scheme://127.0.0.1:$n/$file"
        ketag= netag=
        if [ "$row" != "$file" ]; then
            ketag=$(etag_of "$kurl"); netag=$(etag_of "$nurl")
            [ -n "$ketag" ] || ketag='"none"'
        fi
        krs= nrs=
        for _ in $(seq "$rounds"); do
            pause $nginx; krs="$krs $(rate "$kurl" "$ketag")"; resume $nginx
            pause $daemon; nrs="$nrs $(rate "$nurl" "$netag")"; resume $daemon
        done
        read -r kr nr r <<<"$(median "$krs" "$nrs")"
        printf '%-6s %-22s %12s %12s %7s\n' $scheme "$row" "$kr" "$nr" "$r"
    done
done

# The REST resource beside the same bytes from nginx, min and median of the
# rounds, the server not being measured stopped as above.
config=rest/domain/d.test/config
curl -s -u admin:bench-Admin-91 "http://127.0.0.1:$kport/$config" > "$work/static/config.json"
session=$(curl -s -X PUT -d '{"name":"auth","value":"admin bench-Admin-91"}' \
    "http://127.0.0.1:$kport/rest/system/session" | tr -d '"')
basic=$(printf %s admin:bench-Admin-91 | base64)
rate_with() {
    taskset -c "$client_cpus" wrk -t2 -c"$connections" -d"${seconds}s" -H "$2" "$1" 2>/dev/null |
        awk '/Requests\/sec/ {print $2}'
}
min_median() {  # prints "min median" of ROUNDS rounds of the command
    local values=()
    for _ in $(seq "$rounds"); do values+=("$("$@")"); done
    python3 -c "import statistics, sys
v = sorted(float(x) for x in sys.argv[1:])
print('%.0f %.0f' % (v[0], statistics.median(v)))" "${values[@]}"
}
has_section rest && echo
has_section rest &&
    echo "REST $config ($(wc -c < "$work/static/config.json") bytes), requests per second, min and median of $rounds rounds"
has_section rest &&
    printf '%-8s %-10s %10s %10s %10s %10s %8s\n' scheme login korv_min korv_med nginx_min nginx_med ratio
has_section rest && for scheme in http https; do
    if [ $scheme = http ]; then k=$kport; n=$nport; else k=$ksport; n=$nsport; fi
    pause $daemon
    read -r nmin nmed <<<"$(min_median rate "$scheme://127.0.0.1:$n/config.json")"
    resume $daemon
    pause $nginx
    for login in session basic; do
        if [ $login = session ]; then header="Cookie: session=$session"; else header="Authorization: Basic $basic"; fi
        read -r kmin kmed <<<"$(min_median rate_with "$scheme://127.0.0.1:$k/$config" "$header")"
        printf '%-8s %-10s %10s %10s %10s %10s %8s\n' $scheme $login "$kmin" "$kmed" "$nmin" "$nmed" \
            "$(python3 -c "print('%.2f' % ($kmed / $nmed))")"
    done
    resume $nginx
done

# The account list of a domain, over HTTP, by session and by Basic login,
# beside nginx serving the same answer as a file.
if has_section users; then
    echo
    echo "REST rest/domain/D/users over http, requests per second, min and median of $rounds rounds"
    printf '%-10s %-8s %9s %10s %10s %10s %10s %8s\n' domain login bytes korv_min korv_med nginx_min nginx_med ratio
    for domain in d100.test d10k.test; do
        users=rest/domain/$domain/users
        curl -s -u admin:bench-Admin-91 "http://127.0.0.1:$kport/$users" > "$work/static/$domain.json"
        bytes=$(wc -c < "$work/static/$domain.json")
        pause $daemon
        read -r nmin nmed <<<"$(min_median rate "http://127.0.0.1:$nport/static/$domain.json")"
        resume $daemon
        pause $nginx
        for login in session basic; do
            if [ $login = session ]; then header="Cookie: session=$session"; else header="Authorization: Basic $basic"; fi
            read -r kmin kmed <<<"$(min_median rate_with "http://127.0.0.1:$kport/$users" "$header")"
            printf '%-10s %-8s %9s %10s %10s %10s %10s %8s\n' $domain $login "$bytes" "$kmin" "$kmed" \
                "$nmin" "$nmed" "$(python3 -c "print('%.2f' % ($kmed / $nmed))")"
        done
        resume $nginx
    done
fi

# An account's settings PUT with 30 members beside one with 1 member, one
# connection, each request alternating the values so that the row files are
# written: requests per second and the mean time of one PUT.
if has_section settings; then
    pause $nginx
    for members in 1 30; do
        python3 - "$members" > "$work/put_$members.lua" <<'PY'
import json, sys
names = ["first_name", "display_name", "position", "cell_dis", "no_vpa", "cell_time", "cell_night",
         "cell_hunt", "cell_acd", "cell_conn", "cell_c2d", "cell_never", "cell_always", "hours_mon",
         "hours_tue", "hours_wed", "hours_thu", "hours_fri", "hours_sat", "hours_sun", "melody",
         "adrbook_pref", "presence", "pickups", "orbits", "cfa_times", "cfb_times", "cfn_timeout",
         "email_missed", "mb_timeout"][:int(sys.argv[1])]
bodies = [json.dumps({"table": "users", "settings": [{"name": n, "value": "%s-%d" % (n, k)}
                                                       for n in names]}) for k in (1, 2)]
print('wrk.method = "PUT"')
print("local bodies = {%s}" % ", ".join("[[%s]]" % b for b in bodies))
print("local n = 0")
print("request = function() n = n + 1; return wrk.format(nil, nil, nil, bodies[n % 2 + 1]) end")
PY
    done
    settings_url="http://127.0.0.1:$kport/rest/domain/d100.test/account/10000/user_settings"
    put_rate() {
        taskset -c "$client_cpus" wrk -t1 -c1 -d"${seconds}s" -s "$work/put_$1.lua" \
            -H "Cookie: session=$session" "$settings_url" 2>/dev/null | awk '/Requests\/sec/ {print $2}'
    }
    echo
    echo "REST account settings PUT (one connection), min and median of $rounds rounds"
    printf '%-8s %10s %10s %12s\n' members req_min req_med ms_per_put
    for members in 1 30; do
        read -r pmin pmed <<<"$(min_median put_rate $members)"
        printf '%-8s %10s %10s %12s\n' $members "$pmin" "$pmed" "$(python3 -c "print('%.3f' % (1000 / $pmed))")"
    done
    resume $nginx
fi
