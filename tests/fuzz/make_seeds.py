#!/usr/bin/env python3
"""Writes the seed corpora of tests/fuzz/corpus/ that the project's own
writers produce (the test suites' file builders). Run from anywhere; files
already there are replaced, others left alone.

    make_seeds.py TARGET..."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "guests", "services"))
sys.path.insert(0, os.path.join(ROOT, "tests", "guests"))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def sfo():
    from services_test import param_sfo
    write("sfo", "title.sfo", param_sfo([("TITLE", "Test"), ("TITLE_ID", "CUSA01234")]))
    write("sfo", "savedata.sfo", param_sfo([("INSTALL_DIR_SAVEDATA", "CUSA00001"),
                                            ("TITLE_ID", "CUSA01234"), ("ATTRIBUTE", 5),
                                            ("APP_VER", "01.00")]))


def patch_file():
    import struct
    sys.path.insert(0, os.path.join(ROOT, "tests", "guests", "hooks"))
    from patch_file_test import patch
    base = 0x400000
    write("patch_file", "empty", patch([]))
    write("patch_file", "bytes", patch([(16, b"\x90" * 8), (2 * 4096 + 100, b"abc")]))
    # A pointer over a relative slot, rebased to the image.
    write("patch_file", "pointer", patch([(64, struct.pack("<Q", base + 32))], base=base))
    write("patch_file", "slots", patch([(56, b"\0" * 8 + struct.pack("<Q", base) + b"\0" * 8),
                                        (2 * 4096, b"\1" * 32)], base=base))


SEEDS = {"sfo": sfo, "patch_file": patch_file}

if __name__ == "__main__":
    for name in sys.argv[1:] or SEEDS:
        SEEDS[name]()
