#!/bin/sh
# The recorder beside sox, three rounds: CPU microseconds per second of
# audio for GSM 06.10 and mu-law WAV, the least and the median of the rounds.
# Usage: bench/recording_bench.sh BUILD_DIR
set -eu
build=${1:-build}
"$build/bench/recording_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=false \
    --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_/ && $1 !~ /_(mean|median|stddev|cv)"/ {
        name = $1; gsub(/"|\/iterations:[0-9]+/, "", name)
        v = $NF; if (v == "") v = $(NF-1)
        for (i = 1; i <= NF; i++) if (head[i] == "cpu_us_per_audio_s") v = $i
        values[name] = values[name] " " v
        next
    }
    /^name,/ { for (i = 1; i <= NF; i++) head[i] = $i }
    END {
        for (n in values) {
            m = split(values[n], a, " ")
            for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
            printf "%-18s min %8.1f  median %8.1f  us CPU per audio second\n", n, a[1], a[int((m + 1) / 2)]
        }
    }' | sort
