"""The pad without hands, --cpu-only: a pad file OR-ed into every read and
re-read when it changes, and the replay of a recording it starts; then
fuzzed pad and replay files, which must never stop the guest."""
import os
import random
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from pad_session import CIRCLE, CROSS, PadWatch  # noqa: E402

ZARN = os.environ["ZARN"]
GUEST = os.environ["GUEST"]


class PadFile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.pad_file = os.path.join(self.dir.name, "pad.txt")
        self.replay_file = os.path.join(self.dir.name, "replay.txt")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("ZARN_")}
        self.env.update(ZARN_PAD_FILE=self.pad_file, ZARN_PAD_REPLAY=self.replay_file)
        self.watch = None

    def tearDown(self):
        if self.watch:
            self.watch.stop()
        self.dir.cleanup()

    def write(self, path, text):
        # A new size or time stamp tells the reader the file changed.
        with open(path + ".new", "w") as f:
            f.write(text)
        os.replace(path + ".new", path)

    def start(self, seconds=30):
        self.watch = PadWatch(ZARN, GUEST, self.env, cpu_only=True, seconds=seconds,
                              cwd=self.dir.name)
        self.watch.wait_line("pad watch: ready")

    def test_pad_file_is_applied_and_re_read(self):
        self.write(self.pad_file, "cross lx=300\n")
        self.start()
        s = self.watch.wait_state(lambda s: s.buttons == CROSS)
        self.assertEqual((s.lx, s.ly, s.rx, s.ry), (255, 128, 128, 128))
        self.watch.wait_line("Runtime: pad file: buttons 0x4000 sticks 255 -1 -1 -1")
        # Numbers out of range are clamped, never wrapped; case matters.
        self.write(self.pad_file, "Cross circle\tl2 ly=-4 ry=99999999999999999999 rx=12x\n")
        s = self.watch.wait_state(lambda s: s.buttons == CIRCLE | 0x100)
        self.assertEqual((s.lx, s.ly, s.rx, s.ry, s.l2), (128, 0, 128, 255, 255))
        self.watch.wait_line("Runtime: pad file: buttons 0x2100 sticks -1 0 -1 255")
        # A file that goes away leaves its last contents in force.
        os.unlink(self.pad_file)
        self.watch.settle(0.2)
        self.assertEqual(self.watch.states[-1].buttons, CIRCLE | 0x100)

    def test_replay_plays_the_recording_in_order(self):
        samples = ["0 16384 128 128 128 128 0 0", "100 8192 255 128 128 128 0 0",
                   "200 256 128 0 300 -7 255 0", "300 0 128 128 128 128 0 0",
                   "bad line stops the replay here", "400 16384 0 0 0 0 0 0"]
        self.write(self.replay_file, "\n".join(samples) + "\n")
        self.write(self.pad_file, "replay\n")
        self.start()
        self.watch.wait_line("Runtime: pad replay finished", timeout=10)
        self.watch.settle(0.2)
        lines = self.watch.lines
        self.assertIn("Runtime: pad replay of 4 samples from %s" % self.replay_file, lines)
        played = [s.key() for s in self.watch.states]
        expected = [(16384, 128, 128, 128, 128, 0, 0), (8192, 255, 128, 128, 128, 0, 0),
                    (256, 128, 0, 255, 0, 255, 0), (0, 128, 128, 128, 128, 0, 0)]
        # The idle pad may show before the replay starts; then the samples
        # in order, and nothing after the end.
        start = played.index(expected[0])
        self.assertEqual(played[start:], expected)

    def test_sigterm_still_ends_a_run_with_the_controller_subsystem_up(self):
        self.start()
        self.watch.wait_state(lambda s: True)
        self.watch.settle(0.1)
        self.watch.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.watch.proc.wait(timeout=10), -signal.SIGTERM)

    def test_fuzzed_files_never_stop_the_guest(self):
        rng = random.Random(1234)
        words = ["cross", "circle", "l2", "r2", "touchpad", "replay", "lx=", "ly=", "rx=", "ry=",
                 "lx=-1", "ry=256", "lx=999999999999999999999", "\x00", "\xff", "=" * 70]
        replay = []
        for _ in range(3000):
            fields = [str(rng.choice([rng.randint(-2**40, 2**40), rng.randint(0, 300)]))
                      for _ in range(8)]
            replay.append(" ".join(fields))
        self.write(self.replay_file, "\n".join(replay) + "\n")
        self.start(seconds=4)
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            text = " ".join(rng.choice(words) + rng.choice(["", "x", "\t", "\n"])
                            for _ in range(rng.randint(0, 40)))
            if rng.random() < 0.3:
                text = "".join(chr(rng.randint(0, 255)) for _ in range(rng.randint(0, 500)))
            with open(self.pad_file, "w", encoding="latin-1") as f:
                f.write(text)
            self.watch.settle(0.03)
        self.watch.wait_line("pad watch: done", timeout=10)
        self.watch.proc.wait(timeout=10)
        self.assertEqual(self.watch.proc.returncode, 0)
        for s in self.watch.states:
            self.assertTrue(all(0 <= v <= 255 for v in s.key()[1:]), s)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=1).result
    sys.exit(1 if result.failures or result.errors else 0)
