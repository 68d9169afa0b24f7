#!/usr/bin/env bash
# Registrations through both halves of the daemon beside kamailio as
# registrar, in the same run. PHONES sipp phones (10,000) register with
# Digest and refresh their binding once: REGISTER, 401, REGISTER with
# credentials, 200, then a refresh in the same dialog with the credentials,
# 200: three REGISTERs a phone. korvane runs whole (its server half
# challenges and keeps the dialog, its control half decides and writes a
# `registrations` row for the registration and for the refresh); kamailio
# runs with children=1, usrloc in memory (db_mode 0) and Digest against one
# password in its configuration (pv_www_authenticate), as the korvane
# extensions all have that password too. Each server runs alone on one core
# (taskset), started afresh for every round; the sipp processes run on the
# other cores, each keeping USERS (4) phones in flight.
# sipp's [authentication] keyword takes no user name from an injection field,
# so each sipp process is one extension (-s, -au) and its phones are that
# extension's contacts, each with its own Contact (";line=" the call number)
# and its own dialog; the extensions' binding limit (max_regs) is raised to
# the number of phones.
#
# Printed per round and server: REGISTERs per second over the whole run
# (from the first sipp's start to the last one's end), the server's CPU time
# per REGISTER (all threads or processes), and for korvane the CPU time of
# its control timer thread (the one that runs the control half's registrar
# decisions) per REGISTER that reached the control half (two a phone: the
# registration and the refresh, each writing the row); failed phones (that
# did not get through all three REGISTERs); the growth of the server's
# resident memory over the run per phone (its processes' proportional set,
# so kamailio's shared memory counts once); the server's context switches
# per REGISTER (all threads or processes: each hand-over between threads
# costs one or two). A round with failed phones shows its rate as
# failed(RATE) and stays out of the summary. The summary keeps the best rate
# of each server and their ratio, and the least CPU time per REGISTER of
# each with the REGISTERs one core could carry at that cost (the steadier
# figure on a shared machine).
#   bench/register_load.sh [build folder] [sipp processes]
# Defaults: build 100. PHONES (10000), ROUNDS (2), USERS (4), SERVER_CPU (the
# last core). Needs sip-tester and kamailio (scripts/install-deps.sh --tests)
# and the korvane target. Run on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
processes="${2:-100}"
phones="${PHONES:-10000}"
rounds="${ROUNDS:-2}"
users="${USERS:-4}"
# shellcheck source=bench/sip_load_common.sh
source bench/sip_load_common.sh
load_begin korvane kamailio

# Each sipp process registers its share of the phones.
per_process=$(( (phones + processes - 1) / processes ))

write_register_scenario register "[service]@example.com" \
    "sip:[service]@[local_ip]:[local_port];line=[call_number]" "[authentication]" 3

write_kamailio_config() {
    {
        kamailio_config_head "$1"
        cat <<CFG
loadmodule "sl.so"
loadmodule "textops.so"
loadmodule "pv.so"
loadmodule "auth.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
modparam("usrloc", "db_mode", 0)
request_route {
    if (is_method("REGISTER")) {
        if (!pv_www_authenticate("\$td", "secret", "0")) {
            www_challenge("\$td", "0");
            exit;
        }
        if (!save("location")) sl_reply_error();
        exit;
    }
    sl_send_reply("405", "Method Not Allowed");
}
CFG
    } >"$work/kamailio/kamailio.cfg"
}
# The extension of the N-th sipp process (0: the check before a round).
sipp_args() { printf '%s\n' -s "$((100000 + $1))" -au "$((100000 + $1))" -ap secret; }

# korvane afresh: the domain example.com and one extension a sipp process,
# all with the password "secret", each allowed every phone's binding; once it
# takes a registration. Sets server_pid and port.
start_server_korvane() {
    make_korvane_folder "$work/korvane" "max_regs=$((phones + 1))" < <(registrar_extensions "$processes")
    start_korvane "$work/korvane" "$server_cpu"
    until_true 30 answers register "$port" 0 && return 0
    echo "korvane does not take a registration:" >&2
    tail -20 "$korvane_dir/out.txt" >&2
    exit 1
}

# The CPU ticks of korvane's control timer thread (named "control").
control_ticks() { us_of "$(thread_ticks "$1")" control; }

# Every phone once through the port; prints "seconds failed registered"
# (phones; a sipp process that left no statistics fails all of its).
drive_phones() {
    local i runs=() local_ports extra ports start end
    mapfile -t local_ports < <(sipp_ports "$processes")
    rm -f "$work"/stat*.csv "$work"/errors*.log
    start=$(date +%s.%N)
    for i in $(seq "$processes"); do
        mapfile -t extra < <(sipp_args "$i")
        read -r -a ports <<<"${local_ports[$((i - 1))]}"
        local count=$per_process
        [ $((i * per_process)) -gt "$phones" ] && count=$((phones - (i - 1) * per_process))
        taskset -c "$other_cpus" timeout 600 sipp -sf "$work/register.xml" "${extra[@]}" \
            -users "$users" -m "$count" -buff_size 4194304 -nostdin -recv_timeout 10000 \
            -trace_stat -stf "$work/stat$i.csv" -fd 1 -trace_err -error_file "$work/errors$i.log" \
            -i 127.0.0.1 "${ports[@]}" "127.0.0.1:$1" >/dev/null 2>&1 &
        runs+=($!)
    done
    for i in "${runs[@]}"; do wait "$i" || true; done
    end=$(date +%s.%N)
    python3 - "$start" "$end" "$phones" "$work"/stat*.csv <<'PY'
import sys
registered = 0
for path in sys.argv[4:]:
    try:
        lines = open(path).read().split("\n")
    except OSError:
        continue
    names = lines[0].split(";")
    rows = [dict(zip(names, l.split(";"))) for l in lines[1:] if l.count(";") > 10]
    registered += int(rows[-1]["SuccessfulCall(C)"]) if rows else 0
print("%.3f %d %d" % (float(sys.argv[2]) - float(sys.argv[1]), int(sys.argv[3]) - registered, registered))
PY
}

echo "cores $cores, servers on core $server_cpu, sipp on $other_cpus; $phones phones, $processes sipp x $users in flight, $rounds rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-9s %14s %14s %14s %7s %12s %12s\n' server REGISTERs/s "CPU us/REG" "ctrl us/REG" failed \
    "bytes/phone" "switches/REG"
for _ in $(seq "$rounds"); do
    for server in korvane kamailio; do
        if [ "$server" = korvane ]; then start_server_korvane; else start_kamailio "$server_cpu" register; fi
        mapfile -t processes_now < <(server_pids)
        before=$(cpu_ticks "${processes_now[@]}")
        memory_before=$(memory_kb "${processes_now[@]}")
        switches_before=$(context_switches "${processes_now[@]}")
        control_before=0
        [ "$server" = korvane ] && control_before=$(control_ticks "$server_pid")
        read -r elapsed failed registered < <(drive_phones "$port")
        after=$(cpu_ticks "${processes_now[@]}")
        memory_after=$(memory_kb "${processes_now[@]}")
        switches_after=$(context_switches "${processes_now[@]}")
        control_after=0
        [ "$server" = korvane ] && control_after=$(control_ticks "$server_pid")
        stop_server
        read -r rate cpu control < <(awk -v p="$phones" -v e="$elapsed" -v t=$((after - before)) \
            -v c=$((control_after - control_before)) -v hz="$(getconf CLK_TCK)" 'BEGIN {
                printf "%d %.1f %.1f\n", 3 * p / e, t * 1e6 / hz / (3 * p), c * 1e6 / hz / (2 * p)
            }')
        [ "$server" = kamailio ] && control="-"
        printf '%-9s %14s %14s %14s %7s %12s %12s\n' "$server" \
            "$(rate_cell "$rate" "$failed" "$registered")" "$cpu" "$control" "$failed" \
            $(((memory_after - memory_before) * 1024 / phones)) \
            "$(awk -v n=$((switches_after - switches_before)) -v p="$phones" 'BEGIN { printf "%.2f", n / (3 * p) }')"
        keep_round "$server" "$rate" "$cpu" "$failed" "$registered"
        round_ok "$failed" "$registered" || show_sipp_errors "$server"
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v k="${best_rate[korvane]:-0}" -v c="${best_rate[kamailio]:-0}" \
    -v ku="${least_cpu[korvane]:-0}" -v cu="${least_cpu[kamailio]:-0}" 'BEGIN {
    printf "best REGISTERs/s on one core: korvane %d, kamailio %d, ratio %.2f\n", k, c, c ? k / c : 0
    printf "least CPU us/REGISTER: korvane %.1f, kamailio %.1f; REGISTERs per CPU-second: korvane %.0f, kamailio %.0f, ratio %.2f\n",
        ku, cu, ku ? 1e6 / ku : 0, cu ? 1e6 / cu : 0, ku ? cu / ku : 0
}'
read -r krl krm < <(min_median "${round_rates[korvane]:-}")
read -r crl crm < <(min_median "${round_rates[kamailio]:-}")
read -r kul kum < <(min_median "${round_cpus[korvane]:-}")
read -r cul cum < <(min_median "${round_cpus[kamailio]:-}")
awk -v krl="$krl" -v krm="$krm" -v crl="$crl" -v crm="$crm" -v kul="$kul" -v kum="$kum" \
    -v cul="$cul" -v cum="$cum" 'BEGIN {
    printf "least and median REGISTERs/s: korvane %.0f %.0f, kamailio %.0f %.0f, ratio of medians %.2f\n",
        krl, krm, crl, crm, crm ? krm / crm : 0
    printf "least and median CPU us/REGISTER: korvane %.1f %.1f, kamailio %.1f %.1f, kamailio/korvane of medians %.2f\n",
        kul, kum, cul, cum, kum ? cum / kum : 0
}'
