#!/usr/bin/env python3
"""Independent endpoint id and hash, for cross-checking the agent's own.

Reads a file whose first line is the 600-byte table in hexadecimal and whose
other lines are party ids as hexadecimal UTF-8 bytes. Prints, per party id,
the endpoint id as hexadecimal bytes and the hash, or "- -" for an empty id.
"""
import sys
import unicodedata

PREFIX = "endpoint."
REMOVED = "\\/,<>?|'\";:[]{}=+()*&^$#@!%`~"
# str.isspace() also counts the information separators U+001C..U+001F,
# which are not Unicode White_Space.
SPACE = "".join(c for c in map(chr, range(0x3001)) if c.isspace() and c not in "\x1c\x1d\x1e\x1f")
# The only unconditional lower-case mapping that differs between the simple
# (one-to-one) and the full mapping.
SIMPLE_LOWER = {"\u0130": "i"}


def simple_lower(c):
    if c in SIMPLE_LOWER:
        return SIMPLE_LOWER[c]
    lowered = c.lower()
    if len(lowered) != 1:
        raise SystemExit("no simple lower-case mapping known for U+%04X" % ord(c))
    return lowered


def normalize(s):
    if s.startswith(PREFIX):
        s = s[len(PREFIX):]
    s = s.strip(SPACE)
    s = unicodedata.normalize("NFD", s)
    s = "".join(c for c in s if unicodedata.category(c) != "Mn")
    s = unicodedata.normalize("NFC", s)
    s = s.replace("\n", "").replace("\r", "")
    for c in REMOVED:
        s = s.replace(c, "")
    return "".join(simple_lower(c) for c in s)


def endpoint_id(name):
    if name.startswith(PREFIX):
        return name[len(PREFIX):].strip(SPACE)
    return normalize(name.strip(SPACE))


def main():
    with open(sys.argv[1], encoding="ascii") as f:
        lines = f.read().splitlines()
    table = bytes.fromhex(lines[0])
    assert len(table) == 600
    for line in lines[1:]:
        name = bytes.fromhex(line).decode("utf-8")
        ident = endpoint_id(name).encode("utf-8")
        if not ident:
            print("-", "-")
            continue
        out = bytes(table[i] ^ ident[i % len(ident)] for i in range(600))
        print(ident.hex(), out.hex()[:40])


main()
