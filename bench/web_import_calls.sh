#!/usr/bin/env bash
# Call set-up time of the running daemon (korvane) while an import of
# 10,000 accounts runs through its web page, beside the same calls with no
# import, in the same run. The caller 203 (no password) calls "nobody":
# admitted, set up (call object and leg) and refused with 404 by the
# routing; the set-up time is sipp's time from the INVITE to that answer.
# A round of each kind runs sipp at the rate for the seconds the import takes
# (at least two); a round with the import counts the calls whose INVITE was
# sent between the start of its post and its answer. The administrator's password is made
# for the run; the import is one python3-requests session from the login
# form posting a python3-csv file of 10,000 new extensions.
#   bench/web_import_calls.sh [build folder] [rounds] [calls per second]
# Defaults: build 3 50; LINES sets the lines of an import. Prints each
# round's median and mean, and the minimum and median over the rounds, in
# milliseconds.
# Needs sip-tester and python3-requests (scripts/install-deps.sh --tests)
# and the korvane target. Run on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
rounds="${2:-3}"
rate="${3:-50}"
lines=${LINES:-10000}
# shellcheck source=bench/sip_load_common.sh
source bench/sip_load_common.sh
load_begin korvane

password=$(openssl rand -hex 12)
digest=$(printf '%s' "$password" | md5sum | cut -d' ' -f1)
dir="$work/pbx"
make_korvane_folder "$dir" "${phone_call_settings[@]}" "pw_pass=$digest" web_timeout=600 \
    log_event_webserver=1 < <(printf '%s\n' "203 ")
http=$(grep -o '<ip_http_port>127.0.0.1:[0-9]*' "$dir/pbx.xml" | cut -d: -f2)
start_korvane "$dir" ""

# The set-up scenario: the INVITE starts the timer, the 404 stops it.
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="setup">'
    extension_invite 203 1 | sed '0,/<send retrans="500">/s//<send retrans="500" start_rtd="1">/'
    cat <<'XML'
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="183" optional="true"/>
  <recv response="404" rtd="1">
    <action>
      <ereg regexp="branch=([^;]*)" search_in="hdr" header="Via:" assign_to="via,branch"/>
    </action>
  </recv>
  <send>
    <![CDATA[

      ACK sip:[service]@example.com SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[$branch]
      From: <sip:203@example.com>;tag=[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <Reference variables="via"/>
</scenario>
XML
} >"$work/setup.xml"

# The import of round $1: its post's start and end (epoch seconds) in
# $work/import.times; the accounts are named 1N0000 to 1N9999.
import_accounts() {
    /usr/bin/python3 - "http://127.0.0.1:$http" "$password" "$1" "$lines" >"$work/import.times" <<'PY'
import csv, io, sys, time
import requests
base, password, round_number, lines = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
text = io.StringIO()
rows = csv.writer(text, delimiter=";")
rows.writerow(["alias", "type", "first_name", "display_name"])
for i in range(lines):
    rows.writerow(["%d%04d" % (10 + round_number, i), "extensions", "First%d" % i, "Last %d" % i])
body = text.getvalue().encode()
with requests.Session() as s:
    s.post(base + "/", data={"login": "true", "login_account": "admin",
                             "login_password": password}, timeout=60).raise_for_status()
    s.post(base + "/reg_index.htm", data={"gotodomain": "1"}, timeout=60).raise_for_status()
    start = time.time()
    s.post(base + "/dom_index.htm", data={"addacc": "1", "type": ""},
           files={"csv": ("import.csv", body)}, timeout=600).raise_for_status()
    print(start, time.time())
PY
}

# Runs the calls for $1 seconds; their set-up times in $work/rtt.csv
# (sipp's "ms since its start;milliseconds" lines), sipp's start (epoch
# seconds) in $work/rtt.start.
run_calls() {
    local ports
    read -r -a ports < <(sipp_ports 1)
    rm -f "$work"/setup_*_rtt.csv
    date +%s.%N >"$work/rtt.start"
    (cd "$work" && timeout $(($1 + 60)) sipp -sf "$work/setup.xml" -key user 203 -s nobody \
        -r "$rate" -timeout "${1}s" -nostdin -trace_rtt -rtt_freq 1 -i 127.0.0.1 "${ports[@]}" \
        "127.0.0.1:$port" >/dev/null 2>&1) || true
    cat "$work"/setup_*_rtt.csv >"$work/rtt.csv" 2>/dev/null || : >"$work/rtt.csv"
}

# The median and the mean set-up time (ms, sipp counts whole milliseconds)
# of the calls sent between the epoch seconds $1 and $2 (all calls without
# them), and their count.
median_of() {
    python3 - "$work/rtt.csv" "$(cat "$work/rtt.start")" "${1:-0}" "${2:-1e12}" <<'PY'
import statistics, sys
origin = float(sys.argv[2]) * 1000
start, end = float(sys.argv[3]) * 1000, float(sys.argv[4]) * 1000
times = []
for line in open(sys.argv[1]):
    fields = line.strip().split(";")
    try:
        ms = float(fields[1])
        stamp = origin + float(fields[0]) - ms  # when the INVITE was sent
    except (ValueError, IndexError):
        continue
    if start <= stamp <= end:
        times.append(ms)
if times:
    print("%.1f %.2f %d" % (statistics.median(times), statistics.mean(times), len(times)))
else:
    print("nan nan 0")
PY
}

echo "korvane $("$korvane" --version 2>&1 | head -1), $(nproc) cores, $rate calls/s, $lines lines an import"
with=() without=() with_mean=() without_mean=()
for round in $(seq "$rounds"); do
    # The import alone first: how long the calls of this round must run.
    import_accounts "$((round * 2))"
    read -r start end <"$work/import.times"
    seconds=$(python3 -c "import math; print(max(2, math.ceil($end - $start)))")

    run_calls "$seconds"
    read -r plain plain_mean plain_calls < <(median_of)

    import_accounts "$((round * 2 + 1))" &
    importer=$!
    run_calls "$((seconds + 2))"
    wait "$importer"
    read -r start end <"$work/import.times"
    read -r loaded loaded_mean loaded_calls < <(median_of "$start" "$end")
    printf 'round %d: import %.2f s; set-up median/mean %s/%s ms (%d calls) without, %s/%s ms (%d calls) during the import\n' \
        "$round" "$(python3 -c "print($end - $start)")" "$plain" "$plain_mean" "$plain_calls" \
        "$loaded" "$loaded_mean" "$loaded_calls"
    without+=("$plain") with+=("$loaded") without_mean+=("$plain_mean") with_mean+=("$loaded_mean")
done
python3 - "${without[*]}" "${with[*]}" "${without_mean[*]}" "${with_mean[*]}" <<'PY'
import statistics, sys
for name, medians, means in (("without the import", sys.argv[1], sys.argv[3]),
                             ("during the import", sys.argv[2], sys.argv[4])):
    medians = [float(v) for v in medians.split()]
    means = [float(v) for v in means.split()]
    print("%-20s round medians: min %.1f ms, median %.1f ms; round means: min %.2f ms, "
          "median %.2f ms; %d rounds" % (name, min(medians), statistics.median(medians),
                                         min(means), statistics.median(means), len(medians)))
PY
