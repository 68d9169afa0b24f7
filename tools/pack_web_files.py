#!/usr/bin/env python3
"""Packs every file under the html folder into the built-in file store
korvane.dat: the magic "KRMQ", then one record per file (a name-length byte,
the name relative to the folder with '/' separators, a 3-byte big-endian
content length, the content), every byte after the magic XORed with the
entry of its file offset modulo 100 in the table below, which the daemon's
loader shares.

    pack_web_files.py HTML_FOLDER [MORE_FOLDER ...] OUTPUT

Files of the later folders (made at build time) are packed after those of
html/ under their names relative to their own folder; their dot files (the
makers' lists) are left out.
"""
import os
import sys

SCRAMBLE = bytes([
    0x5f, 0xd1, 0x4d, 0x77, 0xb9, 0xbe, 0x24, 0xc1, 0x80, 0x7d, 0x28, 0xde, 0xb9, 0x03, 0xb6,
    0x35, 0xed, 0x59, 0xc6, 0xf4, 0x1d, 0x84, 0x5d, 0xd4, 0x4b, 0x08, 0x14, 0xf0, 0xd8, 0xdd,
    0xc1, 0xdc, 0x1c, 0x57, 0xb3, 0x10, 0xa9, 0x84, 0x82, 0xcb, 0xb6, 0x04, 0xb5, 0x44, 0xfa,
    0xef, 0xb6, 0x1a, 0xfb, 0x03, 0x57, 0x09, 0xee, 0x68, 0x85, 0x61, 0xa7, 0x94, 0x6c, 0xf3,
    0x9e, 0x0d, 0x1b, 0x8c, 0x9e, 0x3a, 0xda, 0x5d, 0xb5, 0x69, 0xec, 0xe0, 0x23, 0xf0, 0x14,
    0xc7, 0xaf, 0xb3, 0x41, 0x81, 0x9b, 0x93, 0xcc, 0xc4, 0xe0, 0xaa, 0x64, 0x8f, 0xdc, 0x08,
    0x7e, 0x53, 0xc1, 0x59, 0x01, 0x31, 0x69, 0x77, 0xb2, 0x96,
])
MAX_CONTENT = 0xFFFFFF


def files_of(folder, skip_dot_files=False):
    for root, dirs, names in os.walk(folder):
        dirs.sort()
        for name in sorted(names):
            if skip_dot_files and name.startswith("."):
                continue
            path = os.path.join(root, name)
            yield os.path.relpath(path, folder).replace(os.sep, "/"), path


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    folders, output = sys.argv[1:-1], sys.argv[-1]
    plain = bytearray(b"KRMQ")
    entries = [entry for i, folder in enumerate(folders) for entry in files_of(folder, i > 0)]
    for name, path in entries:
        encoded = name.encode("utf-8")
        with open(path, "rb") as f:
            content = f.read()
        if len(encoded) > 255 or len(content) > MAX_CONTENT:
            sys.exit("pack_web_files: %s is too long for the file store" % name)
        plain += bytes([len(encoded)]) + encoded + len(content).to_bytes(3, "big") + content
    for i in range(4, len(plain)):
        plain[i] ^= SCRAMBLE[i % 100]
    temporary = output + ".new"
    with open(temporary, "wb") as f:
        f.write(plain)
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
