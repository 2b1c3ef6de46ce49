"""The settings menu end to end: zarn runs a guest that flips a black
picture on an X server of the test's own, the test presses keys with XTest
and reads the screen with the screenshot tool and the settings file. One zarn
run per scenario, each from a fresh menu, since ImGui's keyboard focus
carries over within a run."""
import ctypes
import os
import queue
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "input"))
from pad_session import XTest, start_xvfb  # noqa: E402

ZARN = os.environ["ZARN"]
GUEST = os.environ["GUEST"]
SCREENSHOT = os.environ["SCREENSHOT"]
RECORDER = os.path.join(os.path.dirname(__file__), "record_args.py")


def param_sfo(**texts):
    """A param.sfo holding text entries."""
    keys = data = table = b""
    for key, value in texts.items():
        raw = value.encode() + b"\0"
        table += struct.pack("<HHIII", len(keys), 0x0204, len(raw), len(raw), len(data))
        keys += key.encode() + b"\0"
        data += raw
    key_table = 20 + len(table)
    header = struct.pack("<4sIIII", b"\0PSF", 0x101, key_table, key_table + len(keys), len(texts))
    return header + table + keys + data


def window_box(display):
    """Screen box (x0, y0, x1, y1) of the largest top-level window: zarn's,
    which the window thread fits inside the screen."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    ulong_p = ctypes.POINTER(ctypes.c_ulong)
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ulong_p, ulong_p,
                               ctypes.POINTER(ulong_p), ctypes.POINTER(ctypes.c_uint)]
    uint_p = ctypes.POINTER(ctypes.c_uint)
    int_p = ctypes.POINTER(ctypes.c_int)
    x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ulong_p, int_p, int_p, uint_p,
                                 uint_p, uint_p, uint_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    root = x11.XDefaultRootWindow(dpy)
    root_ret, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ulong_p(), ctypes.c_uint()
    x11.XQueryTree(dpy, root, ctypes.byref(root_ret), ctypes.byref(parent), ctypes.byref(children),
                   ctypes.byref(count))
    best = None
    for i in range(count.value):
        x, y = ctypes.c_int(), ctypes.c_int()
        w, h, border, depth = (ctypes.c_uint() for _ in range(4))
        x11.XGetGeometry(dpy, children[i], ctypes.byref(root_ret), ctypes.byref(x), ctypes.byref(y),
                         ctypes.byref(w), ctypes.byref(h), ctypes.byref(border),
                         ctypes.byref(depth))
        if best is None or w.value * h.value > (best[2] - best[0]) * (best[3] - best[1]):
            best = (x.value, y.value, x.value + w.value, y.value + h.value)
    if children:
        x11.XFree(children)
    x11.XCloseDisplay(dpy)
    return best


class Shot:
    """The screen as the screenshot tool saved it (RGBA rows, no filter)."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        self.width, self.height = struct.unpack(">II", data[16:24])
        at, idat = 8, b""
        while at < len(data):
            length, kind = struct.unpack(">I4s", data[at:at + 8])
            if kind == b"IDAT":
                idat += data[at + 8:at + 8 + length]
            at += 12 + length
        self.raw = zlib.decompress(idat)

    def lit(self, x, y):
        i = y * (self.width * 4 + 1) + 1 + x * 4
        return self.raw[i] > 8 or self.raw[i + 1] > 8 or self.raw[i + 2] > 8

    def bounds(self):
        """Right-open box of everything not black, or None."""
        xs, ys = [], []
        for y in range(self.height):
            row = [x for x in range(self.width) if self.lit(x, y)]
            if row:
                xs += [row[0], row[-1]]
                ys.append(y)
        if not ys:
            return None
        return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def _die_with_parent():
    # PR_SET_PDEATHSIG, SIGKILL: a run outlives no test killed by its time-out.
    ctypes.CDLL(None).prctl(1, 9)


class Run:
    """zarn running the flipping guest; stdout read line by line. The guest
    flips until the test ends the run (a menu key, or stop): a loaded
    machine's slow frames must not end it midway through the keys."""

    def __init__(self, env, cwd, seconds):
        self.proc = subprocess.Popen([ZARN, GUEST], env=dict(env, ZARN_GUEST_ARGS=str(seconds)),
                                     cwd=cwd, text=True, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=_die_with_parent)
        self.lines = []
        self._queue = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def wait_line(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while text not in self.lines:
            try:
                line = self._queue.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                raise AssertionError("no line %r in:\n%s\n%s" % (
                    text, "\n".join(self.lines), self.stderr() if self.proc.poll() is not None
                    else ""))
            self.lines.append(line)

    def stderr(self):
        return self.proc.stderr.read()

    def finish(self, timeout=120):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            while not self._queue.empty():
                line = self._queue.get()
                if line is not None:
                    self.lines.append(line)
            raise AssertionError("the run did not end:\n" + "\n".join(self.lines[-30:]))
        while True:
            line = self._queue.get(timeout=30)
            if line is None:
                break
            self.lines.append(line)
        return code

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


class MenuWindow(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.xvfb, self.display = start_xvfb("1280x720x24")
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith("ZARN_") or k == "ZARN_GPU_USER_DIR"}
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("SDL_VIDEODRIVER", None)
        self.env["DISPLAY"] = self.display
        self.settings = os.path.join(self.dir.name, "zarn.ini")
        self.env["ZARN_CONFIG"] = self.settings
        # The presenter claims (removes) the trigger file at each frame it
        # prepares: the test's frame clock.
        self.dumps = os.path.join(self.dir.name, "dumps")
        os.makedirs(self.dumps)
        self.trigger = os.path.join(self.dir.name, "dump-next")
        self.env["ZARN_DUMP_DIR"] = self.dumps
        self.env["ZARN_FRAME_DUMP_TRIGGER"] = self.trigger
        self.x = XTest(self.display)
        self.run_ = None

    def tearDown(self):
        if self.run_:
            self.run_.stop()
        self.x.close()
        self.xvfb.terminate()
        self.xvfb.wait()
        self.dir.cleanup()

    def start(self, seconds=3600, **env):
        self.run_ = Run(dict(self.env, **env), self.dir.name, seconds)
        self.run_.wait_line("menu guest: flipping")
        self.window = window_box(self.display)
        x0, y0, x1, y1 = self.window
        self.x.move((x0 + x1) // 2, (y0 + y1) // 2)
        self.frames(2)
        return self.run_

    def frames(self, count):
        """Waits until the presenter has prepared count more frames; False
        when the run ended first (a key that quits)."""
        for _ in range(count):
            open(self.trigger, "w").close()
            deadline = time.monotonic() + 60
            while os.path.exists(self.trigger):
                if self.run_.proc.poll() is not None:
                    return False
                self.assertLess(time.monotonic(), deadline, "no frame in a minute")
                time.sleep(0.01)
            # Only the clock matters, not the pictures.
            for name in os.listdir(self.dumps):
                try:
                    os.remove(os.path.join(self.dumps, name))
                except OSError:
                    pass
        return True

    def keys(self, *names):
        # Each press and release in frames of their own: two keys in one
        # overlay frame would be one navigation step.
        for name in names:
            self.x.key(name, True)
            self.frames(2)
            self.x.key(name, False)
            self.frames(2)

    def shot(self, lit=True):
        """The screen once it shows something (lit) or nothing: the frame
        after the last key is on the screen once the next one is prepared,
        and the read-out may need a few frames more."""
        path = os.path.join(self.dir.name, "shot.png")
        deadline = time.monotonic() + 60
        while True:
            self.frames(2)
            done = subprocess.run([SCREENSHOT, path], env=self.env, capture_output=True,
                                  text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            shot = Shot(path)
            if (shot.bounds() is not None) == lit or time.monotonic() > deadline:
                return shot

    def saved(self, **expect):
        """The settings file once it holds the expected values, or as it is
        after a minute: the menu writes it in the frame that handles the key,
        which a loaded machine may reach frames later."""
        deadline = time.monotonic() + 60
        while True:
            self.frames(1)
            values = {}
            if os.path.exists(self.settings):
                with open(self.settings) as f:
                    values = dict(line.split("=", 1) for line in f.read().splitlines()
                                  if "=" in line and not line.startswith("#"))
            if all(values.get(k) == str(v) for k, v in expect.items()) and values:
                return values
            if time.monotonic() > deadline:
                return values

    def write_settings(self, **values):
        with open(self.settings, "w") as f:
            f.writelines("%s=%s\n" % item for item in values.items())

    def test_menu_opens_centred_and_keeps_its_tab(self):
        self.start()
        self.keys("F1")
        shot = self.shot()
        # At most 720 lines the scale is 0.75: 760x680 scaled is 570x510,
        # centred on the window.
        wx0, wy0, wx1, wy1 = self.window
        self.assertLessEqual(wy1 - wy0, 720)
        cx, cy = (wx0 + wx1) // 2, (wy0 + wy1) // 2
        want = (cx - 285, cy - 255, cx + 285, cy + 255)
        for got, expected in zip(shot.bounds(), want):
            self.assertLessEqual(abs(got - expected), 1, (shot.bounds(), self.window))
        self.keys("Escape")
        # Nothing was touched, yet the tab is saved.
        self.assertEqual(self.saved(menu_tab=0).get("menu_tab"), "0")
        self.keys("F1", "q", "Escape")
        self.assertEqual(self.saved(menu_tab=3).get("menu_tab"), "3")
        # Reopened on the Overlay tab, E goes on to the first.
        self.keys("F1", "e", "Escape")
        self.assertEqual(self.saved(menu_tab=0).get("menu_tab"), "0")
        self.assertIsNone(self.shot(lit=False).bounds())

    def test_keyboard_turns_the_read_out_on_in_its_corner(self):
        self.start()
        # The Overlay tab; Down reaches the footer, Up its first row.
        self.keys("F1", "q", "Down", "Up", "space", "Escape")
        self.assertEqual(self.saved(show_fps=1).get("show_fps"), "1")
        x0, y0, x1, y1 = self.shot().bounds()
        # Top right, 12 * 0.75 pixels from the window's edges.
        wx0, wy0, wx1, wy1 = self.window
        self.assertEqual((x1, y0), (wx1 - 9, wy0 + 9))
        self.assertGreater(x0, (wx0 + wx1) // 2)
        self.assertLess(y1, (wy0 + wy1) // 2)

    def test_quit_saves_and_ends_the_run(self):
        run = self.start()
        self.keys("F1", "q", "Down", "space", "Right", "space")
        self.assertEqual(run.finish(), 0, run.lines)
        self.assertIn("Window closed (SDL quit event): exiting", run.lines)
        self.assertEqual(self.saved(menu_tab=3).get("menu_tab"), "3")

    def test_apply_and_restart_then_confirm(self):
        os.makedirs(os.path.join(self.dir.name, "sce_sys"))
        with open(os.path.join(self.dir.name, "sce_sys", "param.sfo"), "wb") as f:
            f.write(param_sfo(TITLE="Emberfall III", TITLE_ID="CUSA00001"))
        record = os.path.join(self.dir.name, "args.txt")
        self.write_settings(menu_tab=2, render_resolution="native")
        run = self.start(ZARN_RESTART_COMMAND="%s %s %s --again" % (sys.executable, RECORDER,
                                                                    record))
        # Render resolution: its list, 480p; then down to the button.
        self.keys("F1", "Down", "Up", "Up", "Up", "space", "Down", "space",
                  "Down", "Down", "Down", "Down", "space")
        self.assertEqual(run.finish(), 0, run.lines)
        self.assertIn("Runtime: restarting through run.py", run.lines)
        saved = self.saved(render_resolution="480p", restart_unconfirmed=1)
        self.assertEqual(saved["render_resolution"], "480p")
        self.assertEqual(saved["restart_unconfirmed"], "1")
        deadline = time.monotonic() + 60
        while not os.path.exists(record) and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(record) as f:
            self.assertEqual(f.read(), "--again\n")

        # The next run draws (the read-out is on, bottom left): after 600
        # frames the options count as confirmed.
        with open(self.settings) as f:
            text = f.read().replace("show_fps=0", "show_fps=1").replace("overlay_corner=1",
                                                                        "overlay_corner=2")
        with open(self.settings, "w") as f:
            f.write(text)
        run.stop()
        run = self.start()
        x0, y0, x1, y1 = self.shot().bounds()
        wx0, wy0, wx1, wy1 = self.window
        self.assertEqual((x0, y1), (wx0 + 9, wy1 - 9))
        self.assertLess(x1, (wx0 + wx1) // 2)
        run.wait_line("Settings: graphics options confirmed after restart", timeout=60)
        self.assertEqual(self.saved(restart_unconfirmed=0).get("restart_unconfirmed"), "0")


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(1 if result.failures or result.errors else 0)
