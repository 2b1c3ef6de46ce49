"""The many-draw guest on its own X server: 2000 draws a frame, each cell of
a 50 by 40 grid coloured by a constant buffer the CPU rewrites every frame.
Once the colours hold still, the screenshot shows each sampled cell's colour
and the background beside it, and the raw dump of the displayed image has
their exact bytes. MANY_DRAWS_MODE=pipe runs with the draw pipe, some
packets carrying the register file for stage B to check its copy (no
difference may be printed); nopipe runs without it, then with it again, and
the two raw dumps must be the same bytes, and leaves the dump without the pipe
at MANY_DRAWS_REFERENCE for the variants. MANY_DRAWS_MODE=variant runs with
the pipe and the switches of MANY_DRAWS_ENV ("NAME=value,..."), requires the
lines of MANY_DRAWS_EXPECT ("|" between them) on standard output, none of
MANY_DRAWS_REFUSE, and the reference dump's bytes. The guest keeps showing
its last frame until the test, done with it, creates "release" in /app0."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "first_frame"))
from xvfb_server import start_xvfb  # noqa: E402
from first_frame_test import Picture  # noqa: E402

ZARN = os.environ["ZARN"]
GUEST = os.environ["GUEST"]
SCREENSHOT = os.environ["SCREENSHOT"]
MODE = os.environ.get("MANY_DRAWS_MODE", "pipe")
REFERENCE = os.environ.get("MANY_DRAWS_REFERENCE", "")


def split(name, separator):
    return [item for item in os.environ.get(name, "").split(separator) if item]


SWITCHES = dict(item.split("=", 1) for item in split("MANY_DRAWS_ENV", ","))
EXPECTED = split("MANY_DRAWS_EXPECT", "|")
# Lines a run with the pipe must never print (beside "Draw pipe:", a register
# copy that stage B found different): a ring binding that differs from guest
# memory, a switch that was refused.
REFUSED = ["Ring prep verify:", "ignored\n"]

W, H, COLUMNS, ROWS, STEADY, FRAMES = 1280, 720, 50, 40, 20, 60
BACKGROUND = (0x10, 0x20, 0x30)


def channel(i, f, c):
    return (i * (7 + 6 * c) + min(f, STEADY) * (3 + c) + 40 * c) & 0xFF


def samples():
    """(name, x, y, R G B) at every 37th cell: a point above its diagonal,
    in its colour, and one below, in the background."""
    points = []
    for i in range(0, COLUMNS * ROWS, 37):
        x0, y0 = (i % COLUMNS) * W / COLUMNS, (i // COLUMNS) * H / ROWS
        colour = tuple(channel(i, STEADY, c) for c in range(3))
        points.append((f"cell {i}", int(x0 + 0.75 * W / COLUMNS), int(y0 + 0.25 * H / ROWS),
                       colour))
        points.append((f"below cell {i}", int(x0 + 0.2 * W / COLUMNS),
                       int(y0 + 0.8 * H / ROWS), BACKGROUND))
    return points


SAMPLES = samples()


def wrong_pixels(png):
    picture = Picture(png)
    box = picture.frame_box()
    if box is None:
        return {"frame": "all black"}
    left, top, right, bottom = box
    wrong = {}
    for name, x, y, colour in SAMPLES:
        got = picture.pixel(left + x * (right - left) // W, top + y * (bottom - top) // H)
        if any(abs(a - b) > 2 for a, b in zip(got, colour)):
            wrong[name] = (got, colour)
    return wrong


def run(pipe, switches=None):
    """One run; returns (wrong pixels, the raw dump, return code, out, err)."""
    xvfb, display = start_xvfb()
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZARN_")}
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("SDL_VIDEODRIVER", None)
    env["DISPLAY"] = display
    env["ZARN_READBACKS"] = "2"
    env["ZARN_FORCE_SYNC_SHADERS"] = "1"
    env["ZARN_DRAW_PIPE"] = "1" if pipe else "0"
    if pipe:
        env["ZARN_PIPE_VERIFY"] = "97"
    env.update(switches or {})
    dump, wrong = None, {"screenshot": "none taken"}
    with tempfile.TemporaryDirectory() as cwd:
        picture = os.path.join(cwd, "shot.png")
        env["ZARN_DUMP_DIR"] = cwd
        env["ZARN_FRAME_DUMP_TRIGGER"] = os.path.join(cwd, "dump-next")
        raw = os.path.join(cwd, "display_000_1280x720.raw")
        out_file = open(os.path.join(cwd, "out.txt"), "w+")
        err_file = open(os.path.join(cwd, "err.txt"), "w+")
        try:
            # The guest holds its last frame until "release" appears in /app0.
            proc = subprocess.Popen([ZARN, GUEST, "--app0", cwd], cwd=cwd, env=env, text=True,
                                    stdout=out_file, stderr=err_file)
            time.sleep(1.5)
            while proc.poll() is None:
                shot = subprocess.run([SCREENSHOT, picture], env=env, text=True,
                                      capture_output=True, timeout=20)
                if shot.returncode == 0:
                    with open(picture, "rb") as f:
                        wrong = wrong_pixels(f.read())
                    if not wrong:
                        break
                time.sleep(0.3)
            if not wrong:
                open(env["ZARN_FRAME_DUMP_TRIGGER"], "w").close()
                for _ in range(100):
                    if os.path.exists(raw) and os.path.getsize(raw) == W * H * 4:
                        with open(raw, "rb") as f:
                            dump = f.read()
                        break
                    time.sleep(0.1)
            open(os.path.join(cwd, "release"), "w").close()
            proc.wait(timeout=240)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            xvfb.terminate()
            xvfb.wait()
            out_file.seek(0)
            err_file.seek(0)
            out, err = out_file.read(), err_file.read()
            out_file.close()
            err_file.close()
    return wrong, dump, proc.returncode, out, err


class ManyDraws(unittest.TestCase):
    def check_run(self, pipe, switches=None):
        wrong, dump, code, out, err = run(pipe, switches)
        self.assertEqual(wrong, {}, err[-2000:])
        self.assertIsNotNone(dump, "no frame dump")
        # The dump holds the display buffer's own bytes: B, G, R, A.
        for name, x, y, (r, g, b) in SAMPLES:
            at = (y * W + x) * 4
            self.assertEqual(dump[at:at + 4], bytes((b, g, r, 255)), name)
        self.assertEqual(code, 0, err[-2000:])
        self.assertIn(f"many_draws: {COLUMNS * ROWS} draws a frame, {FRAMES} frames\n", out)
        self.assertIn(f"many_draws: {FRAMES} of {FRAMES} flips shown\n", out)
        self.assertNotIn("Draw pipe:", out)
        if pipe:
            for line in REFUSED:
                self.assertNotIn(line, out)
        for line in EXPECTED:
            self.assertIn(line, out)
        return dump

    def test_cells_show_their_constants(self):
        if MODE == "pipe":
            self.check_run(True)
            return
        if MODE == "variant":
            with open(REFERENCE, "rb") as f:
                without = f.read()
            with_switches = self.check_run(True, SWITCHES)
            self.assertTrue(without == with_switches,
                            f"the raw dump with {SWITCHES} differs from the one without the pipe")
            return
        if REFERENCE and os.path.exists(REFERENCE):
            os.remove(REFERENCE)
        without = self.check_run(False)
        with_pipe = self.check_run(True)
        self.assertTrue(without == with_pipe, "the raw dumps differ with and without the pipe")
        if REFERENCE:
            with open(REFERENCE, "wb") as f:
                f.write(without)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=1).result
    sys.exit(1 if result.failures or result.errors else 0)
