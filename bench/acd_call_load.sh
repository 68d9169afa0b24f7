#!/usr/bin/env bash
# Calls per second through an agent group's queue of the running daemon
# (korvane, both halves) and the control thread's CPU time per queued call,
# beside calls through the personal attendant in the same run. The daemon
# gets a scratch folder with the domain example.com, the caller 201 (no
# password) and one extension per sipp phone, 301, 302, ..., each with a
# password, all logged into the agent group 600 (no welcome prompt, one
# agent a stage, stages a second apart, agents may take another call). Every
# phone registers with Digest, then a sipp answering them (180, 200 with
# SDP, 200 to the BYE) runs on its registered port; the callers, one sipp
# process per phone, keep USERS calls each in flight over UDP. The kinds,
# on the same daemon in turn:
#   attendant  the reference: 201 calls its phone's extension through the
#              personal attendant: INVITE, any provisional answers and
#              caller-id INFO, 200, ACK, BYE and its 200;
#   queue      201 calls the group 600: the queue answers at once, enters
#              the call into the queue (music, the announcement timer, the
#              group's event), serves it (the stage picks an agent and rings
#              it), the agent answers and is connected, the queue serves the
#              next call; 201 hangs up one second after the answer, the
#              queue's hang-up ends the call with its reason and records.
# "calls/s" is the rate over the window in which every sipp was past its
# first second and still calling (as bench/call_load.sh); "control" is the
# CPU time of the control timer thread (the link's drain: call control, the
# attendant and the queue run there) per call, "main" the main thread's,
# "sip" and "sip-timer" the server half's two threads, "all" every thread of
# the daemon, from /proc/PID/task/*/ by thread name, with the idle CPU time
# per second of the daemon taken off; "failed" and "retrans" are sipp's
# counts (a load with failed calls, or none answered, shows its rate as
# failed(RATE) and stays out of the summary). The daemon runs on one core
# (SERVER_CPU, the last), the sipp processes on the others.
#   bench/acd_call_load.sh [build folder] [seconds] [phones]
# Defaults: build 10 4. ROUNDS (3) repeats both kinds on a daemon started
# afresh; KINDS (both) picks kinds; USERS (10) is the calls in flight per
# sipp (two call ports each: keep phones x USERS under 250). Needs
# sip-tester (scripts/install-deps.sh --tests) and the korvane target. Run
# on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-10}"
processes="${3:-4}"
rounds="${ROUNDS:-3}"
users="${USERS:-10}"
# shellcheck source=bench/sip_load_common.sh
source bench/sip_load_common.sh

load_begin korvane
[ $((processes * users)) -lt 250 ] || { echo "phones x USERS must stay under 250" >&2; exit 1; }

# The scenarios: a phone registers with Digest by the end-to-end tests'
# register_refresh.xml; the attendant callers' calls are the shared phone
# calls; the queue callers wait a second after the answer before the BYE.
write_phone_scenario
write_phone_call_scenario attendant
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="acd_load_queue">'
    phone_call_invite
    echo '  <recv response="200" rrs="true"/>'
    dialog_request ACK 1 sip:201@example.com
    echo '  <pause milliseconds="1000"/>'
    dialog_request BYE 2 sip:201@example.com
    echo '  <recv response="200"/>'
    echo '</scenario>'
} >"$work/queue.xml"

# The extra sipp arguments of the N-th caller of the kind in $kind.
sipp_args() {
    local target=$((300 + $1))
    [ "$kind" = queue ] && target=600
    printf '%s\n' -s "$target" -aa
}

# The agent group 600 with every phone logged in, added to the folder
# make_korvane_folder made for N phones.
add_group() {
    python3 -c 'import os, sys
d, n = sys.argv[1], int(sys.argv[2])
def write(table, row, text):
    os.makedirs(os.path.join(d, table), exist_ok=True)
    open(os.path.join(d, table, "%d.xml" % row), "w").write(text)
users = n + 2
agents = " ".join(str(300 + i) for i in range(1, n + 1))
write("users", users, "<row><alias>%d</alias><domain>1</domain><type>acds</type><id>1</id></row>" % users)
write("acds", 1, "<row><agents>%s</agents><delay>1</delay><recover_time>1</recover_time>"
      "<multicall>true</multicall><logout>false</logout><algorithm>idle</algorithm></row>" % agents)
write("user_alias", users, "<row><user>%d</user><domain>1</domain><name>600</name></row>" % users)
for table, rows in (("users", users), ("user_alias", users), ("acds", 1)):
    open(os.path.join(d, table, "index.txt"), "w").write(str(rows + 1))' "$1" "$2"
    local folder
    for folder in audio_en audio_moh; do
        [ -d "$build/$folder" ] && ln -sfn "$(realpath "$build/$folder")" "$1/$folder"
    done
    return 0
}

# Starts the daemon afresh, registers the phones and starts them; sets
# server_pid, port, and idle (the threads' CPU time per second while no call
# comes: "name microseconds-per-second" lines).
start_daemon() {
    make_korvane_folder "$work/pbx" "${phone_call_settings[@]}" < <(phone_extensions "$processes")
    add_group "$work/pbx" "$processes"
    start_korvane "$work/pbx" "$server_cpu"
    start_phones "$processes" "$other_cpus"
    measure_idle
}

echo "korvane on core $server_cpu, sipp on $other_cpus; $processes phones, $processes callers x $users in flight, ${seconds}s a load, $rounds rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
row() { printf '%-10s %14s %7s %7s %8s %9s %7s %7s %9s %8s\n' "$@"; }
row kind calls/s calls failed retrans control main sip sip-timer all
row "" "" "" "" "" "us/call" us/call us/call us/call us/call
for _ in $(seq "$rounds"); do
    start_daemon
    for kind in ${KINDS:-attendant queue}; do
        read -r rate total failed retrans control main sipt timer all < <(run)
        row "$kind" "$(rate_cell "$rate" "$failed" "$total")" "$total" "$failed" "$retrans" "$control" \
            "$main" "$sipt" "$timer" "$all"
        keep_round "$kind" "$rate" "$control" "$failed" "$total"
        if ! round_ok "$failed" "$total"; then
            show_sipp_errors "$kind"
            echo "the daemon's log:" >&2
            tail -n 20 "$korvane_dir/out.txt" >&2
        fi
    done
    stop_server
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in attendant queue; do
    read -r rmin rmed < <(min_median "${round_rates[$kind]:-}")
    read -r cmin cmed < <(min_median "${round_cpus[$kind]:-}")
    printf '%-10s calls/s min %s median %s; control us/call min %s median %s\n' "$kind" "$rmin" "$rmed" "$cmin" "$cmed"
done
read -r _ am < <(min_median "${round_cpus[attendant]:-}")
read -r _ qm < <(min_median "${round_cpus[queue]:-}")
awk -v a="$am" -v q="$qm" 'BEGIN {
    if (a > 0) printf "queue / attendant control time per call (medians): %.2f (goal: at most 3.00)\n", q / a
}'
