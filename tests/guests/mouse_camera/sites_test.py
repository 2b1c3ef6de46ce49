"""Every site of the mouse camera's base table, found in a real guest image
by the real executable (GPU on, mouse look on in the controls file): each
is diverted once, the registers the game's code sees around every site stay
as they were, and mouse motion sent to the captured window turns the
camera each site feeds by the amounts the hooks promise."""
import math
import os
import re
import time
import unittest

from mouse_session import MouseTest

ZARN = os.environ["ZARN"]
GUEST = os.environ["GUEST"]

BASE_TABLE = [
    "FH1 camera manager update call (camera list, 1.02)",
    "FH1 follow camera (mouse)",
    "FH1 follow camera set direction (mouse, 1.02)",
    "FH1 follow camera start (mouse, 1.02)",
    "FH1 pad update (mouse)",
    "FH1 joypad sticks (mouse)",
    "FH1 aim camera (mouse, 1.00 and 1.02)",
    "FH1 aim camera after its direction (mouse, 1.02)",
    "FH1 zoom camera F after its direction (mouse, 1.02)",
    "FH1 cover camera (mouse, 1.00 and 1.02)",
    "FH2 follow camera (mouse, 1.00)",
    "FH2 follow camera (mouse, 1.02)",
    "FH2 cover camera (mouse, 1.02)",
    "FH2 cover camera (mouse, 1.00)",
    "FH2 aim camera (mouse, 1.02)",
    "FH2 aim camera (mouse, 1.00)",
    "FH3 follow camera (mouse, 1.00)",
    "FH3 follow camera (mouse, 1.02)",
    "FH3 cover camera (mouse, 1.00)",
    "FH3 cover camera (mouse, 1.02)",
    "FH3 aim camera (mouse, 1.02)",
    "FH3 climbing aim camera (mouse, 1.02)",
    "FH3 aim camera update (mouse, 1.02)",
    "FH3 aim camera (mouse, 1.00)",
]
CAR = "FH1 car turret camera (mouse, 1.02)"
INSTALLED = re.compile(r"Callbacks: (.+) at 0x([0-9a-f]+)$")
FIELDS = re.compile(r"(\d+) ms: fields((?: -?\d+)+)$")
# Time-outs for what the test waits for, not budgets: a loaded machine gives
# the guest few frames a second, and lavapipe builds its pipelines slowly.
RUN_END = 300
EFFECT = 120


def fields(line):
    return [int(v) / 1e6 for v in FIELDS.match(line).group(2).split()]


def follow_view(f):
    return math.degrees(math.atan2(-f[0], -f[2])), f[3]


def cover_view(f):
    return math.degrees(math.atan2(f[0], f[2])), f[3]


def aim_view(f):
    return math.degrees(math.atan2(f[0], f[2])), math.degrees(math.asin(f[1]))


def car_view(f):
    return math.degrees(f[0]), math.degrees(f[1])


class EverySite(MouseTest):
    def run_guest(self, env, seconds, scene):
        return self.start(ZARN, GUEST, env, "%d %s" % (seconds, scene))

    def mouse_on(self, **extra):
        return dict(self.env, ZARN_INPUT_CONFIG=self.controls("mouse_look=1\n"), **extra)

    def test_every_site_is_diverted_once_and_the_registers_around_it_stay(self):
        # Without mouse look the guest's own checks must pass: what it skips
        # is only what its code changes itself.
        off = self.run_guest(dict(self.env, ZARN_INPUT_CONFIG=self.controls("mouse_look=0\n")),
                             2, "all")
        self.assertEqual(off.finish(RUN_END), 0, "\n".join(off.lines))
        self.assertFalse([l for l in off.lines if "registers changed" in l or
                          l.startswith("Callbacks:")], off.lines)

        run = self.run_guest(self.mouse_on(ZARN_MOUSE_FH1_CAR="1"), 3, "all")
        self.assertEqual(run.finish(RUN_END), 0, "\n".join(run.lines))
        self.assertIn("Mouse: FH1 car turret turns with the mouse (ZARN_MOUSE_FH1_CAR)", run.lines)
        callbacks = [l for l in run.lines if l.startswith("Callbacks:")]
        installed = [INSTALLED.match(l) for l in callbacks]
        self.assertTrue(all(installed), callbacks)
        names = [m.group(1) for m in installed]
        self.assertEqual(names, BASE_TABLE + [CAR])
        at = {m.group(1): int(m.group(2), 16) for m in installed}
        # The sticks site lies inside the pad update, where its context is.
        self.assertEqual(at["FH1 joypad sticks (mouse)"] - at["FH1 pad update (mouse)"], 1614)
        done = [l for l in run.lines if re.match(r"^mouse camera guest: done after \d+ frames$", l)]
        self.assertEqual(len(done), 1, run.lines)
        frames = int(done[0].split()[-2])
        # Every site passed more than once; how many frames a loaded
        # machine runs in the guest's seconds is not the point.
        self.assertGreater(frames, 1)
        self.assertFalse([l for l in run.lines if "registers changed" in l])

    @staticmethod
    def wait_after(run, before, predicate, timeout=60):
        """The first line from index before on that predicate accepts."""
        run.wait(lambda _: len(run.lines) > before and
                 any(predicate(l) for l in run.lines[before:]), timeout)
        return next(l for l in run.lines[before:] if predicate(l))

    def settle_fields(self, run):
        """Waits for the guest's first fields, which a loaded machine may print
        late, then until no motion changes them."""
        self.wait_after(run, 0, lambda l: FIELDS.match(l) is not None)
        self.quiet(run, FIELDS)

    def turn_once(self, run, view, hold_aim=False):
        """One motion of (10, 10) into the captured window: how the camera's
        heading and its second measure (arc or pitch) changed, and the
        fields after it."""
        if hold_aim:
            self.x.button(3, True)
        self.settle_fields(run)
        printed = [l for l in run.lines if FIELDS.match(l)]
        self.assertTrue(printed, "the guest prints its camera's first fields")
        before = len(run.lines)
        self.nudge(10, 10)
        after = fields(self.wait_after(run, before, lambda l: FIELDS.match(l) is not None))
        if hold_aim:
            self.x.button(3, False)
        self.assertFalse([l for l in run.lines if "registers changed" in l])
        was, now = view(fields(printed[-1])), view(after)
        return [now[0] - was[0], now[1] - was[1]], after

    def test_ten_counts_turn_each_camera_by_the_promised_amounts(self):
        # 10 counts at sensitivity 1: a turn of 0.8 degrees (the heading goes
        # down), and the arc up by 10 x 0.08 over the title's span or the
        # pitch down by 0.8 degrees.
        cases = [
            # scene, environment, how to read it, the change
            ("fh1follow", {}, follow_view, [-0.8, 10 * 0.08 / 61]),
            ("fh2follow", {}, follow_view, [-0.8, 10 * 0.08 / 135]),
            ("fh3follow", {}, follow_view, [-0.8, 10 * 0.08 / 105]),
            ("fh1cover", {}, cover_view, [-0.8, -0.8]),
            ("fh2cover", {}, cover_view, [-0.8, -0.8]),
            ("fh3cover", {}, cover_view, [-0.8, -0.8]),
            ("fh3edge", {"ZARN_MOUSE_EDGE_AIM": "1"}, aim_view, [-0.8, -0.8]),
            ("fh1car", {"ZARN_MOUSE_FH1_CAR": "1"}, car_view, [-0.8, -0.8]),
        ]
        for scene, extra, view, want in cases:
            with self.subTest(scene=scene):
                run = self.run_guest(self.mouse_on(**extra), 120, scene)
                self.capture(run)
                change, after = self.turn_once(run, view)
                run.stop()
                self.assertAlmostEqual(change[0], want[0], delta=0.01, msg=str(after))
                self.assertAlmostEqual(change[1], want[1], delta=0.01 if want[1] < -0.1 else 2e-5,
                                       msg=str(after))
                if scene == "fh3edge":
                    self.assertEqual(after[3:], [after[0], after[2], after[0]], "copies follow")
                if scene == "fh1car":
                    self.assertEqual(after[2:], after[:2], "both yaw and pitch angles")

    def test_the_aim_cameras_turn_only_while_the_aim_button_is_held(self):
        # The FH3 aim update (climbs) finds no game object through the image
        # and so turns the camera it is handed.
        for scene, extra in (("fh1aim", {}), ("fh2aim", {}), ("fh3aim", {}),
                             ("fh3aimupdate", {"ZARN_MOUSE_EDGE_AIM": "1"})):
            with self.subTest(scene=scene):
                run = self.run_guest(self.mouse_on(**extra), 120, scene)
                self.capture(run)
                self.settle_fields(run)
                printed = len([l for l in run.lines if FIELDS.match(l)])
                for _ in range(10):
                    self.nudge(10, 10)
                    time.sleep(0.02)
                run.settle(0.5)
                self.assertEqual(len([l for l in run.lines if FIELDS.match(l)]), printed,
                                 "released: nothing written")
                change, after = self.turn_once(run, aim_view, hold_aim=True)
                run.stop()
                self.assertAlmostEqual(change[0], -0.8, delta=0.01, msg=str(after))
                self.assertAlmostEqual(change[1], -0.8, delta=0.01, msg=str(after))
                if len(after) > 3:
                    self.assertEqual(after[3:], after[:3], "the copy stays equal")

    def test_the_mouse_reaches_the_fh1_sticks_through_the_mid_function_site(self):
        run = self.run_guest(self.mouse_on(), 120, "fh1sticks")
        self.capture(run)
        self.settle_fields(run)
        for dx in (20, -20):
            before = len(run.lines)
            line = self.nudge_until(run, lambda l: run.lines.index(l) >= before and
                                    FIELDS.match(l) is not None and fields(l)[0] * dx > 0,
                                    EFFECT, dx=dx)
            x, y, x2, y2 = fields(line)
            self.assertEqual(x, x2, "both right-stick pairs take the mouse")
            self.assertEqual((y, y2), (0.0, 0.0))
            self.assertLessEqual(abs(x), 0.9)
        self.assertFalse([l for l in run.lines if "registers changed" in l])

    def test_while_the_fh1_follow_camera_turns_the_sticks_get_only_its_push(self):
        run = self.run_guest(self.mouse_on(), 120, "fh1game")
        self.capture(run)
        self.settle_fields(run)
        before = len(run.lines)
        prev = fields([l for l in run.lines if FIELDS.match(l)][-1])
        # Sticks first (x, y and their copies), then the follow camera.
        self.nudge(10, 0)
        line = self.wait_after(run, before, lambda l: FIELDS.match(l) is not None and
                               fields(l)[0] != 0)
        f = fields(line)
        self.assertEqual(f[:4], [0.3, 0.0, 0.3, 0.0], line)
        # The push comes from the turn the follow camera made before.
        self.assertAlmostEqual(follow_view(f[4:])[0] - follow_view(prev[4:])[0], -0.8, delta=0.01)
        self.assertFalse([l for l in run.lines if "registers changed" in l])

    def test_the_fh1_zoom_turns_after_the_game_stores_its_direction(self):
        # The aim site, then the two sites after the zoom directions are
        # stored, on one camera: aiming starts a post-turn that the second
        # site writes (its camera from rbx) until the game keeps it, while
        # the third (its camera from r12) sees the same camera.
        run = self.run_guest(self.mouse_on(ZARN_MOUSE_STEADY="1", ZARN_MOUSE_AIM_FH1_ALL="1",
                                           ZARN_MOUSE_AIM_FH1_POST="1", ZARN_MOUSE_DEBUG="1",
                                           ZARN_MOUSE_AIM_FH1_SETTLE_MS="2000"),
                             120, "fh1zoom")
        self.capture(run)
        self.settle_fields(run)
        start = fields([l for l in run.lines if FIELDS.match(l)][-1])
        self.x.button(3, True)
        time.sleep(0.1)
        before = len(run.lines)
        kept = "Mouse: aim camera turns with the mouse (game keeps the post-turn, "
        # The game keeps the post-turn after three of its frames, however
        # long those take.
        deadline = time.monotonic() + EFFECT
        while time.monotonic() < deadline:
            self.nudge(10, 0)
            run.settle(0.06)
            if any(l.startswith(kept) for l in run.lines[before:]):
                break
        self.x.button(3, False)
        done = [i for i, l in enumerate(run.lines) if l.startswith(kept)]
        self.assertTrue(done, "\n".join(run.lines[before:]))
        zoom = [fields(l) for l in run.lines[before:done[0]] if FIELDS.match(l)]
        self.assertTrue(zoom)
        # Aim direction and copy untouched, the zoom direction turned by the
        # motions (at least the three the game kept), 0.8 degrees each.
        self.assertEqual(zoom[-1][:6], start[:6])
        turns = (aim_view(zoom[-1][6:])[0] - aim_view(start[6:])[0]) / -0.8
        self.assertGreater(turns, 2.9, zoom)
        self.assertAlmostEqual(turns, round(turns), delta=0.03, msg=zoom)
        post_f = run.wait(lambda l: l.startswith("Mouse: aim post F: "), EFFECT)
        self.assertRegex(post_f, r"^Mouse: aim post F: [1-9]\d* calls on the aim camera, 0 on "
                                    r"others$")
        self.assertFalse([l for l in run.lines if "registers changed" in l])

    @staticmethod
    def addresses(run):
        """The image base (from where the camera manager's site was found),
        the guest's camera update and camera block, and where the guest's
        calls of its camera functions return to."""
        guest = next(l for l in run.lines if l.startswith("mouse camera guest: manager site"))
        site, update, block, back = (int(v, 16) for v in re.findall(r"0x[0-9a-f]+", guest))
        offset = next(int(m.group(2), 16) for m in map(INSTALLED.match, run.lines)
                      if m and m.group(1) == BASE_TABLE[0])
        return site - offset, update, block, back

    def test_the_game_setting_the_fh1_follow_direction_is_counted_with_its_caller(self):
        # The follow camera turns, then the game sets the direction back on
        # the same camera: steady mode counts each set and where it came
        # from, the return address every thunk records.
        run = self.run_guest(self.mouse_on(ZARN_MOUSE_STEADY="1"), 120, "fh1cut")
        self.capture(run)
        base, _, _, back = self.addresses(run)
        summary = re.compile(r"^Mouse: follow camera last second: (\d+) game sets of the turned "
                             r"camera, \d+ cuts not judged, \d+ judged \(over 6 in a row\), 0 on "
                             r"another object; set from %#x x(\d+)$" % (back - base))
        line = self.nudge_until(run, lambda l: summary.match(l) is not None and
                                summary.match(l).group(1) != "0", EFFECT)
        sets, counted = summary.match(line).groups()
        self.assertEqual(sets, counted)
        self.assertFalse([l for l in run.lines if "registers changed" in l])

    def test_the_camera_manager_call_lists_the_cameras_update(self):
        run = self.run_guest(self.mouse_on(ZARN_MOUSE_FH1_CAMLIST="1"), 4, "manager")
        self.assertEqual(run.finish(RUN_END), 0, "\n".join(run.lines))
        self.assertIn("Mouse: listing the FH1 camera updates (ZARN_MOUSE_FH1_CAMLIST)", run.lines)
        base, update, block, _ = self.addresses(run)
        new = [l for l in run.lines if " new update " in l]
        self.assertEqual(len(new), 1, run.lines)
        self.assertRegex(new[0], r"^Mouse FH1 camlist: t=\d+\.\d{4} new update %#x \(vtable 0x"
                         r"[0-9a-f]+, camera 0x[0-9a-f]+\) block %#x: 1011121314151617 "
                         r"0000000000000000" % (update - base, block))
        counts = [l for l in run.lines if re.match(r"^Mouse FH1 camlist: t=\d+\.\d{4} %#x \d+$"
                                                   % (update - base), l)]
        self.assertTrue(counts, run.lines)
        self.assertFalse([l for l in run.lines if "registers changed" in l])


if __name__ == "__main__":
    unittest.main()
