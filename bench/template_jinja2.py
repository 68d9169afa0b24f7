#!/usr/bin/env python3
"""The reference beside bench/template_bench.cpp: jinja2 with autoescape
renders the same page (80 escaped variables, 80 dictionary look-ups, one
conditional section, the same literal text) for about two seconds.

    template_jinja2.py [seconds]
Prints the pages rendered per second.
"""
import sys
import time

import jinja2

FILLER = ("<p>Korvane renders this page for the status of the system. " * 8)[:340]


def page():
    parts = []
    for i in range(80):
        if i == 40:
            parts.append("{% if show == 'yes' %}")
        parts.append("%s\n<td>{{ v%d }}</td><th>{{ t['k%d'] }}</th>\n" % (FILLER, i, i))
        if i == 40:
            parts.append("{% endif %}")
    return "".join(parts)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 2.0
    environment = jinja2.Environment(autoescape=True)
    template = environment.from_string(page())
    values = {"v%d" % i: "value %d & <more>" % i for i in range(80)}
    values["show"] = "yes"
    values["t"] = {"k%d" % i: "Label %d" % i for i in range(80)}
    rendered = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        for _ in range(100):
            template.render(values)
        rendered += 100
    print("%.0f" % (rendered / (time.perf_counter() - start)))


if __name__ == "__main__":
    main()
