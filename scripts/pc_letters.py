#!/usr/bin/env python3
"""Prints the table of platform/cp437_letters.cpp: the nearest PC letter of letters the PC lacks.

A letter that code page 437 does not hold loses its accents one at a time from the outside in,
by its canonical decomposition, until a letter the PC holds remains (U+1EC5 e with circumflex
and tilde: e with circumflex). A letter without a decomposition (L with stroke, O with stroke)
is taken as the letter its name gives without its "WITH ..." part. Covered: Latin-1
Supplement, Latin Extended-A and -B, Latin Extended Additional, Greek and Greek Extended.
Usage: scripts/pc_letters.py > table.txt, then paste it between the table's braces.
"""
import unicodedata

BLOCKS = [(0x00A0, 0x024F), (0x0370, 0x03FF), (0x1E00, 0x1EFF), (0x1F00, 0x1FFF)]


def pc_byte(ch):
    """The code page 437 byte of a letter the PC holds, else None."""
    try:
        byte = ch.encode("cp437")[0]
    except UnicodeEncodeError:
        return None
    return byte if unicodedata.category(ch)[0] == "L" else None


def without_accent(ch):
    """The letter with its outermost accent dropped, or None when it has none."""
    decomposition = unicodedata.decomposition(ch)
    if decomposition and not decomposition.startswith("<"):
        return chr(int(decomposition.split()[0], 16))
    name = unicodedata.name(ch, "")
    if " WITH " in name:
        try:
            return unicodedata.lookup(name.split(" WITH ")[0])
        except KeyError:
            return None
    return None


def nearest(ch):
    while ch is not None:
        byte = pc_byte(ch)
        if byte is not None:
            return byte
        ch = without_accent(ch)
    return None


def rows():
    found = []
    for first, last in BLOCKS:
        for cp in range(first, last + 1):
            ch = chr(cp)
            if unicodedata.category(ch)[0] != "L" or pc_byte(ch) is not None:
                continue
            byte = nearest(ch)
            if byte is not None:
                found.append((cp, byte))
    return found


def main():
    items = ["{0x%04X, 0x%02X}" % r for r in rows()]
    print("    // Unicode %s, %d letters" % (unicodedata.unidata_version, len(items)))
    for i in range(0, len(items), 6):
        print("    " + ", ".join(items[i : i + 6]) + ",")


if __name__ == "__main__":
    main()
