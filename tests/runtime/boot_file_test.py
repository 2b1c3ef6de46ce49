"""Every loader message of the boot file and the content profile, reached by
a bad file, with exit code 1 and nothing mapped; and the good files of every
version running to their own exit."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import bootfile  # noqa: E402
from bootfile import Binding, Reloc, Segment  # noqa: E402

ZARN = os.environ.get("ZARN", "build/zarn")
# An exit handler of the host side, preloaded: it writes to standard error
# if a loader failure runs exit handlers.
EXIT_PROBE = os.environ.get("ZARN_EXIT_PROBE")
MiB = 1 << 20


def run(path, *args):
    env = dict(os.environ, LD_PRELOAD=EXIT_PROBE) if EXIT_PROBE else None
    return subprocess.run([ZARN, path, "--cpu-only", *args], capture_output=True, text=True,
                          timeout=30, env=env)


def mutate(fn, version=5):
    boot = bootfile.minimal(version)
    fn(boot)
    return boot


def setattrs(**fields):
    return lambda b: [setattr(b, k, v) for k, v in fields.items()]


def module(**fields):
    return lambda b: [setattr(b.modules[0], k, v) for k, v in fields.items()]


def reloc(index, **fields):
    return lambda b: [setattr(b.relocs[index], k, v) for k, v in fields.items()]


def segment(index, **fields):
    return lambda b: [setattr(b.segments[index], k, v) for k, v in fields.items()]


def drop_segment(index):
    return lambda b: b.segments.pop(index)


def add_segment(offset, size, flags):
    return lambda b: b.segments.append(Segment(offset, size, flags))


RW = bootfile.SEG_READ | bootfile.SEG_WRITE


def two(*fns):
    return lambda b: [f(b) for f in fns]


BAD = [
    ("8 bytes of magic", lambda b: setattr(b, "truncate", len(b.serialize()) - 8),
     "truncated boot file"),
    ("header cut short", lambda b: setattr(b, "truncate", len(b.serialize()) - 30),
     "truncated boot file"),
    ("unknown version", setattrs(magic=b"ZNPROBE6"), "bad boot file signature"),
    ("foreign magic", setattrs(magic=b"XNPROBE5"), "bad boot file signature"),
    ("capabilities 2", setattrs(capabilities=2), "unknown runtime capabilities"),
    ("no segments", setattrs(segment_count=0), "boot file limits exceeded"),
    ("65 segments", setattrs(segment_count=65), "boot file limits exceeded"),
    ("image size 0", setattrs(image_size=0), "boot file limits exceeded"),
    ("image over 512 MiB", setattrs(image_size=512 * MiB + 1), "boot file limits exceeded"),
    ("entry at the end", setattrs(entry=0x4000), "boot file limits exceeded"),
    ("too many relocations", setattrs(reloc_count=1000001), "boot file limits exceeded"),
    ("too many imports", setattrs(import_count=100001), "boot file limits exceeded"),
    ("module count 0", setattrs(module_count=0), "invalid module count"),
    ("module count 17", setattrs(module_count=17), "invalid module count"),
    ("TLS align 24", setattrs(tls_align=24), "invalid eboot TLS metadata"),
    ("TLS align 0x2000", setattrs(tls_align=0x2000), "invalid eboot TLS metadata"),
    ("TLS filesz over memsz", setattrs(tls_filesz=64), "invalid eboot TLS metadata"),
    ("TLS memsz over 1 MiB", setattrs(tls_memsz=MiB + 16), "invalid eboot TLS metadata"),
    ("TLS image past the end", setattrs(tls_offset=0x3ff8), "invalid eboot TLS metadata"),
    ("TLS offset wraps", setattrs(tls_offset=(1 << 64) - 8), "invalid eboot TLS metadata"),
    ("module TLS index 1", module(tls_index=1), "invalid linked module metadata"),
    ("module TLS index 8", module(tls_index=8), "invalid linked module metadata"),
    ("module size 0", module(size=0), "invalid linked module metadata"),
    ("module past the image", module(size=0x2001), "invalid linked module metadata"),
    ("module init outside", module(init=0x1fff), "invalid linked module metadata"),
    ("module TLS wraps", module(tls_memsz=(1 << 64) - 0x1000), "invalid linked module metadata"),
    ("more bindings than imports", setattrs(binding_count=3), "invalid binding count"),
    ("duplicate binding", lambda b: b.bindings.__setitem__(1, Binding(0, 0x2010, 1)),
     "invalid native binding"),
    ("binding outside modules", lambda b: setattr(b.bindings[0], "target", 0x1000),
     "invalid native binding"),
    ("binding kind 3", lambda b: setattr(b.bindings[0], "kind", 3), "invalid native binding"),
    ("binding import out of range", lambda b: setattr(b.bindings[1], "import_index", 2),
     "invalid native binding"),
    ("segment off a page", segment(1, offset=0x1010, size=0x10), "bad segment"),
    ("segment past the image", segment(3, size=0x1001), "bad segment"),
    ("segment flags 8", segment(0, flags=8), "bad segment"),
    ("segment size wraps", segment(3, size=(1 << 64) - 0x1000), "bad segment"),
    ("names cut short", lambda b: setattr(b, "truncate", len(b.image) + 32 * len(b.relocs) + 100),
     "truncated import names"),
    ("unterminated name", lambda b: b.imports.__setitem__(0, b"A" * 128),
     "unterminated import name"),
    ("slot across segments", reloc(0, offset=0x1ffc), "bad relocation"),
    ("slot outside segments", reloc(0, offset=0x4000), "bad relocation"),
    ("slot offset wraps", reloc(0, offset=(1 << 64) - 4), "bad relocation"),
    ("relocation kind 3", reloc(0, kind=3), "bad relocation"),
    ("function import out of range", reloc(1, value=2), "bad relocation"),
    ("function import with addend", reloc(1, addend=8), "bad relocation"),
    ("relative with addend", reloc(0, addend=1), "bad relocation"),
    ("data addend of a page", reloc(2, addend=0x1000), "bad relocation"),
    ("module init unmapped", drop_segment(2), "unmapped module metadata"),
    ("module TLS unmapped", two(drop_segment(3), lambda b: setattr(b.bindings[1], "target",
                                                                   0x2010)),
     "unmapped module metadata"),
    ("main TLS outside the segments", segment(1, size=0x100), "unmapped module metadata"),
    ("main TLS in a no-access segment", segment(1, flags=0), "unmapped module metadata"),
    ("procparam unmapped", setattrs(procparam_offset=0x1fe0), "unmapped procparam"),
    ("native export unmapped", two(module(size=0x2000, tls_index=0),
                                   segment(3, size=0x100)), "unmapped native export"),
    ("native function not executable", lambda b: setattr(b.bindings[0], "target", 0x3100),
     "native function is not executable"),
    # A later segment's protection wins over the pages it shares with an earlier one.
    ("native function under a later data segment", add_segment(0x2000, 0x1000, RW),
     "native function is not executable"),
    ("entry under a later data segment", add_segment(0, 0x1000, RW), "entry is not executable"),
    ("module init under a later data segment",
     two(lambda b: b.bindings.pop(0), add_segment(0x2000, 0x1000, RW)),
     "module init is not executable"),
    ("native data past its segment", reloc(2, addend=0xF01), "native export kind/range mismatch"),
    ("native export of the other kind", reloc(1, value=1), "native export kind/range mismatch"),
    ("one byte after the image", setattrs(trailer=b"\0"), "incorrect memory image size"),
    ("one byte missing", setattrs(truncate=1), "incorrect memory image size"),
]


class BadBootFiles(unittest.TestCase):
    def test_every_message(self):
        with tempfile.TemporaryDirectory() as d:
            for name, fn, message in BAD:
                with self.subTest(name):
                    path = os.path.join(d, "boot.bin")
                    mutate(fn).write(path)
                    r = run(path)
                    self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                    self.assertEqual(r.stderr, f"ERROR: {message}\n")
                    # Only the image's size, the bindings and the execute rights
                    # as protected are checked once it is mapped.
                    mapped = message in ("incorrect memory image size",
                                         "native export kind/range mismatch",
                                         "entry is not executable",
                                         "module init is not executable")
                    self.assertEqual("Image base" in r.stdout, mapped, r.stdout)

    def test_missing_file(self):
        r = run("/nonexistent/boot.bin")
        self.assertEqual((r.returncode, r.stderr),
                         (1, "ERROR: cannot open boot file; run prepare.py first\n"))

    def test_version_1_has_no_capabilities_word(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "boot.bin")
            boot = bootfile.minimal(1, exit_code=5)
            data = boot.serialize()
            # Segments start right after the 48-byte header.
            self.assertEqual(data[48:56], (0).to_bytes(8, "little"))
            self.assertEqual(data[56:64], (0x1000).to_bytes(8, "little"))
            boot.write(path)
            r = run(path)
            self.assertEqual(r.returncode, 5, r.stdout + r.stderr)


class GoodBootFiles(unittest.TestCase):
    def test_every_version_runs_to_its_exit(self):
        with tempfile.TemporaryDirectory() as d:
            for version in range(1, 6):
                with self.subTest(version=version):
                    path = os.path.join(d, f"v{version}.bin")
                    bootfile.minimal(version, exit_code=40 + version).write(path)
                    r = run(path)
                    self.assertEqual(r.returncode, 40 + version, r.stdout + r.stderr)
                    self.assertEqual(r.stderr, "")
                    started = "Module 0 initializer returned 0" in r.stdout
                    self.assertEqual(started, version >= 3, r.stdout)

    def test_version_2_with_capabilities_has_no_module_start(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "v2.bin")
            bootfile.minimal(2, capabilities=1, exit_code=9).write(path)
            r = run(path)
            self.assertEqual(r.returncode, 9)
            self.assertNotIn("Starting linked module", r.stdout)

    def test_strict_imports_skip_module_start(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "v5.bin")
            bootfile.minimal(5, exit_code=4).write(path)
            r = run(path, "--strict-imports")
            self.assertEqual(r.returncode, 4)
            self.assertNotIn("Starting linked module", r.stdout)

    def test_tls_align_zero_is_accepted(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "boot.bin")
            mutate(setattrs(tls_align=0)).write(path)
            self.assertEqual(run(path).returncode, 0)


class ContentProfiles(unittest.TestCase):
    CASES = [
        ("29 bytes", b"ZNCONT01" + bytes([1, 0, 0, 0]) + bytes(17), "invalid content profile"),
        ("27 bytes", b"ZNCONT01" + bytes([1, 0, 0, 0]) + bytes(15), "invalid content profile"),
        ("bad magic", b"ZNCONT02" + bytes([1, 0, 0, 0]) + bytes(16), "invalid content profile"),
        ("parameter 0 is 2", b"ZNCONT01" + bytes([2, 0, 0, 0]) + bytes(16),
         "invalid or late content profile"),
    ]

    def test_bad_profiles(self):
        with tempfile.TemporaryDirectory() as d:
            boot = os.path.join(d, "boot.bin")
            bootfile.minimal(5).write(boot)
            for name, data, message in self.CASES:
                with self.subTest(name):
                    profile = os.path.join(d, "profile")
                    with open(profile, "wb") as f:
                        f.write(data)
                    r = run(boot, "--content-profile", profile)
                    self.assertEqual((r.returncode, r.stderr), (1, f"ERROR: {message}\n"))
            r = run(boot, "--content-profile", os.path.join(d, "none"))
            self.assertEqual((r.returncode, r.stderr), (1, "ERROR: cannot open content profile\n"))

    def test_good_profile(self):
        with tempfile.TemporaryDirectory() as d:
            boot = os.path.join(d, "boot.bin")
            bootfile.minimal(5, exit_code=3).write(boot)
            profile = os.path.join(d, "profile")
            with open(profile, "wb") as f:
                f.write(b"ZNCONT01" + bytes([3, 0, 0, 0]) + bytes(16))
            self.assertEqual(run(boot, "--content-profile", profile).returncode, 3)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=1).result
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
