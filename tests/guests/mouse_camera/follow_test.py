"""The follow camera in the real executable, GPU on, mouse look on in the
controls file: the guest's update is diverted, the mouse turns its camera,
a game that puts its heading back every frame sends the mouse to the right
stick, and once the game keeps turns the probes bring the mouse back. The
guest checks every register around each update. Without mouse look nothing
is installed."""
import math
import os
import re
import time
import unittest

from mouse_session import MouseTest

ZARN = os.environ["ZARN"]
GUEST = os.environ["GUEST"]
CAMERA = re.compile(r"(\d+) ms: fields (-?\d+) (-?\d+) (-?\d+) (-?\d+)$")
STICK = re.compile(r"(\d+) ms: right stick x (\d+)$")


def heading(line):
    m = CAMERA.match(line)
    x, z = int(m.group(2)) / 1e6, int(m.group(4)) / 1e6
    return math.degrees(math.atan2(-x, -z))


class FollowCamera(MouseTest):
    def run_guest(self, env, seconds, restore_ms):
        return self.start(ZARN, GUEST, env, "%d fh2follow %d" % (seconds, restore_ms))

    def test_the_mouse_turns_the_camera_the_game_keeps_turning(self):
        env = dict(self.env, ZARN_INPUT_CONFIG=self.controls("mouse_look=1\n"))
        run = self.run_guest(env, seconds=40, restore_ms=0)
        run.wait(lambda l: l == "mouse camera guest: ready", 60)
        run.wait(lambda l: re.fullmatch(r"Callbacks: FH2 follow camera \(mouse, 1\.02\) at 0x[0-9a-f]+", l), 1)
        # The keyboard and the pointer go to the window under the pointer;
        # capturing it may turn the camera once.
        self.x.move(640, 360)
        self.wait_captured(run)
        self.quiet(run, CAMERA)
        start = heading([l for l in run.lines if CAMERA.match(l)][-1])
        # The game keeps turns: the mouse turns the camera directly.
        for _ in range(40):
            self.nudge(10, 0)
            time.sleep(0.02)
        time.sleep(0.3)
        line = run.wait(lambda l: CAMERA.match(l) is not None and heading(l) < start - 1.0, 10)
        self.assertEqual(CAMERA.match(line).group(3), "0", "the turn keeps the height")
        self.assertFalse([l for l in run.lines if l.startswith("Mouse: follow camera keeps")])
        self.assertFalse([l for l in run.lines if "registers changed" in l])
        run.proc.kill()
        run.proc.wait()

    def test_a_game_that_keeps_no_turns_gets_the_stick_then_probes_bring_it_back(self):
        env = dict(self.env, ZARN_INPUT_CONFIG=self.controls("mouse_look=1\n"))
        run = self.run_guest(env, seconds=60, restore_ms=12000)
        run.wait(lambda l: l == "mouse camera guest: ready", 60)
        ready = time.monotonic()
        self.x.move(640, 360)
        self.wait_captured(run)
        line = self.nudge_until(run, lambda l: l.startswith("Mouse: follow camera keeps"), 10)
        self.assertEqual(line, "Mouse: follow camera keeps no turns, the mouse turns it with "
                               "the stick (kept 0.11)")
        # The mouse now moves the guest's right stick.
        stick = self.nudge_until(
            run, lambda l: STICK.match(l) is not None and STICK.match(l).group(2) != "128", 5,
            dx=20)
        self.assertGreater(int(STICK.match(stick).group(2)), 128)
        # Once the game keeps turns, probes bring the mouse back.
        time.sleep(max(0.0, ready + 12.5 - time.monotonic()))
        line = self.nudge_until(run, lambda l: l.startswith("Mouse: follow camera turns"), 10)
        self.assertRegex(line, r"^Mouse: follow camera turns with the mouse \(kept 0\.\d\d\)$")
        self.assertFalse([l for l in run.lines if "registers changed" in l])

    def test_without_mouse_look_nothing_is_installed(self):
        for env in (dict(self.env, ZARN_INPUT_CONFIG=self.controls("mouse_look=0\n", "off.ini")),
                    dict(self.env, ZARN_INPUT_CONFIG=self.controls("mouse_look=1\n"),
                         ZARN_MOUSE_CAMERA="0")):
            run = self.run_guest(env, seconds=1, restore_ms=0)
            self.assertEqual(run.finish(), 0, "\n".join(run.lines))
            self.assertTrue([l for l in run.lines if l.startswith("mouse camera guest: done")])
            self.assertFalse([l for l in run.lines if l.startswith("Callbacks:")], run.lines)


if __name__ == "__main__":
    unittest.main()
