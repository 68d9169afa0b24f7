#!/bin/sh
# The conference mix beside the naive N^2 mix and sox -m, three rounds each:
# CPU microseconds per participant-second of audio (sox: per input-stream
# second, mixing 50 raw 8 kHz streams of 20 s), the least and the median.
# Usage: bench/conference_mix_bench.sh BUILD_DIR
set -eu
build=${1:-build}
"$build/bench/conference_mix_bench" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=false --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"/ && $1 !~ /_(mean|median|stddev|cv)"/ {
        name = $1; gsub(/"|\/repeats:[0-9]+/, "", name)
        for (i = 1; i <= NF; i++) if (head[i] == "cpu_us_per_participant_s") v = $i
        values[name] = values[name] " " v
        next
    }
    /^name,/ { for (i = 1; i <= NF; i++) { head[i] = $i; gsub(/"/, "", head[i]) } }
    END {
        for (n in values) {
            m = split(values[n], a, " ")
            for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
            printf "%-16s min %9.2f  median %9.2f  us CPU per participant second\n", n, a[1], a[int((m + 1) / 2)]
        }
    }' | sort -t/ -k1,1 -k2n
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
inputs=""
for i in $(seq 1 50); do
    sox -n -r 8000 -c 1 -b 16 -e signed-integer "$work/in$i.raw" \
        synth 20 sine $((100 + 17 * i)) synth 20 pinknoise mix gain -n -12
    inputs="$inputs -t raw -r 8000 -c 1 -b 16 -e signed-integer $work/in$i.raw"
done
python3 - "$work" $inputs <<'PY'
import resource, subprocess, sys
work, inputs = sys.argv[1], sys.argv[2:]
rounds = []
for _ in range(3):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["sox", "-m"] + inputs + ["-t", "raw", "-r", "8000", "-c", "1", "-b", "16",
                    "-e", "signed-integer", work + "/out.raw"], check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    rounds.append(cpu * 1e6 / (50 * 20))
rounds.sort()
print("%-16s min %9.2f  median %9.2f  us CPU per input-stream second" % ("sox -m 50", rounds[0], rounds[1]))
PY
