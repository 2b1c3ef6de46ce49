"""Helpers of the input tests: an X server of the test's own, keys and mouse
buttons sent to it through XTest (ctypes over libX11 and libXtst), and a
running pad_watch guest whose state lines are read as they come."""
import ctypes
import os
import queue
import re
import subprocess
import threading
import time

STATE = re.compile(r"(\d+) ms: buttons 0x([0-9a-f]{8}) sticks (\d+) (\d+) (\d+) (\d+) "
                   r"triggers (\d+) (\d+) touches (\d+)((?: \(\d+,\d+\))*)$")

CROSS, CIRCLE, OPTIONS, L2, LEFT, TOUCHPAD = 0x4000, 0x2000, 0x8, 0x100, 0x80, 0x100000


class State:
    """One printed pad state."""

    def __init__(self, match):
        g = match.groups()
        self.ms = int(g[0])
        self.buttons = int(g[1], 16)
        self.lx, self.ly, self.rx, self.ry, self.l2, self.r2 = (int(v) for v in g[2:8])
        self.touches = [tuple(int(n) for n in t.split(","))
                        for t in re.findall(r"\((\d+,\d+)\)", g[9])]

    def key(self):
        """What a recording keeps of a state."""
        return (self.buttons, self.lx, self.ly, self.rx, self.ry, self.l2, self.r2)

    def __repr__(self):
        return "State(%d ms, 0x%x, %s, %s)" % (self.ms, self.buttons, self.key()[1:],
                                               self.touches)


def start_xvfb(size="1280x720x24"):
    """An X server on a free display; returns the process and its name."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", size,
                               "-nolisten", "tcp"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        server.kill()
        server.wait()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number


class _XImage(ctypes.Structure):
    """The leading fields of Xlib's XImage."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class XTest:
    """Real X input events: SDL's keyboard state follows only these."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)

    def shot(self):
        """The whole screen as rows of (r, g, b) tuples."""
        x11 = self.x11
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.POINTER(_XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        width, height = 1280, 720
        image = x11.XGetImage(self.dpy, x11.XDefaultRootWindow(self.dpy), 0, 0, width, height,
                              ctypes.c_ulong(-1).value, 2)  # AllPlanes, ZPixmap
        if not image:
            raise RuntimeError("no screen image")
        im = image.contents
        if im.bits_per_pixel != 32:
            raise RuntimeError("screen has %d bits per pixel" % im.bits_per_pixel)
        data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        stride = im.bytes_per_line
        x11.XFree(im.data)
        x11.XFree(image)
        # Xvfb's 24-bit visual: blue, green, red, unused.
        return [[(row[i + 2], row[i + 1], row[i]) for i in range(0, width * 4, 4)]
                for row in (data[y * stride:y * stride + width * 4] for y in range(height))]

    def keycode(self, keysym):
        code = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(keysym.encode()))
        if not code:
            raise ValueError("no key for " + keysym)
        return code

    def sync(self):
        """Returns once the server has handled every event sent: the
        window's client has them queued, whatever the machine's load."""
        self.x11.XSync(self.dpy, 0)

    def key(self, keysym, down):
        self.xtst.XTestFakeKeyEvent(self.dpy, self.keycode(keysym), 1 if down else 0, 0)
        self.sync()

    def tap(self, keysym, hold=0.1):
        self.key(keysym, True)
        time.sleep(hold)
        self.key(keysym, False)

    def button(self, number, down):
        self.xtst.XTestFakeButtonEvent(self.dpy, number, 1 if down else 0, 0)
        self.sync()

    def move(self, x, y):
        """The pointer to (x, y) of screen 0: without a window manager the
        keyboard goes to the window under the pointer."""
        self.xtst.XTestFakeMotionEvent(self.dpy, 0, x, y, 0)
        self.sync()


class PadWatch:
    """zarn running the pad_watch guest; stdout read line by line."""

    def __init__(self, zarn, guest, env, cpu_only, seconds=300, cwd=None):
        args = [zarn, guest] + (["--cpu-only"] if cpu_only else [])
        env = dict(env, ZARN_GUEST_ARGS=str(seconds))
        self.proc = subprocess.Popen(args, env=env, cwd=cwd, text=True, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = []
        self.states = []
        self._queue = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def _next(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        try:
            line = self._queue.get(timeout=left)
        except queue.Empty:
            return False
        if line is None:
            raise AssertionError("zarn ended: %s\n%s" % ("\n".join(self.lines[-20:]),
                                                        self.proc.stderr.read()))
        self.lines.append(line)
        m = STATE.match(line)
        if m:
            self.states.append(State(m))
        return True

    def wait_line(self, text, timeout=120):
        """Waits until a line equal to text was printed (or already was);
        the time-outs are generous, for a loaded machine, and only catch
        what never comes."""
        deadline = time.monotonic() + timeout
        while text not in self.lines:
            if not self._next(deadline):
                raise AssertionError("no line %r in:\n%s" % (text, "\n".join(self.lines)))

    def wait_state(self, predicate, timeout=120, since=0):
        """The first state from index since on that satisfies predicate."""
        deadline = time.monotonic() + timeout
        i = since
        while True:
            while i < len(self.states):
                if predicate(self.states[i]):
                    return self.states[i]
                i += 1
            if not self._next(deadline):
                raise AssertionError("no such state in %s" % self.states[since:])

    def settle(self, seconds=0.15):
        """Takes the lines printed within the next seconds."""
        deadline = time.monotonic() + seconds
        while self._next(deadline):
            pass

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
