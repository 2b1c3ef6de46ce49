"""Helpers of the mouse camera tests: zarn running a camera guest with its
standard output read line by line, and an X server of the test's own with
relative mouse motion and buttons sent through XTest."""
import ctypes
import os
import queue
import sys
import subprocess
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "input"))
from pad_session import XTest, start_xvfb  # noqa: E402


class Run:
    """zarn running a guest; stdout read line by line."""

    def __init__(self, zarn, guest, env, guest_args):
        env = dict(env, ZARN_GUEST_ARGS=guest_args)
        self.proc = subprocess.Popen([zarn, guest], env=env, text=True,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.lines = []
        self.errors = []
        self.queue = queue.Queue()
        # Both pipes read, so that a full one never stops the process.
        self.pumps = [threading.Thread(target=f, daemon=True)
                      for f in (self._pump, self._pump_errors)]
        for pump in self.pumps:
            pump.start()

    def _pump(self):
        for line in self.proc.stdout:
            self.queue.put(line.rstrip("\n"))
        self.queue.put(None)

    def _pump_errors(self):
        for line in self.proc.stderr:
            self.errors.append(line.rstrip("\n"))

    def wait(self, predicate, timeout):
        """The first line (printed so far or later) that predicate accepts."""
        deadline = time.monotonic() + timeout
        i = 0
        while True:
            while i < len(self.lines):
                if predicate(self.lines[i]):
                    return self.lines[i]
                i += 1
            left = deadline - time.monotonic()
            try:
                line = self.queue.get(timeout=max(left, 0.01)) if left > 0 else None
            except queue.Empty:
                line = None
            if line is None:
                raise AssertionError("no such line in:\n" + "\n".join(self.lines[-60:]))
            self.lines.append(line)

    def settle(self, seconds):
        """Takes the lines printed within the next seconds."""
        try:
            self.wait(lambda _: False, seconds)
        except AssertionError:
            pass

    def finish(self, timeout=60):
        try:
            self.proc.wait(timeout=timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
        while True:
            line = self.queue.get(timeout=5)
            if line is None:
                break
            self.lines.append(line)
        return self.proc.returncode

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def close(self):
        self.stop()
        for pump in self.pumps:
            pump.join(timeout=5)
        for pipe in (self.proc.stdout, self.proc.stderr):
            try:
                pipe.close()
            except (OSError, ValueError):
                pass


class MouseTest(unittest.TestCase):
    """An X server per test, the environment without mouse settings, and
    the pointer's acceleration off so that a motion of n counts arrives as
    n counts."""

    def setUp(self):
        self.xvfb, display = start_xvfb()
        self.dir = tempfile.TemporaryDirectory()
        self.env = dict(os.environ, DISPLAY=display)
        for name in list(self.env):
            if name.startswith("ZARN_MOUSE") or name in ("WAYLAND_DISPLAY", "SDL_VIDEODRIVER"):
                self.env.pop(name)
        self.x = XTest(display)
        self.x.xtst.XTestFakeRelativeMotionEvent.argtypes = [
            ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.x.x11.XChangePointerControl.argtypes = [
            ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int]
        self.x.x11.XChangePointerControl(self.x.dpy, 1, 1, 1, 1, 0)
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.close()
        self.x.close()
        self.xvfb.terminate()
        self.xvfb.wait()
        self.dir.cleanup()

    def controls(self, text, name="input.ini"):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def start(self, zarn, guest, env, guest_args):
        run = Run(zarn, guest, env, guest_args)
        self.runs.append(run)
        return run

    def nudge(self, dx, dy):
        self.x.xtst.XTestFakeRelativeMotionEvent(self.x.dpy, dx, dy, 0)
        self.x.x11.XFlush(self.x.dpy)

    def capture(self, run):
        """Waits for the guest's loop, then puts the pointer over the window,
        which takes the keyboard and captures the mouse."""
        run.wait(lambda l: l == "mouse camera guest: ready", 60)
        self.x.move(640, 360)
        self.wait_captured(run)

    @staticmethod
    def wait_captured(run, seconds=60):
        """The window's line that it holds the pointer: motion sent from
        then on reaches the guest."""
        run.wait(lambda l: "Mouse look: the window holds the pointer" in l, seconds)

    @staticmethod
    def quiet(run, fields, seconds=60):
        """Waits until no line that the fields pattern matches comes for half a
        second: capturing the mouse may deliver a motion of its own."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            before = len(run.lines)
            run.settle(0.5)
            if not [l for l in run.lines[before:] if fields.match(l)]:
                return
        raise AssertionError("the camera does not settle:\n" + "\n".join(run.lines[-20:]))

    def nudge_until(self, run, predicate, seconds, dx=10, dy=0):
        """Sends motion every 20 ms until a line that predicate accepts."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.nudge(dx, dy)
            try:
                return run.wait(predicate, 0.02)
            except AssertionError:
                pass
        return run.wait(predicate, 1)
