#!/usr/bin/env bash
# Fails on an #include "folder/..." that reaches a folder of the same or a
# higher layer than the including file's own. The layers, lowest first, are
# the KORVANE_LAYERS line of CMakeLists.txt; folders joined by ":" are peers.
# Tests in tests/<folder>/ count as <folder> and tests/support as base, and an
# include of "tests/<folder>/..." as one of <folder>. Fuzz targets and
# benchmarks may include anything: each links what it includes.
#
# It also keeps the two halves apart, which the layers alone do not: the
# control half's folders (accounts, calls, services, web, provisioning,
# interfaces) never include the server half's internals (sip/transport,
# sip/transaction, sip/callport, sip/registrar, media/), and the server half
# (sip, media) never includes the control half's side of the link
# (link/control/). The halves speak through link/ and share only the
# folders below it. Tests may drive both sides of the link.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=$(sed -n 's/^set(KORVANE_LAYERS \(.*\))$/\1/p' CMakeLists.txt)
if [ -z "$layers" ]; then
    echo "check-layers: no set(KORVANE_LAYERS ...) line in CMakeLists.txt" >&2
    exit 2
fi

dirs=()
for folder in $(echo "$layers" | tr ' :' '\n\n'); do
    for dir in "$folder" "tests/$folder"; do
        [ -d "$dir" ] && dirs+=("$dir")
    done
done
dirs+=(tests/support)

find "${dirs[@]}" \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
    xargs -0 awk -v layers="$layers" '
BEGIN {
    n = split(layers, steps, " ")
    for (i = 1; i <= n; i++) {
        m = split(steps[i], peers, ":")
        for (j = 1; j <= m; j++) rank[peers[j]] = i
    }
    split("accounts calls services web provisioning interfaces", c, " ")
    for (i in c) control_half[c[i]] = 1
    server_half["sip"] = 1
    server_half["media"] = 1
}
FNR == 1 {
    own = FILENAME
    is_test = own ~ /^tests\//
    sub(/^tests\//, "", own)
    sub(/\/.*/, "", own)
    if (own == "support") own = "base"
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
    target = $0
    sub(/^[^"]*"/, "", target)
    sub(/".*/, "", target)
    sub(/^(\.\.\/)+/, "", target)
    sub(/^tests\//, "", target)
    if (target !~ /\//) next
    folder = target
    sub(/\/.*/, "", folder)
    if (!(folder in rank) || folder == own) next
    if (rank[folder] >= rank[own]) {
        kind = rank[folder] == rank[own] ? "a peer of" : "above"
        printf "%s:%d: includes %s/, %s %s/\n", FILENAME, FNR, folder, kind, own
        bad = 1
    }
    if (!is_test && own in control_half && target ~ /^(sip\/(transport|transaction|callport|registrar)\/|media\/)/) {
        printf "%s:%d: includes %s, the server half'"'"'s own, from the control half\n", FILENAME, FNR, target
        bad = 1
    }
    if (!is_test && own in server_half && target ~ /^link\/control\//) {
        printf "%s:%d: includes %s, the control half'"'"'s own, from the server half\n", FILENAME, FNR, target
        bad = 1
    }
}
END { exit bad }
' || {
    echo "check-layers: a folder reaches only the folders of the layers below it" \
        "($layers); a lower layer that must act on a higher one gets a hook that" \
        "the wiring of its half in process/ fills; the halves share only what" \
        "lies below link/" >&2
    exit 1
}
