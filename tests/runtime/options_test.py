"""The command line: usage, unknown options, options that need a value, and
start-up through the GPU back end."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import bootfile  # noqa: E402

ZARN = os.environ.get("ZARN", "build/zarn")


def run(*args):
    return subprocess.run([ZARN, *args], capture_output=True, text=True, timeout=30)


def param_sfo(**texts):
    """A param.sfo holding text entries."""
    keys = data = table = b""
    for key, value in texts.items():
        raw = value.encode() + b"\0"
        table += struct.pack("<HHIII", len(keys), 0x0204, len(raw), len(raw), len(data))
        keys += key.encode() + b"\0"
        data += raw
    key_table = 20 + len(table)
    header = struct.pack("<4sIIII", b"\0PSF", 0x101, key_table, key_table + len(keys), len(texts))
    return header + table + keys + data


class Options(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.boot = os.path.join(cls.dir.name, "boot.bin")
        bootfile.minimal(5, exit_code=6).write(cls.boot)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_help_and_usage(self):
        r = run("--help")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertTrue(r.stdout.startswith(f"Usage: {ZARN} boot.bin [options]\n"), r.stdout)
        # Every option the parser takes is listed.
        for option in ("--cpu-only", "--strict-imports", "--check-imports", "--content-profile",
                       "--app0", "--user", "--patches", "--timeout", "--game-hooks",
                       "--vulkan-only", "-h, --help"):
            with self.subTest(option=option):
                self.assertIn(f"\n  {option} ", r.stdout)
        for args in (["-h"], [self.boot, "--cpu-only", "-h"]):
            with self.subTest(args=args):
                self.assertEqual(run(*args).stdout, r.stdout)
        none = run()
        self.assertEqual((none.returncode, none.stderr), (1, r.stdout))

    def test_unknown_options_and_missing_values(self):
        usage = run("--help").stdout
        for args, message in [
            (["--frobnicate"], "Unknown option: --frobnicate"),
            (["--app0"], "Unknown option: --app0"),
            (["--cpu-only", "--user"], "Unknown option: --user"),
            (["--timeout"], "Unknown option: --timeout"),
            (["--vulkan-only"], "Unknown option: --vulkan-only"),
            # In the boot file's place.
            (None, "Unknown option: --frobnicate"),
        ]:
            with self.subTest(args=args):
                r = run(self.boot, *args) if args else run("--frobnicate", self.boot)
                self.assertEqual((r.returncode, r.stderr), (1, f"{message}\n{usage}"))
                self.assertEqual(r.stdout, "")
        r = run("--cpu-only", self.boot)
        self.assertEqual((r.returncode, r.stderr),
                         (1, f"The boot file comes before the options: --cpu-only\n{usage}"))

    def test_a_missing_boot_file_names_the_tool_that_writes_one(self):
        r = run(os.path.join(self.dir.name, "absent.bin"), "--cpu-only")
        self.assertEqual((r.returncode, r.stderr),
                         (1, "ERROR: cannot open boot file; run prepare.py first\n"))

    def test_accepted_options(self):
        with tempfile.TemporaryDirectory() as app0:
            r = run(self.boot, "--timeout", "5", "--cpu-only", "--app0", app0, "--user",
                    os.path.join(app0, "user"), "--game-hooks")
            self.assertEqual(r.returncode, 6, r.stdout + r.stderr)

    def test_without_cpu_only_start_up_goes_through_the_back_end(self):
        # No display: start-up says so, names --cpu-only, and exits 1.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        r = subprocess.run([ZARN, self.boot], capture_output=True, text=True, env=env,
                           cwd=self.dir.name, timeout=30)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertTrue(r.stderr.endswith("ERROR: no display found: the window needs an X "
                                          "display (DISPLAY); --cpu-only runs without one\n"),
                        r.stderr)
        if not os.environ.get("DISPLAY"):
            return
        r = subprocess.run([ZARN, self.boot], capture_output=True, text=True, cwd=self.dir.name,
                           timeout=30)
        self.assertEqual(r.returncode, 6, r.stdout + r.stderr)
        # The line names what started: the window, and the presenter with the
        # graphics driver and video out.
        self.assertRegex(r.stdout, r"\nGPU: window and Vulkan presenter ready; SDK 0x04508101, "
                                   r"327 HLE symbols\n")

    def test_the_hooks_message_names_the_title_id_of_app0_only(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("the hooks run with the GPU back end, which needs a display")
        with tempfile.TemporaryDirectory() as d:
            app0 = os.path.join(d, "app0")
            for where in (app0, d):
                os.makedirs(os.path.join(where, "sce_sys"))
                with open(os.path.join(where, "sce_sys", "param.sfo"), "wb") as f:
                    f.write(param_sfo(TITLE="Test", TITLE_ID="CUSA01234"))
            for args, cwd, title_id in [([], self.dir.name, "?"),
                                        ([], d, "?"),  # "." serves the GPU, not the hooks
                                        (["--app0", app0, "--user", os.path.join(d, "u")], d,
                                         "CUSA01234")]:
                with self.subTest(args=args, cwd=cwd):
                    r = subprocess.run([ZARN, self.boot, *args], capture_output=True, text=True,
                                       cwd=cwd, timeout=30)
                    self.assertEqual(r.returncode, 6, r.stdout + r.stderr)
                    self.assertIn(f"\nGame hooks: none for title {title_id} (Emberfall III cheats "
                                  "and multipliers off)\n", r.stdout)

    def test_strict_handles_are_reported_as_unavailable(self):
        env = dict(os.environ, ZARN_STRICT_HANDLES="1")
        r = subprocess.run([ZARN, self.boot, "--cpu-only"], capture_output=True, text=True,
                           env=env, timeout=30)
        self.assertEqual(r.returncode, 6)
        self.assertRegex(r.stderr, r"^ZARN_STRICT_HANDLES: policy not set \(\d+\)\n$")


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=1).result
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
