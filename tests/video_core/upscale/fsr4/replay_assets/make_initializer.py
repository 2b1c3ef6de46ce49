"""Writes a replay initializer: N bytes of little-endian 32-bit words, word i
holding i, so a shader that reads it shows which bytes arrived."""
import struct
import sys

path, size = sys.argv[1], int(sys.argv[2])
with open(path, "wb") as out:
    out.write(b"".join(struct.pack("<I", i) for i in range(size // 4)))
    out.write(b"\0" * (size % 4))
