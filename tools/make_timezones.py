#!/usr/bin/env python3
"""Writes timezones.xml from the system's tzdata.

Run by the build:  python3 tools/make_timezones.py OUTPUT
(TZDIR names another zone folder than /usr/share/zoneinfo.)

The exchange keeps its own zone table: a standard offset and at most one
daylight-saving rule pair per zone, repeated every year. This tool takes the
current rule of every zone of zone.tab (the POSIX TZ string at the end of its
TZif file), turns it into that form, and keeps only the zones whose local
times, computed the way the exchange computes them, equal those of the zone
database from next year to the last second that 32 bits of Unix time hold:
around every change of either side, and at steps in between. The zones left
out are named on the last line it prints.
"""

import calendar
import datetime
import multiprocessing
import os
import re
import sys
import time
import zoneinfo

ZONEINFO = os.environ.get("TZDIR") or "/usr/share/zoneinfo"
CHECK_FROM = datetime.datetime.now(datetime.timezone.utc).year + 1
# Up to 2037 the database lists each change; past it the TZ string rules.
LISTED_TO = 2037
LAST_MOMENT = 2**32 - 1


def tz_version():
    with open(os.path.join(ZONEINFO, "tzdata.zi")) as f:
        first = f.readline().split()
    return first[2] if len(first) >= 3 and first[1] == "version" else "unknown"


def zone_names():
    names = []
    with open(os.path.join(ZONEINFO, "zone.tab")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            names.append(line.split("\t")[2].strip())
    return sorted(set(names))


def footer(name):
    with open(os.path.join(ZONEINFO, name), "rb") as f:
        data = f.read()
    if not data.startswith(b"TZif") or not data.endswith(b"\n"):
        return None
    return data[data.rstrip(b"\n").rfind(b"\n") + 1 :].strip().decode("ascii")


# POSIX TZ strings: std offset [dst [offset] [,start[/time],end[/time]]]
NAME = r"(?:<[^>]*>|[A-Za-z]{3,})"
OFFSET = r"[+-]?\d{1,3}(?::\d{1,2}(?::\d{1,2})?)?"
TZ_RE = re.compile(
    rf"^(?P<std>{NAME})(?P<stdoff>{OFFSET})"
    rf"(?:(?P<dst>{NAME})(?P<dstoff>{OFFSET})?"
    rf",(?P<start>[^,]+),(?P<stop>[^,]+))?$"
)
RULE_RE = re.compile(rf"^M(\d{{1,2}})\.(\d)\.(\d)(?:/({OFFSET}))?$")


def seconds(text):
    sign = -1 if text.startswith("-") else 1
    parts = [int(p) for p in text.lstrip("+-").split(":")]
    parts += [0] * (3 - len(parts))
    return sign * (parts[0] * 3600 + parts[1] * 60 + parts[2])


def parse_rule(text):
    m = RULE_RE.match(text)
    if not m:
        return None
    month, week, weekday = int(m.group(1)), int(m.group(2)), int(m.group(3))
    time = seconds(m.group(4)) if m.group(4) else 7200
    return {"month": month, "week": 9 if week == 5 else week, "weekday": weekday + 1, "time": time}


def zone_from_tz(tz):
    """The zone's fields, or None when its rule has no form in the table."""
    m = TZ_RE.match(tz)
    if not m:
        return None
    gmt = -seconds(m.group("stdoff"))
    if not m.group("dst"):
        return {"gmt_offset": gmt, "dst_offset": 0}
    dst_east = -seconds(m.group("dstoff")) if m.group("dstoff") else gmt + 3600
    start, stop = parse_rule(m.group("start")), parse_rule(m.group("stop"))
    if start is None or stop is None:
        return None
    if dst_east < gmt:
        # Negative daylight saving (winter time): the same clock as a
        # positive one with standard and daylight time swapped.
        gmt, dst_east, start, stop = dst_east, gmt, stop, start
    zone = {"gmt_offset": gmt, "dst_offset": dst_east - gmt, "start": start, "stop": stop}
    if zone["dst_offset"] <= 0 or start["month"] == stop["month"]:
        return None
    # The change to daylight time happens on its rule day (up to its end), the
    # change back on its rule day in daylight terms; whole minutes only.
    if not 0 <= start["time"] <= 86400 or start["time"] % 60:
        return None
    if not zone["dst_offset"] <= stop["time"] <= 86400 + zone["dst_offset"] or stop["time"] % 60:
        return None
    return zone


# The exchange's computation of the offset in effect, step by step.
def is_leap(y):
    return (y % 4 == 0 and y % 100 != 0) or y % 400 == 0


def rule_day(year, rule):
    first = datetime.date(year, rule["month"], 1)
    jan1 = datetime.date(year, 1, 1)
    length = (datetime.date(year + rule["month"] // 12, rule["month"] % 12 + 1, 1) - first).days
    found, count = None, 0
    for i in range(length):
        d = first + datetime.timedelta(days=i)
        if (d.weekday() + 1) % 7 + 1 != rule["weekday"]:
            continue
        found = (d - jan1).days
        count += 1
        if count == rule["week"]:
            break
    return found


def dst_days(zone, year, cache):
    if year in cache:
        return cache[year]
    n = 366 if is_leap(year) else 365
    codes = ["0"] * n
    if zone["dst_offset"]:
        if zone["stop"]["month"] < zone["start"]["month"]:
            codes = ["1"] * n
        start = rule_day(year, zone["start"])
        start = 0 if start is None else start
        codes[start] = "2"
        for d in range(start + 1, n):
            codes[d] = "1"
        stop = rule_day(year, zone["stop"])
        stop = start if stop is None else stop
        codes[stop] = "3"
        d = stop + 1
        while d < n and codes[d] != "2":
            codes[d] = "0"
            d += 1
    cache[year] = codes
    return codes


def model_offset(zone, t, cache):
    local = t + zone["gmt_offset"]
    s = local % 86400
    day = time.gmtime(local)
    code = dst_days(zone, day.tm_year, cache)[day.tm_yday - 1]
    dst = zone["dst_offset"]
    if (
        code == "1"
        or (code == "2" and s >= zone["start"]["time"])
        or (code == "3" and s < zone["stop"]["time"] - dst)
    ):
        return zone["gmt_offset"] + dst
    return zone["gmt_offset"]


def model_changes(zone, year, cache):
    """The instants at which the exchange's clock for the zone changes in a
    year: the days coded 2 and 3 at their rule times."""
    if not zone["dst_offset"]:
        return []
    midnight = calendar.timegm((year, 1, 1, 0, 0, 0)) - zone["gmt_offset"]
    changes = []
    for day, code in enumerate(dst_days(zone, year, cache)):
        if code == "2":
            changes.append(midnight + day * 86400 + zone["start"]["time"])
        elif code == "3":
            changes.append(midnight + day * 86400 + zone["stop"]["time"] - zone["dst_offset"])
    return changes


def agrees_with_tzdata(name, zone):
    with open(os.path.join(ZONEINFO, name), "rb") as f:
        tz = zoneinfo.ZoneInfo.from_file(f, key=name)
    cache = {}

    def real(t):
        return int(datetime.datetime.fromtimestamp(t, tz).utcoffset().total_seconds())

    # Instants beyond 32 bits are none of the exchange's.
    def agree(t):
        return not 0 <= t <= LAST_MOMENT or model_offset(zone, t, cache) == real(t)

    first = calendar.timegm((CHECK_FROM, 1, 1, 0, 0, 0))
    listed_end = calendar.timegm((LISTED_TO + 1, 1, 1, 0, 0, 0))
    # Both sides of each of the exchange's own changes.
    for year in range(CHECK_FROM, time.gmtime(LAST_MOMENT).tm_year + 1):
        for change in model_changes(zone, year, cache):
            if change >= first and not all(agree(change + d) for d in (-3601, -1, 0, 1, 3600)):
                return False
    # Steps of a day while the database lists its changes, of ten days after;
    # where the database's offset changed between two steps, both sides of
    # that second.
    t, previous = first, real(first)
    while t <= LAST_MOMENT:
        if not agree(t):
            return False
        step = 86400 if t < listed_end else 10 * 86400
        following = real(min(t + step, LAST_MOMENT))
        if following != previous:
            low, high = t, min(t + step, LAST_MOMENT)
            while high - low > 1:
                mid = (low + high) // 2
                if real(mid) == previous:
                    low = mid
                else:
                    high = mid
            if not all(agree(probe) for probe in (low - 1, low, high, high + 1)):
                return False
        previous = following
        t += step
    return True


def hours_minutes(s):
    return "%d:%02d" % (s // 3600, s % 3600 // 60)


def zone_xml(name, zone):
    items = [("gmt_offset", zone["gmt_offset"]), ("dst_offset", zone["dst_offset"])]
    for which in ("start", "stop"):
        if zone["dst_offset"]:
            rule = zone[which]
            week = "last" if rule["week"] == 9 else rule["week"]
            items += [
                ("dst_%s_month" % which, rule["month"]),
                ("dst_%s_day_of_week" % which, rule["weekday"]),
                ("dst_%s_week_of_month" % which, week),
                ("dst_%s_time" % which, hours_minutes(rule["time"])),
            ]
    body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in items)
    return '<zone name="%s">%s</zone>' % (name, body)


def checked_zone(name):
    """The zone's fields, or None when the table cannot follow the database."""
    tz = footer(name)
    zone = zone_from_tz(tz) if tz else None
    if zone is None or not agrees_with_tzdata(name, zone):
        return None
    return zone


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    names = zone_names()
    with multiprocessing.Pool() as pool:
        checked = pool.map(checked_zone, names, chunksize=8)
    zones = [("GMT", {"gmt_offset": 0, "dst_offset": 0})]
    zones += [(name, zone) for name, zone in zip(names, checked) if zone is not None]
    skipped = [name for name, zone in zip(names, checked) if zone is None]
    zones.sort(key=lambda z: (z[1]["gmt_offset"], z[0]))
    lines = [
        '<?xml version="1.0" encoding="utf-8"?>',
        "<!-- Written by tools/make_timezones.py from tzdata %s. -->" % tz_version(),
        "<timezones>",
    ]
    lines += [zone_xml(name, zone) for name, zone in zones]
    lines.append("</timezones>")
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "w") as f:
        f.write("\r\n".join(lines) + "\r\n")
    print("%d zones written to %s; left out: %s" % (len(zones), out, " ".join(skipped)))


if __name__ == "__main__":
    main()
