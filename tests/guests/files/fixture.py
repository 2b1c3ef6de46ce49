#!/usr/bin/env python3
"""Fixture of the file and content guests.

    fixture.py setup DIR   application tree, user directory (with a link
                           that points out of its mount), key icons, content
                           profiles
    fixture.py check DIR   the guest's /temp0/out.bin, byte for byte
"""
import os
import shutil
import struct
import sys


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def setup(root):
    shutil.rmtree(root, ignore_errors=True)
    write(f"{root}/app0/data/hello.txt", b"hello from app0\n")
    write(f"{root}/app0/data/big.bin", bytes(i & 0xFF for i in range(4096)))
    for i in range(20):
        write(f"{root}/app0/list/entry_with_a_fairly_long_name_{i:02d}.txt", b"x")
    write(f"{root}/outside/secret.txt", b"secret\n")
    os.symlink("../outside", f"{root}/app0/link")
    os.makedirs(f"{root}/user/temp0")
    os.symlink("../../outside", f"{root}/user/temp0/escape")
    write(f"{root}/icons/ui/pad.png", b"REPLACED")
    record = struct.pack("<QII", 120, 20, 0) + b"\xee" * 20
    write(f"{root}/icons/data/big.bin.patch", b"FHPATCH1" + struct.pack("<II", 1, 0) + record)
    write(f"{root}/good.cprof", b"ZNCONT01" + struct.pack("<5i", 1, 7, -3, 100, 42))
    write(f"{root}/bad.cprof", b"ZNCONT01" + struct.pack("<5i", 2, 0, 0, 0, 0))


def check(root):
    path = f"{root}/user/temp0/out.bin"
    with open(path, "rb") as f:
        data = f.read()
    expected = bytes((i * 7) & 0xFF for i in range(3000))
    if data != expected:
        print(f"{path}: {len(data)} bytes, not the {len(expected)} the guest wrote")
        return 1
    print(f"{path}: the guest's 3000 bytes")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("setup", "check"):
        raise SystemExit(__doc__)
    sys.exit(setup(sys.argv[2]) or 0 if sys.argv[1] == "setup" else check(sys.argv[2]))
