#!/usr/bin/env python3
"""The patch file through the real executable: a guest prints the bytes and
pointers its arguments name, so every accepted entry shows in its output and
every refused one ends start-up with its ERROR line and exit code 1."""
import argparse
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None
MAGIC = b"ZNPATCH2"


def symbols(so):
    out = subprocess.run(["nm", so], capture_output=True, text=True, check=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def inspect(boot):
    out = subprocess.run([sys.executable, ARGS.mkboot, "--inspect", boot, "--dump"],
                         capture_output=True, text=True, check=True).stdout
    segments = [(int(o, 16), int(s, 16)) for o, s in
                re.findall(r"segment\[\d+\] offset (0x[0-9a-f]+) size (0x[0-9a-f]+)", out)]
    relocs = [(int(o, 16), int(k)) for o, k in
              re.findall(r"reloc\[\d+\] offset (0x[0-9a-f]+) kind (\d)", out)]
    return segments, relocs


def patch(entries, base=0x400000, count=None, tail=b""):
    data = MAGIC + struct.pack("<QQ", base, len(entries) if count is None else count)
    for offset, payload in entries:
        data += struct.pack("<QQ", offset, len(payload)) + payload
    return data + tail


class PatchFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.boot = os.path.join(ARGS.guests, "hooks_patched.bin")
        cls.sym = symbols(os.path.join(ARGS.guests, "hooks_patched.so"))
        cls.segments, cls.relocs = inspect(cls.boot)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.marks = cls.sym["marks"]
        cls.slot = cls.sym["slot"]
        cls.import_slot = next(o for o, k in cls.relocs if k == 1)
        cls.marks_segment = next((o, s) for o, s in cls.segments if o <= cls.marks < o + s)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_zarn(self, data, guest_args=(), boot=None, name="p.bin"):
        path = os.path.join(self.tmp.name, name)
        if data is not None:
            with open(path, "wb") as f:
                f.write(data)
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZARN_")}
        env["ZARN_GUEST_ARGS"] = " ".join(guest_args)
        return subprocess.run([ARGS.zarn, boot or self.boot, "--cpu-only", "--patches", path],
                              capture_output=True, text=True, env=env, timeout=30)

    def assert_refused(self, data, message, boot=None):
        r = self.run_zarn(data, boot=boot)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(r.stderr, f"ERROR: {message}\n")
        self.assertNotIn("Entering original", r.stdout)

    def accepted(self, data, guest_args):
        r = self.run_zarn(data, guest_args)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        summary = [l for l in r.stdout.splitlines() if l.startswith("Patches: ")]
        printed = [l for l in r.stdout.splitlines() if l.startswith(("byte ", "pointer "))]
        return summary, printed

    def test_empty_file_applies_nothing(self):
        summary, _ = self.accepted(patch([]), [])
        self.assertEqual(summary, ["Patches: 0 writes, 0 bytes applied, 0 pointers rebased"])

    def test_entry_sizes(self):
        m = self.marks
        summary, printed = self.accepted(
            patch([(m, b"\xab" * 4096)]), [f"b{m:#x}", f"b{m + 4095:#x}", f"b{m + 4096:#x}"])
        self.assertEqual(summary, ["Patches: 1 writes, 4096 bytes applied, 0 pointers rebased"])
        self.assertEqual(printed, [f"byte {m:#x}: ab", f"byte {m + 4095:#x}: ab",
                                   f"byte {m + 4096:#x}: 00"])
        self.assert_refused(patch([(m, b"\xab" * 4097)]), "bad patch entry")
        self.assert_refused(patch([(m, b"")]), "bad patch entry")

    def test_entry_must_lie_in_one_segment(self):
        start, size = self.marks_segment
        end = start + size
        summary, printed = self.accepted(patch([(end - 4, b"\x5a" * 4)]), [f"b{end - 1:#x}"])
        self.assertEqual(printed, [f"byte {end - 1:#x}: 5a"])
        self.assert_refused(patch([(end - 3, b"\x5a" * 4)]), "bad patch entry")
        self.assert_refused(patch([(0x7FFFFFFFFFFFFFFF, b"\x5a")]), "bad patch entry")

    def test_pointer_over_a_relative_slot_is_rebased(self):
        summary, printed = self.accepted(patch([(self.slot, struct.pack("<Q", 0x401000))]),
                                         [f"p{self.slot:#x}"])
        self.assertEqual(summary, ["Patches: 1 writes, 8 bytes applied, 1 pointers rebased"])
        self.assertEqual(printed, [f"pointer {self.slot:#x}: image+0x1000"])
        for value in (0x3FFFFF, 0x400000 + 0x10000000):
            self.assert_refused(patch([(self.slot, struct.pack("<Q", value))]),
                                "patch writes a pointer outside the image")

    def test_relocations_a_patch_may_not_cover(self):
        self.assert_refused(patch([(self.import_slot, b"\0" * 8)]), "patch overlaps a relocation")
        self.assert_refused(patch([(self.slot + 4, b"\0" * 8)]), "patch overlaps a relocation")
        self.assert_refused(patch([(self.slot - 4, b"\0" * 8)]), "patch overlaps a relocation")

    def test_duplicate_relocation_records_of_one_slot(self):
        dup = os.path.join(self.tmp.name, "dup.bin")
        so = os.path.join(ARGS.guests, "hooks_patched.so")
        libc = os.path.join(ARGS.guests, "modules", "libc.so")
        subprocess.run([sys.executable, ARGS.mkboot, "-o", dup, so, "--module",
                        f"{libc}:init=module_start", "--add",
                        f"reloc={self.slot:#x},0,{self.sym['target']:#x},0"], check=True)
        self.assert_refused(patch([(self.slot, struct.pack("<Q", 0x401000))]),
                            "patch overlaps a relocation", boot=dup)

    def test_file_framing(self):
        good = patch([(self.marks, b"\1\2")])
        self.assert_refused(b"ZNPATCH1" + good[8:], "invalid patch file")
        self.assert_refused(b"ZNPAT", "invalid patch file")
        r = self.run_zarn(None, name="missing.bin")
        self.assertEqual((r.returncode, r.stderr), (1, "ERROR: invalid patch file\n"))
        truncated = "patch file ends inside a header or entry field"
        self.assert_refused(good[:12], truncated)
        self.assert_refused(good[:30], truncated)
        self.assert_refused(good[:-1], "bad patch entry")
        self.assert_refused(good + b"\0", "trailing data in patch file")
        self.assert_refused(patch([], count=1), truncated)

    def test_fuzzed_files_end_in_a_line_never_a_crash(self):
        rng = random.Random(39)
        base = patch([(self.marks, b"\x11" * 16), (self.slot, struct.pack("<Q", 0x400100))])
        known = re.compile(r"ERROR: (invalid patch file|bad patch entry|patch overlaps a "
                           r"relocation|patch writes a pointer outside the image|trailing data "
                           r"in patch file|patch file ends inside a header or entry field)\n")
        for i in range(40):
            data = bytearray(base)
            for _ in range(rng.randint(1, 4)):
                at = rng.randrange(8, len(data))
                data[at] = rng.randrange(256)
            if rng.random() < 0.3:
                data = data[:rng.randrange(len(data))]
            r = self.run_zarn(bytes(data), name=f"fuzz{i}.bin")
            self.assertIn(r.returncode, (0, 1), f"case {i}: {r.stderr}")
            if r.returncode == 1:
                self.assertRegex(r.stderr, known, f"case {i}")
            else:
                self.assertIn("Patches: ", r.stdout)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--zarn", required=True)
    parser.add_argument("--mkboot", required=True)
    parser.add_argument("--guests", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
