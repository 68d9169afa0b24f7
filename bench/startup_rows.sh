#!/usr/bin/env bash
# Start-up time of the daemon over a working directory with 100,000 row files
# (domain, accounts with an alias and an extension each): the time from the
# start until the web port accepts connections, for a first start (which
# upgrades and rewrites the rows) and a second one.
#   bench/startup_rows.sh [build folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-build}/korvane"
work=$(mktemp -d /tmp/korvane-rows-XXXXXX)
trap 'rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

python3 - "$work" "$port" <<'PY'
import os, sys
work, port = sys.argv[1], sys.argv[2]
accounts = int(os.environ.get("ACCOUNTS", "33333"))  # three row files each: 100,000 files
def row(table, rid, cells):
    folder = os.path.join(work, table)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "%d.xml" % rid), "w") as f:
        f.write("<row>" + "".join("<%s>%s</%s>" % (k, v, k) for k, v in cells) + "</row>")
row("domains", 1, [("name", "example.com")])
for i in range(1, accounts + 1):
    row("users", i, [("alias", i), ("domain", 1), ("type", "extensions"), ("id", i)])
    row("user_alias", i, [("user", i), ("domain", 1), ("name", 1000 + i), ("display", "Ext %d" % i)])
    row("extensions", i, [("first_name", "Ext"), ("display_name", "%d" % i), ("bob", "false")])
with open(os.path.join(work, "pbx.xml"), "w") as f:
    f.write("<?xml version=\"1.0\"?><pbx-config><version>5.1.0</version>"
            "<ip_http_port>127.0.0.1:%s</ip_http_port><ip_https_port/><ip_ldap_port/>"
            "<ip_ldaps_port/><ip_snmp_port/><ip_tftp_port/><ip_dhcp_monitor/>"
            "<log_event_general>0</log_event_general></pbx-config>" % port)
PY
echo "row files: $(find "$work" -name '*.xml' ! -name pbx.xml | wc -l)"

measure() {
    local start end pid
    start=$(date +%s%N)
    "$binary" --no-daemon --dir "$work" 2>/dev/null &
    pid=$!
    until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do sleep 0.01; done
    end=$(date +%s%N)
    kill -TERM "$pid"
    wait "$pid" || true
    echo "$1: $(( (end - start) / 1000000 )) ms until the web port accepts"
}
measure "first start"
measure "second start"
