#!/usr/bin/env bash
# Calls joining one conference room of the running daemon (korvane, both
# halves) beside calls through the personal attendant, and the control
# thread's CPU time per call of each. The daemon gets a scratch folder with
# the domain example.com, the caller 201 (no password), one extension per
# sipp phone (301, 302, ...) and the open room 800 without PINs whose
# callers go straight into its mix (intro "none"). The kinds, on the same
# daemon in turn:
#   attendant  201 calls its phone's extension, as bench/attendant_call_load.sh;
#   join       201 calls the room: admission, set-up, routing to the room,
#              the entry and the join of the mix (the count of the room's
#              calls, the music step), 1 s in the room, the hang-up with the
#              leave step. With PHONES x USERS calls in flight (5 x 10 by
#              default) some 50 calls share the room at any time, so a join
#              whose cost grows with the room (one music message for each
#              member, say) shows here.
# Columns as in bench/attendant_call_load.sh; the summary gives the least
# and the median control-thread time per call of each kind over the rounds
# and their ratio (goal: a join costs at most 2 times an attendant call).
#   bench/conference_join_load.sh [build folder] [seconds] [phones]
# Defaults: build 10 5. ROUNDS (3); USERS (10).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-10}"
processes="${3:-5}"
rounds="${ROUNDS:-3}"
users="${USERS:-10}"
# shellcheck source=bench/sip_load_common.sh
source bench/sip_load_common.sh

load_begin korvane
[ $((processes * users)) -lt 250 ] || { echo "phones x USERS must stay under 250" >&2; exit 1; }

write_phone_scenario
write_phone_call_scenario attendant
# The joins: INVITE to the room, 200, ACK, a second in the room, BYE.
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="conference_join_load">'
    phone_call_invite
    echo '  <recv response="200" rrs="true"/>'
    dialog_request ACK 1 sip:201@example.com
    echo '  <pause milliseconds="1000"/>'
    dialog_request BYE 2 sip:201@example.com
    echo '  <recv response="200"/>'
    echo '</scenario>'
} >"$work/join.xml"

sipp_args() {
    local target=$((300 + $1))
    [ "$kind" = join ] && target=800
    printf '%s\n' -s "$target" -aa
}

# The room 800 added to the folder make_korvane_folder made for N phones.
add_room() {
    python3 -c 'import os, sys
d, n = sys.argv[1], int(sys.argv[2])
def write(table, row, text):
    os.makedirs(os.path.join(d, table), exist_ok=True)
    open(os.path.join(d, table, "%d.xml" % row), "w").write(text)
users = n + 2
write("users", users, "<row><alias>%d</alias><domain>1</domain><type>conferences</type><id>1</id></row>" % users)
write("conferences", 1, "<row><type>open</type><intro>none</intro></row>")
write("user_alias", users, "<row><user>%d</user><domain>1</domain><name>800</name></row>" % users)
for table, rows in (("users", users), ("user_alias", users), ("conferences", 1)):
    open(os.path.join(d, table, "index.txt"), "w").write(str(rows + 1))' "$1" "$2"
    local folder
    for folder in audio_en audio_moh; do
        [ -d "$build/$folder" ] && ln -sfn "$(realpath "$build/$folder")" "$1/$folder"
    done
    return 0
}

start_daemon() {
    make_korvane_folder "$work/pbx" "${phone_call_settings[@]}" < <(phone_extensions "$processes")
    add_room "$work/pbx" "$processes"
    start_korvane "$work/pbx" "$server_cpu"
    start_phones "$processes" "$other_cpus"
    measure_idle
}

echo "korvane on core $server_cpu, sipp on $other_cpus; $processes callers x $users in flight, ${seconds}s a load, $rounds rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
row() { printf '%-10s %14s %7s %7s %8s %9s %7s %7s %9s %8s\n' "$@"; }
row kind calls/s calls failed retrans control main sip sip-timer all
row "" "" "" "" "" "us/call" us/call us/call us/call us/call
for _ in $(seq "$rounds"); do
    start_daemon
    for kind in ${KINDS:-attendant join}; do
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
read -r a_min a_med < <(min_median "${round_cpus[attendant]:-}")
read -r j_min j_med < <(min_median "${round_cpus[join]:-}")
echo "control-thread us per call: attendant min $a_min median $a_med; join min $j_min median $j_med"
awk -v a="$a_med" -v j="$j_med" 'BEGIN { if (a > 0) printf "join / attendant (medians): %.2f (goal: at most 2.00)\n", j / a }'
