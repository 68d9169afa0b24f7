#!/usr/bin/env bash
# Start-up time of the daemon over a working directory with 100,000 row files
# (domain, accounts with an alias and an extension each): the time from the
# start until the web port accepts connections, for a first start (which
# upgrades and rewrites the rows) and a second one; beside it a bare
# open/read/close of the same files, and the resident memory of the daemon
# with the rows loaded and of the idle daemon over an empty folder.
# CDRS=n adds n call records (binary row files of a large table, read in the
# background after the port opens).
#   bench/startup_rows.sh [build folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
binary="$(realpath "${1:-build}")/korvane"
work=$(mktemp -d /tmp/korvane-rows-XXXXXX)
idle=$(mktemp -d /tmp/korvane-idle-XXXXXX)
trap 'rm -rf "$work" "$idle"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

python3 - "$work" "$idle" "$port" <<'PY'
import os, sys
work, idle, port = sys.argv[1], sys.argv[2], sys.argv[3]
accounts = int(os.environ.get("ACCOUNTS", "33333"))  # three row files each: 100,000 files
def row(table, rid, cells):
    folder = os.path.join(work, table)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "%d.xml" % rid), "w") as f:
        f.write("<row>" + "".join("<%s>%s</%s>" % (k, v, k) for k, v in cells) + "</row>")
row("domains", 1, [("name", "example.com")])
for i in range(1, accounts + 1):
    row("users", i, [("alias", i), ("domain", 1), ("type", "extensions"), ("id", i)])
    row("user_alias", i, [("user", i), ("domain", 1), ("name", 1000 + i), ("display", 1000 + i)])
    row("extensions", i, [("first_name", "Ext"), ("display_name", "%d" % i), ("bob", "false")])
import struct
def tlvb(table, rid, cells):
    folder = os.path.join(work, table)
    os.makedirs(folder, exist_ok=True)
    data = b"TLVB"
    for k, v in sorted(cells):
        k, v = k.encode(), str(v).encode()
        data += struct.pack(">H", len(k)) + k + struct.pack(">I", len(v)) + v
    with open(os.path.join(folder, "%d.xml" % rid), "wb") as f:
        f.write(data)
for i in range(1, int(os.environ.get("CDRS", "0")) + 1):
    tlvb("cdr", i, [("i", 7000 + i), ("d", 1), ("f", "sip:%d@example.com" % (1000 + i % 900)),
                    ("t", "sip:+4930%06d@example.com" % i), ("t0", 1700000000 + i)])
for folder in (work, idle):
    with open(os.path.join(folder, "pbx.xml"), "w") as f:
        f.write("<?xml version=\"1.0\"?><pbx-config><version>5.1.0</version>"
                "<ip_http_port>127.0.0.1:%s</ip_http_port><ip_https_port/><ip_ldap_port/>"
                "<ip_ldaps_port/><ip_snmp_port/><ip_tftp_port/><ip_dhcp_monitor/>"
                "<log_event_general>0</log_event_general></pbx-config>" % port)
PY
echo "row files: $(find "$work" -name '*.xml' ! -name pbx.xml | wc -l)"
sync  # the new files reach the disk before anything is measured

# The reference: every row file of the folders opened, read and closed once,
# by a program of its own (one listing per folder, no look at each entry).
cat > "$work/bare.c" <<'C'
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
int main(int argc, char** argv) {
    static char buffer[65536];
    long files = 0;
    for (int i = 1; i < argc; i++) {
        DIR* d = opendir(argv[i]);
        if (!d) continue;
        int dfd = dirfd(d);
        struct dirent* e;
        while ((e = readdir(d))) {
            if (!strstr(e->d_name, ".xml")) continue;
            int fd = openat(dfd, e->d_name, O_RDONLY);
            if (fd < 0) continue;
            while (read(fd, buffer, sizeof buffer) > 0) {}
            close(fd);
            files++;
        }
        closedir(d);
    }
    printf("%ld\n", files);
    return 0;
}
C
cc -O2 -o "$work/bare" "$work/bare.c"
bare() {
    local start end n
    start=$(date +%s%N)
    n=$("$work/bare" "$work/domains" "$work/users" "$work/user_alias" "$work/extensions")
    end=$(date +%s%N)
    echo "bare open/read/close of $n files: $(( (end - start) / 1000000 )) ms"
}

rss_kb() {
    awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
}

# Starts the daemon over a folder, waits until the web port accepts, and
# prints the time and the resident memory then.
measure() {
    local label=$1 folder=$2 start end pid
    start=$(date +%s%N)
    "$binary" --no-daemon --dir "$folder" 2>/dev/null &
    pid=$!
    until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do sleep 0.01; done
    end=$(date +%s%N)
    sleep 1  # what start-up leaves running settles
    echo "$label: $(( (end - start) / 1000000 )) ms until the web port accepts, $(rss_kb "$pid") kB resident"
    kill -TERM "$pid"
    wait "$pid" || true
}
bare
measure "first start" "$work"
measure "second start" "$work"
bare
measure "idle daemon (no rows)" "$idle"
