#!/usr/bin/env bash
# Installs what is needed, builds, and runs korvane in the foreground on the
# working directory run/ inside the checkout, with the English prompts made
# there (tools/make_prompts.py keeps the files already made).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF
mkdir -p run
python3 tools/make_prompts.py run
exec build/korvane --no-daemon --dir run "$@"
