#!/usr/bin/env python3
"""Prints the table of platform/file_name.cpp: the characters above ASCII that a file name keeps.

They are the letters, the combining marks and the decimal digits (general categories L, M and
Nd) of the Unicode version of this Python, merged into ranges, four to a line.
Usage: scripts/file_name_letters.py > table.txt, then paste it between the table's braces.
"""
import unicodedata


def kept(cp):
    category = unicodedata.category(chr(cp))
    return category[0] in "LM" or category == "Nd"


def ranges():
    found, start = [], None
    for cp in range(0x80, 0x110000):
        if kept(cp) and start is None:
            start = cp
        elif not kept(cp) and start is not None:
            found.append((start, cp - 1))
            start = None
    if start is not None:
        found.append((start, 0x10FFFF))
    return found


def main():
    items = ["{0x%04X, 0x%04X}" % r for r in ranges()]
    print("    // Unicode %s, %d ranges" % (unicodedata.unidata_version, len(items)))
    for i in range(0, len(items), 4):
        print("    " + ", ".join(items[i : i + 4]) + ",")


if __name__ == "__main__":
    main()
