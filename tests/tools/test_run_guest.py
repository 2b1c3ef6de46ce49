"""Tests of tests/guests/run_guest.py against a stand-in runtime."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SRC = os.path.abspath(os.environ.get("ZARN_SOURCE_DIR",
                                     os.path.join(os.path.dirname(__file__), os.pardir, os.pardir)))
RUN_GUEST = os.path.join(SRC, "tests", "guests", "run_guest.py")
sys.path.insert(0, os.path.dirname(RUN_GUEST))
import run_guest  # noqa: E402

# Prints its arguments (after the boot file) one per line, FAKE_STDERR to
# standard error, and exits with FAKE_EXIT; sleeps FAKE_SLEEP seconds first.
FAKE = """#!{python}
import os, sys, time
time.sleep(float(os.environ.get("FAKE_SLEEP", "0")))
for a in sys.argv[2:]:
    print(a)
if "FAKE_STDERR" in os.environ:
    sys.stderr.write(os.environ["FAKE_STDERR"] + "\\n")
print("cwd=" + os.getcwd())
print("gone=" + str("FAKE_GONE" in os.environ))
sys.exit(int(os.environ.get("FAKE_EXIT", "0")))
"""


class Matcher(unittest.TestCase):
    def test_patterns(self):
        m = run_guest.match
        self.assertIsNone(m(["a", "b"], ["a", "b"]))
        self.assertIsNotNone(m(["a"], ["a", "b"]))
        self.assertIsNone(m(["...", "b", "..."], ["a", "b", "c"]))
        self.assertIsNone(m(["...", "b", "..."], ["b"]))
        self.assertIsNone(m(["..."], []))
        self.assertIsNone(m([r"re:x=\d+", "lit:re:y", "lit:..."], ["x=12", "re:y", "..."]))
        self.assertIsNotNone(m([r"re:x=\d+"], ["x=12 "]))          # whole line
        self.assertIsNotNone(m(["...", "z"], ["a", "b"]))
        self.assertIsNone(m(["a", "...", "a", "...", "b"], ["a", "a", "a", "b"]))

    def test_a_line_of_another_thread_may_stand_anywhere(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "expected")
            with open(path, "w") as f:
                f.write("a\nb\nany:late\n")
            for actual in ("a\nb\nlate\n", "late\na\nb\n", "a\nlate\nb\n"):
                self.assertTrue(run_guest.check_stream("stdout", path, actual), actual)
            for actual in ("a\nb\n", "a\nlate\nlate\nb\n", "b\nlate\na\n"):
                self.assertFalse(run_guest.check_stream("stdout", path, actual), actual)

    def test_an_optional_line_may_be_missing_or_stand_anywhere_once(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "expected")
            with open(path, "w") as f:
                f.write("a\nb\nopt:late\n")
            for actual in ("a\nb\n", "late\na\nb\n", "a\nlate\nb\n"):
                self.assertTrue(run_guest.check_stream("stdout", path, actual), actual)
            for actual in ("a\nlate\nlate\nb\n", "a\n", "b\nlate\na\n"):
                self.assertFalse(run_guest.check_stream("stdout", path, actual), actual)

    def test_rendering_aligns_matched_lines(self):
        rendering = run_guest.match([r"re:n=\d+", "hello", "end"], ["n=5", "hullo", "end"])
        self.assertEqual(rendering, ["n=5", "hello", "end"])


class Harness(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="run-guest-test-")
        self.zarn = os.path.join(self.dir, "zarn")
        with open(self.zarn, "w") as f:
            f.write(FAKE.format(python=sys.executable))
        os.chmod(self.zarn, os.stat(self.zarn).st_mode | stat.S_IEXEC)
        self.boot = os.path.join(self.dir, "g.bin")
        open(self.boot, "wb").close()

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def expected(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def run_guest(self, *args, env=None):
        full_env = dict(os.environ, **(env or {}))
        return subprocess.run([sys.executable, RUN_GUEST, "--zarn", self.zarn, "--boot",
                               self.boot, "--build", self.dir, "--src", SRC, *args],
                              capture_output=True, text=True, env=full_env)

    def test_pass_with_expansion_and_env(self):
        out = self.expected("out", "{BUILD}\n...\ngone=False\n".replace("{BUILD}", self.dir))
        err = self.expected("err", "re:warn \\d\n")
        p = self.run_guest("--exit", "3", "--stdout", out, "--stderr", err,
                           "--env", "FAKE_EXIT=3", "--env", "FAKE_STDERR=warn 7",
                           "--env", "!FAKE_GONE", "--", "{BUILD}", env={"FAKE_GONE": "1"})
        self.assertEqual(p.returncode, 0, p.stdout)
        self.assertIn("passed", p.stdout)

    def test_workdir(self):
        work = os.path.join(self.dir, "work")
        out = self.expected("out", "cwd=" + work + "\n...\n")
        p = self.run_guest("--workdir", "{BUILD}/work", "--stdout", out)
        self.assertEqual(p.returncode, 0, p.stdout)

    def test_exit_mismatch(self):
        p = self.run_guest("--exit", "7", "--env", "FAKE_EXIT=1")
        self.assertEqual(p.returncode, 1)
        self.assertIn("exit code 1, expected exit code 7", p.stdout)
        self.assertIn("----- actual stdout", p.stdout)

    def test_stdout_mismatch_diff(self):
        out = self.expected("out", "re:on.\ntwo\n...\n")
        p = self.run_guest("--stdout", out, "--", "one", "three")
        self.assertEqual(p.returncode, 1)
        self.assertIn("-two", p.stdout)
        self.assertIn("+three", p.stdout)
        self.assertNotIn("-re:on.", p.stdout)

    def test_timeout(self):
        p = self.run_guest("--timeout", "0.5", "--env", "FAKE_SLEEP=5")
        self.assertEqual(p.returncode, 1)
        self.assertIn("timed out", p.stdout)


if __name__ == "__main__":
    unittest.main()
