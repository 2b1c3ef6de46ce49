"""The menu's controls tab in the real executable: zarn runs the menu_pad
guest, which flips its display buffers and prints every change of its pad
state, on an X server of the test's own. The test opens the menu with F1,
finds the binding boxes on the screen by their colour, clicks Cross's first
box, presses K, and checks the rewritten controls file and that K then
presses cross in the guest."""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from pad_session import CROSS, PadWatch, XTest, start_xvfb  # noqa: E402

ZARN = os.environ["ZARN"]
GUEST = os.environ["GUEST"]
HEADER = "# Farhollow controls (written by the launcher's Controls window or the port menu)\n"


def button_colour(p):
    """ImGui's button colour over the guest's black picture, as lavapipe
    draws it (the window's title bar, (41, 74, 122), is not within)."""
    return abs(p[0] - 34) <= 4 and abs(p[1] - 68) <= 4 and abs(p[2] - 108) <= 4


def boxes(shot):
    """Left, top and bottom of the binding boxes, top to bottom: columns of
    the button colour just inside the left edge of rows at least 100 wide."""
    lefts = []
    for row in shot:
        run = 0
        for x, p in enumerate(row + [(0, 0, 0)]):
            if button_colour(p):
                run += 1
                continue
            if run >= 100 and all(abs(left - (x - run)) >= 20 for left in lefts):
                lefts.append(x - run)
            run = 0
    found = []
    for left in lefts:
        y = 0
        while y < len(shot):
            end = y
            while end < len(shot) and button_colour(shot[end][left + 2]):
                end += 1
            if end - y >= 8:
                found.append((y, left, end))
            y = end + 1
    return [(left, top, bottom) for top, left, bottom in sorted(found)]


def coloured(shot):
    return sum(1 for row in shot for p in row if not p[0] == p[1] == p[2])


def idle(s):
    return s.key() == (0, 128, 128, 128, 128, 0, 0)


def eventually(read, done, timeout=60):
    """The first value of read() that done() accepts, or the last one read
    when the time-out passes: a loaded machine draws and writes late."""
    deadline = time.monotonic() + timeout
    while True:
        value = read()
        if done(value) or time.monotonic() > deadline:
            return value
        time.sleep(0.1)


class ControlsTab(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.xvfb, display = start_xvfb()
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith("ZARN_") or k == "ZARN_GPU_USER_DIR"}
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("SDL_VIDEODRIVER", None)
        self.env["DISPLAY"] = display
        self.env["ZARN_CONFIG"] = os.path.join(self.dir.name, "settings.ini")
        self.x = XTest(display)
        self.watch = None

    def tearDown(self):
        if self.watch:
            self.watch.stop()
        self.x.close()
        self.xvfb.terminate()
        self.xvfb.wait()
        self.dir.cleanup()

    def start(self, **env):
        self.watch = PadWatch(ZARN, GUEST, dict(self.env, **env), cpu_only=False,
                              cwd=self.dir.name)
        self.watch.wait_line("menu pad: ready", timeout=60)
        self.x.move(640, 360)
        self.watch.wait_state(idle)

    def tap(self, keysym):
        self.x.tap(keysym)
        time.sleep(0.3)

    def test_click_then_a_key_binds_it_for_the_guest(self):
        controls = os.path.join(self.dir.name, "input.ini")
        with open(controls, "w") as f:
            f.write("mouse_look=0\nkey.cross=Space\n")
        self.start(ZARN_INPUT_CONFIG=controls)
        self.assertEqual(boxes(self.x.shot()), [])
        self.tap("F1")
        found = eventually(lambda: boxes(self.x.shot()), lambda b: len(b) >= 8)
        self.assertGreaterEqual(len(found), 8, found)
        left, top, bottom = found[0]
        self.assertEqual(found[1][1], top)  # Cross's second box beside it
        self.x.move(left + 50, (top + bottom) // 2)
        time.sleep(0.1)
        self.x.button(1, True)
        time.sleep(0.05)
        self.x.button(1, False)
        time.sleep(0.3)
        expected = HEADER + "mouse_look=0\nkey.cross=K\nkey.rs_down=\n"

        def written():
            with open(controls) as f:
                return f.read()
        # The box waits for a key once the menu has drawn the click's
        # release, which a loaded machine may do after a first tap of the
        # key: tap again until the file is rewritten (a tap after that
        # changes nothing).
        deadline = time.monotonic() + 60
        while True:
            self.tap("k")
            text = eventually(written, lambda text: text == expected, timeout=2)
            if text == expected or time.monotonic() > deadline:
                break
        self.assertEqual(text, expected)
        # The menu closed, the next pad read loads the file: K is cross.
        self.tap("F1")
        self.assertEqual(eventually(lambda: boxes(self.x.shot()), lambda b: b == []), [])
        since = len(self.watch.states)
        self.x.key("k", True)
        try:
            self.watch.wait_state(lambda s: s.buttons == CROSS, since=since)
        finally:
            self.x.key("k", False)
        self.watch.wait_state(idle, since=since)

    def test_without_a_controls_file_only_the_notice(self):
        self.start()
        # The guest's buffers are grey; the menu's window is not.
        self.assertEqual(coloured(self.x.shot()), 0)
        self.tap("F1")
        menu = eventually(self.x.shot, lambda shot: coloured(shot) > 10000)
        self.assertEqual(boxes(menu), [])
        self.assertGreater(coloured(menu), 10000)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=1).result
    sys.exit(1 if result.failures or result.errors else 0)
