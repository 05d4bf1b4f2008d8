#!/usr/bin/env python3
"""Independent number forms, for cross-checking the JSON writer's.

Reads a file of 64-bit IEEE doubles written as 16 hexadecimal digits, one a
line, and prints each in the wire form: the shortest digits that read back
exactly, as a plain decimal for magnitudes from 1e-6 up to below 1e21 and in
exponent form (at least one exponent digit, explicit sign) otherwise.
"""
import decimal
import struct
import sys


def form(x):
    digits = repr(x)  # shortest round-trip digits
    d = decimal.Decimal(digits)
    if x == 0:
        return "-0" if digits.startswith("-") else "0"
    if 1e-6 <= abs(x) < 1e21:
        text = format(d, "f")
        if "." in text:
            text = text.rstrip("0").rstrip(".")
        return text
    sign, ds, exp = d.normalize().as_tuple()
    mantissa = "".join(map(str, ds))
    e = exp + len(mantissa) - 1
    text = mantissa[0] + ("." + mantissa[1:] if len(mantissa) > 1 else "")
    return ("-" if sign else "") + text + "e" + ("-" if e < 0 else "+") + str(abs(e))


with open(sys.argv[1], encoding="ascii") as f:
    for line in f.read().split():
        (value,) = struct.unpack(">d", bytes.fromhex(line))
        print(form(value))
