"""Keys and mouse buttons through the window, end to end: zarn runs the
pad_watch guest on an X server of the test's own while the test presses
keys and buttons with XTest, and reads the guest's pad states. One zarn run
per controls set-up; the recorder's F9 runs in the first, its replay after
it with --cpu-only."""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from pad_session import (CIRCLE, CROSS, L2, LEFT, OPTIONS, TOUCHPAD, PadWatch, XTest,  # noqa
                         start_xvfb)

ZARN = os.environ["ZARN"]
GUEST = os.environ["GUEST"]


def idle(s):
    return s.key() == (0, 128, 128, 128, 128, 0, 0) and not s.touches


class Keys(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.xvfb, display = start_xvfb()
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith("ZARN_") or k == "ZARN_GPU_USER_DIR"}
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("SDL_VIDEODRIVER", None)
        self.env["DISPLAY"] = display
        self.x = XTest(display)
        self.watch = None

    def tearDown(self):
        if self.watch:
            self.watch.stop()
        self.x.close()
        self.xvfb.terminate()
        self.xvfb.wait()
        self.dir.cleanup()

    def start(self, controls=None, **env):
        if controls is not None:
            path = os.path.join(self.dir.name, "input.ini")
            with open(path, "w") as f:
                f.write(controls)
            env["ZARN_INPUT_CONFIG"] = path
        self.watch = PadWatch(ZARN, GUEST, dict(self.env, **env), cpu_only=False,
                              cwd=self.dir.name)
        self.watch.wait_line("pad watch: ready", timeout=60)
        self.x.move(640, 360)
        self.watch.wait_state(idle)

    def press(self, keys, check, buttons=()):
        """Holds keys (and mouse buttons), waits for a state that check
        accepts, releases all and waits for the idle pad again."""
        since = len(self.watch.states)
        for b in buttons:
            self.x.button(b, True)
        for k in keys:
            self.x.key(k, True)
        try:
            return self.watch.wait_state(check, since=since)
        finally:
            # Each state lasts many reads, so that a replay meets it too.
            time.sleep(0.05)
            for k in reversed(keys):
                self.x.key(k, False)
            for b in buttons:
                self.x.button(b, False)
            self.watch.wait_state(idle, since=since)
            time.sleep(0.05)

    def test_built_in_layout_and_the_recorder(self):
        record = os.path.join(self.dir.name, "record.txt")
        self.start(ZARN_PAD_RECORD=record)
        self.x.tap("F9")
        self.watch.wait_line("Runtime: pad recording started (%s, F9 stops)" % record)
        live_start = len(self.watch.states)
        self.press(["space"], lambda s: s.buttons == CROSS)
        self.press(["Shift_L"], lambda s: s.buttons == CIRCLE)
        self.press(["Up"], lambda s: s.ry == 0 and s.buttons == 0)
        self.press(["Right"], lambda s: s.rx == 255)
        self.press(["w", "d"], lambda s: (s.lx, s.ly) == (255, 0))
        live = [s.key() for s in self.watch.states[live_start:]]
        self.x.tap("F9")
        self.watch.wait_line("Runtime: pad recording stopped (%s)" % record)
        self.watch.stop()
        self.watch = None

        # The recording replayed without hands gives the same states.
        pad_file = os.path.join(self.dir.name, "pad.txt")
        with open(pad_file, "w") as f:
            f.write("replay\n")
        env = {k: v for k, v in self.env.items() if k != "DISPLAY"}
        replay = PadWatch(ZARN, GUEST, dict(env, ZARN_PAD_FILE=pad_file, ZARN_PAD_REPLAY=record),
                          cpu_only=True, cwd=self.dir.name)
        try:
            replay.wait_line("Runtime: pad replay finished", timeout=120)
            replay.settle(0.1)
            played = [s.key() for s in replay.states]
        finally:
            replay.stop()
        with open(record) as f:
            recorded = f.read()
        self.assertEqual(played[played.index(live[0]):], live, recorded + "\n".join(replay.lines))

    def test_empty_controls_file(self):
        self.start("")
        self.assertIn("Runtime: controls from %s (mouse look off, sensitivity 1.00, aiming x1.00)"
                      % os.path.join(self.dir.name, "input.ini"), self.watch.lines)
        self.press(["Control_L"], lambda s: s.buttons == CIRCLE)
        s = self.press([], lambda s: s.buttons == L2, buttons=[3])
        self.assertEqual(s.l2, 255)
        self.press(["i"], lambda s: s.ry == 0)
        self.press(["l"], lambda s: s.rx == 255)
        self.press(["a", "d"], lambda s: s.lx == 127)

        # One wheel step: an 80 ms pulse of d-pad left.
        since = len(self.watch.states)
        self.x.button(4, True)
        self.x.button(4, False)
        on = self.watch.wait_state(lambda s: s.buttons == LEFT, since=since)
        off = self.watch.wait_state(idle, since=since + 1)
        self.assertGreaterEqual(off.ms - on.ms, 70)
        self.assertLessEqual(off.ms - on.ms, 130)

        # Tab: a touch on the left side at once, the touch-pad button from
        # 50 ms after the press.
        since = len(self.watch.states)
        self.x.key("Tab", True)
        touch = self.watch.wait_state(lambda s: s.touches == [(480, 471)], since=since)
        button = self.watch.wait_state(lambda s: s.buttons == TOUCHPAD, since=since)
        self.x.key("Tab", False)
        self.watch.wait_state(idle, since=since)
        self.assertEqual(touch.buttons, 0)
        self.assertGreaterEqual(button.ms - touch.ms, 40)

    def test_bindings_and_their_messages(self):
        self.start("key.cross = Space | Return\nKEY.cross=Tab\nkey.jump=Space\n",
                   ZARN_KEY_MAP="bogus")
        self.assertIn("Runtime: input.ini: unknown action 'key.jump'", self.watch.lines)
        self.assertIn("Runtime: pad map: ignored 'bogus' (expected button=name)",
                      self.watch.lines)
        self.assertFalse([l for l in self.watch.lines if "KEY.cross" in l])
        # Return is options too in the layout a controls file starts from.
        self.press(["Return"], lambda s: s.buttons == CROSS | OPTIONS)
        self.press(["space"], lambda s: s.buttons == CROSS)
        # KEY.cross was ignored: Tab is still the touch pad.
        self.press(["Tab"], lambda s: s.touches == [(480, 471)] and s.buttons == 0)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=1).result
    sys.exit(1 if result.failures or result.errors else 0)
