#!/usr/bin/env bash
# Calls between registered sipp phones at a fixed rate through the running
# daemon (korvane, both halves) with no CTI monitor, and again with
# MONITORS (1,000) CTI sessions each monitoring extension 299, which the
# calls never touch, and the control thread's CPU time per call in both
# (a leg state change looks its account's monitors up by index). The daemon
# gets a scratch folder with the domain example.com, the caller 201, one
# extension per sipp phone (301, 302, ...) and 299 with a web password;
# every phone registers with Digest and answers its calls; the callers,
# one sipp process per phone, place RATE calls a second each (at most
# USERS in flight): INVITE, 180, 200, ACK, BYE, 200. The monitors are held
# by bench/csta_monitors.py, each session from its own loopback address.
# Columns as in bench/attendant_call_load.sh ("control" the control timer
# thread, where call control runs, in us per call, its idle time taken off).
#   bench/csta_calls.sh [build folder] [seconds] [phones]
# Defaults: build 10 4; RATE 25, USERS 10, ROUNDS 3, MONITORS 1000. Needs
# sip-tester and python3-lxml (scripts/install-deps.sh --tests) and the
# korvane target. Run on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-10}"
processes="${3:-4}"
rounds="${ROUNDS:-3}"
rate_per_phone="${RATE:-25}"
monitors="${MONITORS:-1000}"
users="${USERS:-10}"
# shellcheck source=bench/sip_load_common.sh
source bench/sip_load_common.sh

load_begin korvane
[ $((processes * users)) -lt 250 ] || { echo "phones x USERS must stay under 250" >&2; exit 1; }
[ "$processes" -le 9 ] || { echo "at most 9 phones" >&2; exit 1; }

# The scenarios: a phone registers with Digest by the end-to-end tests'
# register_refresh.xml; the callers' attendant calls are the shared phone
# calls; routing: the INVITE, 404 and its ACK.
write_phone_scenario
write_phone_call_scenario attendant

sipp_args() {
    local target=$((300 + $1))
    printf '%s\n' -s "$target" -aa -r "$rate_per_phone"
}

# The auto attendant 500 and the phones' two-digit numbers (31 for 301, ...)
# added to the folder make_korvane_folder made for N phones, with the
# prompts the build made.
start_daemon() {
    make_korvane_folder "$work/pbx" "${phone_call_settings[@]}" web_timeout=3600 http_threads=8000 \
        < <(phone_extensions "$processes"; echo "299 <web_pass>Watch-pass-1</web_pass>")
    start_korvane "$work/pbx" "$server_cpu"
    start_phones "$processes" "$other_cpus"
    measure_idle
}

echo "korvane on core $server_cpu, sipp on $other_cpus; $processes phones, $rate_per_phone calls/s each (at most $users in flight), ${seconds}s a load, $rounds rounds, $monitors monitors on 299"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
row() { printf '%-12s %8s %7s %7s %8s %9s %7s %7s %9s %8s\n' "$@"; }
row kind calls/s calls failed retrans control main sip sip-timer all
row "" "" "" "" "" "us/call" us/call us/call us/call us/call
kind=attendant
# Each load on a daemon started afresh: the extensions' call lists, which
# every ended call writes out again, grow over a run.
for _ in $(seq "$rounds"); do
    for load in no-monitors monitors; do
        start_daemon
        http=$(sed -n 's|.*<ip_http_port>127.0.0.1:\([0-9]*\)<.*|\1|p' "$work/pbx/pbx.xml")
        holder=""
        if [ "$load" = monitors ]; then
            /usr/bin/python3 bench/csta_monitors.py "$http" "$monitors" 299@example.com Watch-pass-1 \
                >"$work/holder.txt" 2>&1 &
            holder=$!
            until_true 1200 grep -q ready "$work/holder.txt" ||
                { echo "the monitors did not start:" >&2; cat "$work/holder.txt" >&2; exit 1; }
            sleep 1
        fi
        read -r rate total failed retrans control main sipt timer all < <(run)
        row "$load" "$(rate_cell "$rate" "$failed" "$total")" "$total" "$failed" "$retrans" "$control" \
            "$main" "$sipt" "$timer" "$all"
        keep_round "$load" "$rate" "$control" "$failed" "$total"
        if ! round_ok "$failed" "$total"; then
            show_sipp_errors "$load"
            tail -n 20 "$korvane_dir/out.txt" >&2
        fi
        [ -n "$holder" ] && { kill "$holder"; wait "$holder" 2>/dev/null || true; }
        stop_server
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
for load in no-monitors monitors; do
    read -r low mid < <(min_median "${round_cpus[$load]:-}")
    echo "$load: control us per call min $low median $mid; calls/s $(min_median "${round_rates[$load]:-}")"
done
read -r a_low a_mid < <(min_median "${round_cpus[no-monitors]:-}")
read -r b_low b_mid < <(min_median "${round_cpus[monitors]:-}")
awk -v a="$a_mid" -v b="$b_mid" -v c="$a_low" -v d="$b_low" 'BEGIN {
    if (a > 0) printf "control us per call with monitors / without: median %.2f, min %.2f (goal: at most 1.10)\n", b / a, d / c
}'
