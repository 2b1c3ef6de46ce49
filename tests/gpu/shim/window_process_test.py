"""The window in a whole run: it opens fitted to the screen, closing it ends
the process with exit 0, and without a display start-up stops with the
assertion STOP. The fit depends on the screen, so the test runs its own
1280x720 X server."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "guests"))
from xvfb_server import start_xvfb  # noqa: E402

ZARN = os.environ["ZARN"]
GUEST = os.environ["GUEST"]


class WindowProcess(unittest.TestCase):
    def setUp(self):
        self.cwd = tempfile.TemporaryDirectory()  # no settings file here
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith("ZARN_") or k == "ZARN_GPU_USER_DIR"}
        # Only our own server: no other display or video driver.
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("SDL_VIDEODRIVER", None)
        self.xvfb, self.env["DISPLAY"] = start_xvfb()

    def tearDown(self):
        self.xvfb.terminate()
        self.xvfb.wait()
        self.cwd.cleanup()

    def test_window_opens_fitted_and_closing_it_exits_0(self):
        proc = subprocess.Popen([ZARN, GUEST], cwd=self.cwd.name, env=self.env, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        lines = []
        try:
            for line in proc.stdout:
                lines.append(line)
                if line == "guest waiting\n":
                    break
            window = [l for l in lines if l.startswith("Window")]
            self.assertEqual(window, ["Window: 1920x1080 does not fit the screen, now 1208x680\n",
                                      "Window: Windowed\n"])
            self.assertIn("GPU: window and Vulkan presenter ready; SDK 0x04508101, "
                          "327 HLE symbols\n", lines)
            # SDL turns SIGTERM into a quit event, as a click on the close box.
            proc.send_signal(signal.SIGTERM)
            rest, err = proc.communicate(timeout=20)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 0, err)
        # Video out's thread may print its vblank line at any point before it.
        rest = rest.replace("VideoOut: vblank 60 Hz, frame limit 0 FPS\n", "", 1)
        self.assertTrue(rest.endswith("Window closed (SDL quit event): exiting\n"), rest)

    def test_without_a_display_start_up_says_so_and_exits_1(self):
        env = dict(self.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        r = subprocess.run([ZARN, GUEST], cwd=self.cwd.name, env=env, text=True,
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr, r"\AGPU: the window cannot open: .+\n"
                         r"ERROR: no display found: the window needs an X display \(DISPLAY\); "
                         r"--cpu-only runs without one\n\Z")
        self.assertNotIn("guest waiting", r.stdout)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=1).result
    sys.exit(1 if result.failures or result.errors else 0)
