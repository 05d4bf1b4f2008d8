#!/usr/bin/env python3
# Independent reference for the stored-password cipher: scrypt from Python's
# hashlib, AES-256-CBC from the openssl command line.
# Usage: reference_cipher.py PASSPHRASE SALT_HEX PLAIN_HEX [nopad]
# Prints the base64 stored text. With "nopad" the plain bytes must be whole
# blocks and are enciphered without padding.
import base64, hashlib, subprocess, sys

passphrase, salt_hex, plain_hex = sys.argv[1], sys.argv[2], sys.argv[3]
nopad = len(sys.argv) > 4 and sys.argv[4] == "nopad"
key = hashlib.scrypt(passphrase.encode(), salt=bytes.fromhex(salt_hex), n=16384, r=8, p=1, dklen=32)
cmd = ["openssl", "enc", "-aes-256-cbc", "-nosalt", "-K", key.hex(), "-iv", "00" * 16]
if nopad:
    cmd.append("-nopad")
out = subprocess.run(cmd, input=bytes.fromhex(plain_hex), capture_output=True, check=True).stdout
print(base64.b64encode(out).decode())
