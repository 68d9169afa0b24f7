#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh DIR [cmake options...]
# KORVANE_TARGETS, when set, names the targets to build instead of all.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# CI builds every time on a fresh machine, whose cache is empty: there
# ccache would only cost time.
ccache=ON
[ "${CI:-}" != true ] || ccache=OFF
cmake -S . -B "$dir" -G Ninja -DKORVANE_CCACHE=$ccache "$@" >/dev/null
if [ -n "${KORVANE_TARGETS:-}" ]; then
    # shellcheck disable=SC2086
    cmake --build "$dir" --target $KORVANE_TARGETS
else
    cmake --build "$dir"
fi
