#!/usr/bin/env bash
# Call set-up time of the running daemon (korvane, both halves) alone and
# while browsers load the domain's call page. The daemon gets a scratch
# folder with the domain example.com, the caller 201 (no password), the
# phones 301 and 302 (registered with Digest, each answered by a sipp on its
# registered port), the domain administrator adm1, and 100,000 trunk call
# records (`cdrt`) of the domain. 50 calls from 201 to 302 are put up and
# held for the whole round; then, on the same daemon in turn:
#   alone   one sipp calls 301 at RATE calls a second (INVITE, 180, 200,
#           ACK, BYE, 200) for the given seconds;
#   loaded  the same while wrk, with the administrator's session cookie,
#           requests dom_calls.htm (the 50 live calls and the newest 30
#           records, the setting cdr_list_size) as fast as it is answered.
# "setup p95" is the 95th percentile, in ms, of the time from the INVITE to
# its 200 by the microsecond times of sipp's message trace (its own response
# times count in steps of its event loop); "pages/s" is wrk's rate of the
# loaded kind. A round with failed calls, with wrk answers other than 200,
# or whose held calls did not stay up shows failed(...) and stays out of the
# summary, which gives the least and the median of the rounds; the goal is
# setup p95 loaded at most 3 times setup p95 alone.
# The daemon runs on one core (SERVER_CPU, the last), sipp and wrk on the
# others.
#   bench/call_pages_load.sh [build folder] [seconds]
# Defaults: build 10. ROUNDS (3), RATE (20), HELD (50), RECORDS (100000),
# WRK_CONNECTIONS (8). Needs sip-tester and curl (scripts/install-deps.sh
# --tests), wrk and the korvane target. Run on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-10}"
rounds="${ROUNDS:-3}"
rate="${RATE:-20}"
held="${HELD:-50}"
records="${RECORDS:-100000}"
connections="${WRK_CONNECTIONS:-8}"
processes=1
users=1
# shellcheck source=bench/sip_load_common.sh
source bench/sip_load_common.sh

load_begin korvane
command -v wrk >/dev/null || { echo "needs wrk (the Debian package wrk)" >&2; exit 1; }
command -v curl >/dev/null || { echo "needs curl" >&2; exit 1; }

write_phone_scenario
# A timed call: the 200's time after the INVITE is the set-up time.
write_phone_call_scenario setup
# A held call: answered, then kept up until sipp is stopped.
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="call_pages_held">'
    phone_call_invite
    echo '  <recv response="200" rrs="true"/>'
    dialog_request ACK 1 sip:201@example.com
    echo '  <pause milliseconds="86400000"/>'
    echo '</scenario>'
} >"$work/held.xml"

# The administrator and the records added to the folder make_korvane_folder
# made for the phones.
add_records() {
    python3 -c 'import os, sys
d, n = sys.argv[1], int(sys.argv[2])
os.makedirs(os.path.join(d, "admins"), exist_ok=True)
open(os.path.join(d, "admins", "1.xml"), "w").write(
    "<row><name>adm1</name><domain>1</domain><password>adm1-pw</password></row>")
open(os.path.join(d, "admins", "index.txt"), "w").write("2")
os.makedirs(os.path.join(d, "cdrt"), exist_ok=True)
for i in range(1, n + 1):
    start = 1766000000 + i * 60
    open(os.path.join(d, "cdrt", "%d.xml" % i), "w").write(
        "<row><d>1</d><s>%d.000</s><c>%d.500</c><e>%d.000</e><o>O</o><l>201</l>"
        "<f>&lt;sip:201@example.com&gt;</f><t>&lt;sip:0301%06d@example.com&gt;</t>"
        "<cid>bench-%d</cid><tc>PCMU</tc><mos>43</mos></row>" % (start, start + 2, start + 50, i, i))
open(os.path.join(d, "cdrt", "index.txt"), "w").write(str(n + 1))' "$1" "$records"
}

# The HTTP port of the folder's settings.
http_port() {
    sed -n 's|.*<ip_http_port>127.0.0.1:\([0-9]*\)</ip_http_port>.*|\1|p' "$1/pbx.xml"
}

# The live calls dom_calls.htm lists, with the cookie file's session.
live_calls() {
    curl -s --max-time 30 -b "$work/jar" "http://127.0.0.1:$http/dom_calls.htm" |
        grep -o 'delete_call=' | wc -l
}
held_up() { [ "$(live_calls)" -eq "$held" ]; }
# Whether the page lists the newest record (the records are loaded).
records_loaded() {
    curl -s --max-time 30 -b "$work/jar" "http://127.0.0.1:$http/dom_calls.htm" |
        grep -q "bench-$records<"
}

# Starts the daemon afresh with its phones, logs the administrator in and
# puts up the held calls; sets http and cookie.
start_daemon() {
    make_korvane_folder "$work/pbx" "${phone_call_settings[@]}" \
        < <(phone_extensions 2)
    add_records "$work/pbx"
    http=$(http_port "$work/pbx")
    start_korvane "$work/pbx" "$server_cpu"
    start_phones 2 "$other_cpus"
    curl -s --max-time 30 -c "$work/jar" -o /dev/null \
        -d 'login=true&login_account=adm1@example.com&login_password=adm1-pw' \
        "http://127.0.0.1:$http/"
    cookie=$(sed 's/^#HttpOnly_//' "$work/jar" | awk '!/^#/ && NF >= 7 { print $6 "=" $7 }' | tail -n 1)
    [ -n "$cookie" ] || { echo "the administrator's login gave no cookie" >&2; exit 1; }
    until_true 120 records_loaded || { echo "the records did not load" >&2; exit 1; }
    local ports
    read -r -a ports < <(sipp_ports 1)
    pin_to "$other_cpus"
    "${pinning[@]}" sipp -sf "$work/held.xml" -s 302 -aa -m "$held" -l "$held" -r 25 \
        -buff_size 4194304 -nostdin -i 127.0.0.1 "${ports[@]}" "127.0.0.1:$port" \
        >/dev/null 2>&1 &
    server_helpers+=($!)
    pids+=($!)
    until_true 60 held_up ||
        { echo "only $(live_calls) of $held held calls are up" >&2; exit 1; }
}

# The timed calls for the seconds; prints "p95-ms calls failed" from sipp's
# per-call times and its statistics.
timed_calls() {
    local ports
    read -r -a ports < <(sipp_ports 1)
    rm -f "$work/setup_messages.log" "$work/setup_stat.csv"
    pin_to "$other_cpus"
    (cd "$work" && timeout $((seconds + 30)) "${pinning[@]}" sipp -sf setup.xml -s 301 -aa \
        -r "$rate" -timeout "${seconds}s" -buff_size 4194304 -nostdin -trace_msg \
        -message_file setup_messages.log -trace_stat -stf setup_stat.csv -fd 1 -i 127.0.0.1 \
        "${ports[@]}" "127.0.0.1:$port" >/dev/null 2>&1) || true
    python3 - "$work" <<'PY'
import os, re, sys
# sipp heads every traced message with dashes, the date and the time to the
# microsecond, then whether it was sent or received.
sent, answered = {}, {}
head = re.compile(r"^-+ \S+ (\d+):(\d+):([\d.]+)")
def message_times(path):
    at, kind, call_id, first, cseq = None, None, None, None, None
    def flush():
        if at is None or call_id is None or first is None:
            return
        if kind == "sent" and first.startswith("INVITE ") and call_id not in sent:
            sent[call_id] = at
        if kind == "received" and first.startswith("SIP/2.0 200") and cseq.endswith("INVITE") \
                and call_id not in answered:
            answered[call_id] = at
    for line in open(path, errors="replace"):
        m = head.match(line)
        if m:
            flush()
            at = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
            kind, call_id, first, cseq = None, None, None, ""
            continue
        text = line.strip()
        if kind is None and text.startswith("UDP message"):
            kind = "sent" if "sent" in text else "received"
        elif kind and first is None and text:
            first = text
        elif text.lower().startswith("call-id:"):
            call_id = text.split(":", 1)[1].strip()
        elif text.lower().startswith("cseq:"):
            cseq = text.split(":", 1)[1].strip()
    flush()
try:
    message_times(sys.argv[1] + "/setup_messages.log")
except OSError:
    pass
times = sorted((answered[c] - sent[c]) * 1000 for c in answered if c in sent)
failed = 0
try:
    lines = open(sys.argv[1] + "/setup_stat.csv").read().split("\n")
    names = lines[0].split(";")
    rows = [dict(zip(names, l.split(";"))) for l in lines[1:] if l.count(";") > 10]
    failed = int(rows[-1]["FailedCall(C)"])
except (OSError, IndexError, KeyError, ValueError):
    failed = 1
p95 = times[min(len(times) - 1, int(0.95 * len(times)))] if times else 0
print("%.2f %d %d" % (p95, len(times), failed if times else failed + 1))
PY
}

# wrk on dom_calls.htm for the seconds plus a margin on both sides, in the
# background; its output in $work/wrk.txt.
start_wrk() {
    pin_to "$other_cpus"
    "${pinning[@]}" wrk -t 2 -c "$connections" -d "$((seconds + 4))s" -H "Cookie: $cookie" \
        "http://127.0.0.1:$http/dom_calls.htm" >"$work/wrk.txt" 2>&1 &
    wrk_pid=$!
    pids+=("$wrk_pid")
    sleep 2
}
# "pages/s non-200" of the wrk run, once it has ended.
wrk_figures() {
    awk '/Requests\/sec:/ { r = $2 } /Non-2xx or 3xx responses:/ { bad = $NF }
        END { printf "%.0f %d\n", r, bad + 0 }' "$work/wrk.txt"
}

echo "korvane on core $server_cpu, sipp and wrk on $other_cpus; $held held calls, $records records," \
    "$rate calls/s for ${seconds}s a kind, wrk with $connections connections, $rounds rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
row() { printf '%-7s %-7s %13s %7s %7s %9s %7s\n' "$@"; }
row round kind "setup p95 ms" calls failed pages/s held
alone_all="" loaded_all="" ratio_all="" pages_all=""
for r in $(seq "$rounds"); do
    start_daemon
    read -r alone calls failed < <(timed_calls)
    up=$(live_calls)
    ok_alone=$([ "$failed" -eq 0 ] && [ "$calls" -gt 0 ] && [ "$up" -eq "$held" ] && echo 1 || echo 0)
    row "$r" alone "$([ "$ok_alone" = 1 ] && echo "$alone" || echo "failed($alone)")" "$calls" \
        "$failed" "" "$up"
    start_wrk
    read -r loaded calls failed < <(timed_calls)
    wait "$wrk_pid" || true
    read -r pages bad < <(wrk_figures)
    [ -n "${SHOW_WRK:-}" ] && cat "$work/wrk.txt" >&2
    up=$(live_calls)
    ok_loaded=$([ "$failed" -eq 0 ] && [ "$calls" -gt 0 ] && [ "$bad" -eq 0 ] &&
        [ "$up" -eq "$held" ] && echo 1 || echo 0)
    row "$r" loaded "$([ "$ok_loaded" = 1 ] && echo "$loaded" || echo "failed($loaded)")" \
        "$calls" "$failed" "$pages" "$up"
    if [ "$ok_alone" = 1 ] && [ "$ok_loaded" = 1 ]; then
        alone_all+=" $alone" loaded_all+=" $loaded" pages_all+=" $pages"
        ratio_all+=" $(awk -v a="$alone" -v l="$loaded" 'BEGIN { printf "%.2f", (a > 0 ? l / a : 0) }')"
    else
        echo "the daemon's log:" >&2
        tail -n 20 "$korvane_dir/out.txt" >&2
    fi
    stop_server
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
read -r a_min a_med < <(min_median "$alone_all")
read -r l_min l_med < <(min_median "$loaded_all")
read -r r_min r_med < <(min_median "$ratio_all")
read -r p_min p_med < <(min_median "$pages_all")
echo "setup p95 alone: least $a_min ms, median $a_med ms"
echo "setup p95 under the page load: least $l_min ms, median $l_med ms"
echo "loaded / alone: least $r_min, median $r_med (goal: at most 3)"
echo "dom_calls.htm pages/s under the calls: least $p_min, median $p_med"
