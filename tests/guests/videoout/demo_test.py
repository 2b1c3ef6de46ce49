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

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from xvfb_server import start_xvfb  # noqa: E402

ZARN = os.environ["ZARN"]
GUEST = os.environ["GUEST"]
SCREENSHOT = os.environ["SCREENSHOT"]


class VideoOutDemo(unittest.TestCase):
    def test_demo_flips_prints_statistics_and_is_captured(self):
        xvfb, display = start_xvfb()
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZARN_")}
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("SDL_VIDEODRIVER", None)
        env["DISPLAY"] = display
        env["ZARN_FRAME_STATS"] = "1"
        with tempfile.TemporaryDirectory() as cwd:
            try:
                proc = subprocess.Popen([ZARN, GUEST], cwd=cwd, env=env, text=True,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                time.sleep(3)
                picture = os.path.join(cwd, "shot.png")
                shot = subprocess.run([SCREENSHOT, picture], env=env, text=True,
                                      capture_output=True, timeout=20)
                out, err = proc.communicate(timeout=30)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                xvfb.terminate()
                xvfb.wait()
            self.assertEqual(shot.returncode, 0, shot.stderr)
            self.assertEqual(shot.stdout, "Screenshot: 1280x720 saved to %s\n" % picture)
            with open(picture, "rb") as f:
                data = f.read()
        self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", data[16:24]), (1280, 720))
        self.assertEqual(proc.returncode, 0, err)
        self.assertIn("videoout demo: two patterned 1280x720 buffers, flipping at the vblank "
                      "rate\n", out)
        self.assertIn("VideoOut: 2 display buffers registered from index 0 (A8R8G8B8Srgb, "
                      "1280x720, tiling 1)\n", out)
        self.assertIn("videoout demo: 330 of 330 flips shown\n", out)
        stats = re.search(r"^Frame stats: (\d+\.\d) FPS, worst frame \d+\.\d ms \(vblank 60 Hz\);",
                          out, re.M)
        self.assertTrue(stats, out)
        self.assertGreater(float(stats.group(1)), 20.0)
        self.assertLess(float(stats.group(1)), 61.0)
        self.assertRegex(out, r"(?m)^Frame pacing: median \d+\.\d\d ms, stddev \d+\.\d\d ms, "
                              r"p99 \d+\.\d\d ms, \d+ frames over 1\.5x median$")


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=1).result
    sys.exit(1 if result.failures or result.errors else 0)
