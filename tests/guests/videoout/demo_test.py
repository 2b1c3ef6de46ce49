"""The video-out demo as scripts/demo.sh runs it: on its own X server, with
the frame statistics on, a screenshot taken by the screenshot tool while it
flips. Checks the demo's lines, the statistics lines and the picture file."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from xvfb_server import start_xvfb  # noqa: E402

ZARN = os.environ["ZARN"]
GUEST = os.environ["GUEST"]
SCREENSHOT = os.environ["SCREENSHOT"]


def rows(png):
    """The screenshot's width and raw RGBA rows (no filter)."""
    width = struct.unpack(">I", png[16:20])[0]
    at, idat = 8, b""
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        if kind == b"IDAT":
            idat += png[at + 8:at + 8 + length]
        at += 12 + length
    return width, zlib.decompress(idat)


def pixel(png, x, y):
    width, raw = rows(png)
    at = y * (width * 4 + 1) + 1 + 4 * x
    return tuple(raw[at:at + 3])


def white_pixels(png, box):
    """Pixels of the screenshot inside box that are nearly white: text of the
    overlay, not the guest's pattern."""
    width, raw = rows(png)
    x0, y0, x1, y1 = box
    count = 0
    for y in range(y0, y1):
        row = y * (width * 4 + 1) + 1
        for x in range(x0, x1):
            r, g, b = raw[row + 4 * x:row + 4 * x + 3]
            count += r > 200 and g > 200 and b > 200
    return count


# The demo's two checker colours (A8R8G8B8, shown as sRGB as written).
ORANGE = (0xF0, 0x80, 0x20)
BLUE = (0x20, 0x50, 0xC0)


def near(a, b):
    return all(abs(p - q) <= 8 for p, q in zip(a, b))


class VideoOutDemo(unittest.TestCase):
    def test_demo_flips_prints_statistics_and_is_captured(self):
        xvfb, display = start_xvfb()
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZARN_")}
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("SDL_VIDEODRIVER", None)
        env["DISPLAY"] = display
        env["ZARN_FRAME_STATS"] = "1"
        with tempfile.TemporaryDirectory() as cwd:
            # The demo's settings: the performance read-out on.
            env["ZARN_CONFIG"] = os.path.join(cwd, "videoout-demo.ini")
            with open(env["ZARN_CONFIG"], "w") as f:
                f.write("show_fps=1\n")
            try:
                proc = subprocess.Popen([ZARN, GUEST], cwd=cwd, env=env, text=True,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                # A loaded machine may show the read-out late: shoot while
                # the demo still flips, until its text is there.
                picture = os.path.join(cwd, "shot.png")
                shot = None
                while proc.poll() is None:
                    shot = subprocess.run([SCREENSHOT, picture], env=env, text=True,
                                          capture_output=True, timeout=60)
                    if shot.returncode != 0 or proc.poll() is not None:
                        break
                    with open(picture, "rb") as f:
                        if white_pixels(f.read(), (1280 - 300, 0, 1280, 80)) > 20:
                            break
                    time.sleep(0.1)
                out, err = proc.communicate(timeout=300)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                xvfb.terminate()
                xvfb.wait()
            self.assertIsNotNone(shot, "the demo ended before any screenshot")
            self.assertEqual(shot.returncode, 0, shot.stderr)
            self.assertEqual(shot.stdout, "Screenshot: 1280x720 saved to %s\n" % picture)
            with open(picture, "rb") as f:
                data = f.read()
        self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", data[16:24]), (1280, 720))
        # The read-out's text in the top right corner, nowhere else.
        self.assertGreater(white_pixels(data, (1280 - 300, 0, 1280, 80)), 20)
        self.assertEqual(white_pixels(data, (0, 80, 1280, 720)), 0)
        # The guest's CPU-written pattern, not black: 80-pixel squares whose
        # colours swap every flip, so two neighbours differ.
        first, second = pixel(data, 40, 200), pixel(data, 120, 200)
        self.assertTrue(near(first, ORANGE) or near(first, BLUE), first)
        self.assertTrue(near(second, ORANGE) or near(second, BLUE), second)
        self.assertNotEqual(near(first, ORANGE), near(second, ORANGE), (first, second))
        self.assertEqual(proc.returncode, 0, err)
        self.assertIn("videoout demo: two patterned 1280x720 buffers, flipping at the vblank "
                      "rate\n", out)
        self.assertIn("VideoOut: 2 display buffers registered from index 0 (A8R8G8B8Srgb, "
                      "1280x720, tiling 1)\n", out)
        self.assertIn("videoout demo: 330 of 330 flips shown\n", out)
        stats = re.search(r"^Frame stats: (\d+\.\d) FPS, worst frame \d+\.\d ms \(vblank 60 Hz\);",
                          out, re.M)
        self.assertTrue(stats, out)
        # How fast is the benchmark's (bench_videoout); here only that the
        # figure is a rate the vblank allows.
        self.assertGreater(float(stats.group(1)), 0.0)
        self.assertLess(float(stats.group(1)), 61.0)
        self.assertRegex(out, r"(?m)^Frame pacing: median \d+\.\d\d ms, stddev \d+\.\d\d ms, "
                              r"p99 \d+\.\d\d ms, \d+ frames over 1\.5x median$")


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=1).result
    sys.exit(1 if result.failures or result.errors else 0)
