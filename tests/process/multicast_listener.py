#!/usr/bin/env python3
"""Listens to a multicast group and sums up the RTP it receives.

    multicast_listener.py GROUP PORT SECONDS

Joins GROUP on PORT, prints "joined" once it listens, and after SECONDS of
no datagram (or 60 seconds in all) prints one line per payload type:
"pt <type> packets <n> loud <n> low <n>", where loud packets carry G.711
audio (either law) louder than about -30 dBFS and low ones are loud with
the pitch of a tone below 600 Hz (the zero crossings of the 20-ms frame).
"""

import socket
import struct
import sys
import time


def ulaw(byte):
    u = ~byte & 0xFF
    magnitude = (((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7)
    return (magnitude - 0x84) if (u & 0x80) == 0 else -(magnitude - 0x84)


def alaw(byte):
    a = byte ^ 0x55
    exponent = (a >> 4) & 7
    mantissa = a & 0x0F
    value = (mantissa << 4) + 8 if exponent == 0 else ((mantissa << 4) + 0x108) << (exponent - 1)
    return value if a & 0x80 else -value


def main():
    group, port, quiet = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((group, port))
    membership = struct.pack("4s4s", socket.inet_aton(group), socket.inet_aton("0.0.0.0"))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    print("joined", flush=True)
    figures = {}
    start = time.monotonic()
    s.settimeout(60)
    while time.monotonic() - start < 60:
        try:
            data, _ = s.recvfrom(2048)
        except socket.timeout:
            break
        s.settimeout(quiet)
        if len(data) < 12 or data[0] >> 6 != 2:
            continue
        pt = data[1] & 0x7F
        header = 12 + 4 * (data[0] & 0x0F)
        decode = alaw if pt == 8 else ulaw
        samples = [decode(b) for b in data[header:]]
        f = figures.setdefault(pt, [0, 0, 0])
        f[0] += 1
        if samples and max(abs(x) for x in samples) >= 1000:
            f[1] += 1
            crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
            if crossings * 1000 / (2 * len(samples) / 8) < 600:
                f[2] += 1
    for pt, (packets, loud, low) in sorted(figures.items()):
        print("pt %d packets %d loud %d low %d" % (pt, packets, loud, low), flush=True)


if __name__ == "__main__":
    main()
