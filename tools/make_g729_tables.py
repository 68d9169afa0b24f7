#!/usr/bin/env python3
"""Writes media/g729_tables.h and media/g729_tables.cpp from the G.729 Annex A
table file (one table per block: a line 'name type dims', then the values).

Run by hand when the table file changes:
    python3 tools/make_g729_tables.py TABLES_TXT [MEDIA_DIR]

Only the tables the codec uses are written, each under the codec's own name.
"""

import os
import sys

# file name -> (codec name, meaning)
NAMES = [
    ("hamwindow", "g729_lpc_window", "LPC analysis window (Q15)"),
    ("lag_h", "g729_lag_window_high", "lag window, high words"),
    ("lag_l", "g729_lag_window_low", "lag window, low words"),
    ("table2", "g729_cos_table", "cosine table (Q15)"),
    ("slope_cos", "g729_cos_slope", "slopes of the cosine table"),
    ("slope_acos", "g729_acos_slope", "arc-cosine slopes"),
    ("lspcb1", "g729_lsp_codebook1", "first-stage LSP codebook (Q13)"),
    ("lspcb2", "g729_lsp_codebook2", "second-stage LSP codebook (Q13)"),
    ("fg", "g729_ma_predictor", "MA predictor coefficients of both modes (Q15)"),
    ("fg_sum", "g729_ma_predictor_sum", "1 minus the sum of the MA coefficients (Q15)"),
    ("fg_sum_inv", "g729_ma_predictor_sum_inverse", "inverse of g729_ma_predictor_sum (Q12)"),
    ("grid", "g729_lsp_grid", "root search grid (Q15)"),
    ("freq_prev_reset", "g729_lsf_reset", "LSF reset vector (Q13)"),
    ("inter_3l", "g729_interpolation_filter", "1/3-resolution interpolation filter (Q15)"),
    ("pred", "g729_energy_prediction", "fixed-codebook gain energy predictor (Q13)"),
    ("gbk1", "g729_gain_codebook1", "first-stage gain codebook (Q14, Q13)"),
    ("gbk2", "g729_gain_codebook2", "second-stage gain codebook (Q14, Q13)"),
    ("map1", "g729_gain_map1", "first-stage entry to index"),
    ("map2", "g729_gain_map2", "second-stage entry to index"),
    ("imap1", "g729_gain_index_map1", "first-stage index to entry"),
    ("imap2", "g729_gain_index_map2", "second-stage index to entry"),
    ("coef", "g729_gain_preselect_coef", "gain preselection coefficients"),
    ("L_coef", "g729_gain_preselect_coef32", "gain preselection coefficients, 32-bit"),
    ("thr1", "g729_gain_threshold1", "first-stage preselection thresholds (Q14)"),
    ("thr2", "g729_gain_threshold2", "second-stage preselection thresholds (Q15)"),
    ("b100", "g729_post_process_b", "output high-pass numerator (Q13)"),
    ("a100", "g729_post_process_a", "output high-pass denominator (Q13)"),
    ("b140", "g729_pre_process_b", "input high-pass numerator, halved (Q12)"),
    ("a140", "g729_pre_process_a", "input high-pass denominator (Q12)"),
    ("bitsno", "g729_parameter_bits", "bit width of each frame parameter"),
    ("tabpow", "g729_pow2_table", "2^x table"),
    ("tablog", "g729_log2_table", "log2 table"),
    ("tabsqr", "g729_inv_sqrt_table", "1/sqrt table"),
    ("tab_zone", "g729_taming_zone", "taming zone of each lag"),
]


def read_tables(path):
    tables = {}
    current = None
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0][0].isalpha() or words[0][0] == "_":
                name, ctype, dims = words
                current = {"type": ctype, "dims": [int(d) for d in dims.split("x")], "values": []}
                tables[name] = current
            else:
                current["values"].extend(int(w) for w in words)
    for name, t in tables.items():
        count = 1
        for d in t["dims"]:
            count *= d
        if count != len(t["values"]):
            sys.exit(f"{name}: {len(t['values'])} values for dims {t['dims']}")
    return tables


def c_type(t):
    return "int32_t" if t["type"] == "int32" else "int16_t"


def dims_text(t):
    return "".join(f"[{d}]" for d in t["dims"])


def body(t):
    dims = t["dims"]
    values = t["values"]
    if len(dims) == 1:
        lines = [", ".join(str(v) for v in values[i:i + 10]) for i in range(0, len(values), 10)]
        return "{" + ",\n    ".join(lines) + "}"
    inner = 1
    for d in dims[1:]:
        inner *= d
    sub = {"type": t["type"], "dims": dims[1:]}
    parts = []
    for i in range(dims[0]):
        sub["values"] = values[i * inner:(i + 1) * inner]
        parts.append(body(sub))
    return "{" + ",\n    ".join(parts) + "}"


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: make_g729_tables.py TABLES_TXT [MEDIA_DIR]")
    tables = read_tables(sys.argv[1])
    out_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "media")
    header = [
        "// G.729 Annex A read-only tables. Written by tools/make_g729_tables.py; do not edit.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
    ]
    source = [
        "// G.729 Annex A read-only tables. Written by tools/make_g729_tables.py; do not edit.",
        '#include "media/g729_tables.h"',
        "",
    ]
    for file_name, name, meaning in NAMES:
        t = tables[file_name]
        header.append(f"// {meaning}")
        header.append(f"extern const {c_type(t)} {name}{dims_text(t)};")
        source.append(f"const {c_type(t)} {name}{dims_text(t)} = {body(t)};")
        source.append("")
    with open(os.path.join(out_dir, "g729_tables.h"), "w") as f:
        f.write("\n".join(header) + "\n")
    with open(os.path.join(out_dir, "g729_tables.cpp"), "w") as f:
        f.write("\n".join(source))


if __name__ == "__main__":
    main()
