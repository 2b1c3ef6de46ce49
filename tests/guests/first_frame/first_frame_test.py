"""The first-frame guest on its own X server, under precise readbacks: the
screenshot shows the triangle, the four tinted quadrants of the quad and the
background at their pixels, the raw dump of the displayed image has their
exact bytes, the guest finds the kernel's 256 words right and exits 0.
FIRST_FRAME_MODE=sync compiles every shader before its draw; texture_helper
does too and binds textures on the texture-bind helper thread, which must
exist then and only then; otherwise shaders compile in the background and
later frames show what the first may have skipped. FIRST_FRAME_PIPE=0 records
on the command processor's thread instead of through the draw pipe.
FIRST_FRAME_MODE=srt_table runs the guest whose quad reads its resources
through a table in a GPU-only page: the walk of that table goes through the
page manager's walker hooks, whose trace names the table it loaded.
FIRST_FRAME_MODE=srt_walker_load runs it with an 8x8 target in the rest of
the table's page, read back to guest memory after each frame: the deferred
readback read-protects the page, and the walk's loads from the table, whose
bytes the GPU never wrote, fault there and are answered from the backing."""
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
MODE = os.environ.get("FIRST_FRAME_MODE", "background")
PIPE = os.environ.get("FIRST_FRAME_PIPE")

BACKGROUND = (0x20, 0x30, 0x40)
# Pixel: colour, R G B as the screenshot holds them.
EXPECTED = {
    "background top left": ((50, 50), BACKGROUND),
    "background by the triangle's long side": ((450, 600), BACKGROUND),
    "background above the quad": ((880, 100), BACKGROUND),
    "background bottom right": ((1200, 680), BACKGROUND),
    "triangle": ((240, 200), (255, 153, 51)),
    # Texels (200, 40, 40), (40, 200, 40), (40, 40, 200), (200, 200, 40)
    # times the tint (1, 0.5, 1).
    "quad top left": ((760, 270), (200, 20, 40)),
    "quad top right": ((1000, 270), (40, 100, 40)),
    "quad bottom left": ((760, 450), (40, 20, 200)),
    "quad bottom right": ((1000, 450), (200, 100, 40)),
}


class Picture:
    """An unfiltered RGBA PNG as the screenshot tool writes it."""

    def __init__(self, png):
        self.width, self.height = struct.unpack(">II", png[16:24])
        at, idat = 8, b""
        while at < len(png):
            length, kind = struct.unpack(">I4s", png[at:at + 8])
            if kind == b"IDAT":
                idat += png[at + 8:at + 8 + length]
            at += 12 + length
        self.raw = zlib.decompress(idat)

    def pixel(self, x, y):
        at = y * (self.width * 4 + 1) + 1 + 4 * x
        return tuple(self.raw[at:at + 3])

    def frame_box(self):
        """Where the window shows the frame: the window may be fitted into
        the screen smaller than the frame, with black around it."""
        row = [x for x in range(self.width) if self.pixel(x, self.height // 2) != (0, 0, 0)]
        column = [y for y in range(self.height) if self.pixel(self.width // 2, y) != (0, 0, 0)]
        if not row or not column:
            return None
        return row[0], column[0], row[-1] + 1, column[-1] + 1


def wrong_pixels(png):
    picture = Picture(png)
    box = picture.frame_box()
    if box is None:
        return {"frame": "all black"}
    left, top, right, bottom = box
    wrong = {}
    for name, ((x, y), colour) in EXPECTED.items():
        got = picture.pixel(left + x * (right - left) // 1280, top + y * (bottom - top) // 720)
        if any(abs(a - b) > 2 for a, b in zip(got, colour)):
            wrong[name] = (got, colour)
    return wrong


def thread_names(pid):
    names = set()
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names.add(f.read().strip())
    except OSError:
        pass
    return names


class FirstFrame(unittest.TestCase):
    def test_frame_pixels_compute_words_and_exit(self):
        xvfb, display = start_xvfb()
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZARN_")}
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("SDL_VIDEODRIVER", None)
        env["DISPLAY"] = display
        env["ZARN_READBACKS"] = "2"
        dump = None
        if MODE in ("sync", "texture_helper"):
            env["ZARN_FORCE_SYNC_SHADERS"] = "1"
        if PIPE is not None:
            env["ZARN_DRAW_PIPE"] = PIPE
        if MODE == "texture_helper":
            env["ZARN_TEXTURE_HELPER"] = "1"
        if MODE in ("srt_table", "srt_walker_load"):
            env["ZARN_SRT_TRACE"] = "1"
        if MODE == "srt_walker_load":
            env["ZARN_DEFERRED_READBACK"] = "1"
            env["ZARN_READBACK_LINEAR"] = "1"
            # Names any walker load read back instead of emulated.
            env["ZARN_FAULT_TRACE"] = "1"
        threads = set()
        with tempfile.TemporaryDirectory() as cwd:
            picture = os.path.join(cwd, "shot.png")
            # The trigger file asks the presenter for the raw display image
            # of the next frame.
            env["ZARN_DUMP_DIR"] = cwd
            env["ZARN_FRAME_DUMP_TRIGGER"] = os.path.join(cwd, "dump-next")
            raw = os.path.join(cwd, "display_000_1280x720.raw")
            data, wrong, shot = b"", None, None
            # Files, not pipes: a run that logs much must not block on a
            # pipe nobody reads while the screenshots are taken.
            out_file = open(os.path.join(cwd, "out.txt"), "w+")
            err_file = open(os.path.join(cwd, "err.txt"), "w+")
            try:
                proc = subprocess.Popen([ZARN, GUEST], cwd=cwd, env=env, text=True,
                                        stdout=out_file, stderr=err_file)
                # The guest flips for about four seconds; a loaded machine
                # may show its frames late, so shoot until they are right.
                time.sleep(1.5)
                while proc.poll() is None:
                    threads |= thread_names(proc.pid)
                    shot = subprocess.run([SCREENSHOT, picture], env=env, text=True,
                                          capture_output=True, timeout=20)
                    if shot.returncode == 0:
                        with open(picture, "rb") as f:
                            data = f.read()
                        wrong = wrong_pixels(data)
                        if not wrong:
                            break
                    time.sleep(0.3)
                if not wrong:
                    open(env["ZARN_FRAME_DUMP_TRIGGER"], "w").close()
                    # The next frame shown writes it; a loaded machine may
                    # take seconds, and a run that ended writes nothing more.
                    for _ in range(1200):
                        if proc.poll() is not None and not os.path.exists(raw):
                            break
                        if os.path.exists(raw) and os.path.getsize(raw) == 1280 * 720 * 4:
                            with open(raw, "rb") as f:
                                dump = f.read()
                            break
                        time.sleep(0.1)
                proc.wait(timeout=300)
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
        self.assertIsNotNone(shot, "the guest ended before any screenshot: " + err)
        self.assertEqual(shot.returncode, 0, shot.stderr)
        self.assertEqual(struct.unpack(">II", data[16:24]), (1280, 720))
        self.assertEqual(wrong, {})
        # The dump holds the display buffer's own bytes: B, G, R, A.
        self.assertIsNotNone(dump, "no frame dump")
        for name, ((x, y), (r, g, b)) in EXPECTED.items():
            at = (y * 1280 + x) * 4
            self.assertEqual(dump[at:at + 4], bytes((b, g, r, 255)), name)
        self.assertEqual(proc.returncode, 0, err)
        self.assertIn("first_frame: a triangle, a textured quad and a kernel, 240 frames\n", out)
        self.assertIn("first_frame: compute 256 of 256 right\n", out)
        self.assertIn("first_frame: 240 of 240 flips shown\n", out)
        self.assertEqual("zarn:TexBind" in threads, MODE == "texture_helper", threads)
        if MODE in ("srt_table", "srt_walker_load"):
            # The user data's pointer to the table at the data mapping's
            # offset 0x3F000, loaded through the page manager's hook.
            self.assertRegex(out, r"srt ptr: host_base=0x[0-9a-f]+ guest_base=0 off=0 -> "
                             r"value=0x[0-9a-f]*3f000 table=")
        if MODE == "srt_walker_load":
            self.assertIn("deferred image readback enabled", out)
            # Loads of the table's T#, S# and V# words at 0x3F000 to 0x3F03F,
            # eight or four words at a time where the host has AVX2.
            self.assertRegex(out, r"srt walker load emulated: addr=0x[0-9a-f]*3f0[0-3][0-9a-f] "
                             r"size=(4|8|16|32)\n")
            self.assertNotIn("srt walker load read back", out)
            self.assertIn("first_frame: the shared page's target holds ffff9933\n", out)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=1).result
    sys.exit(1 if result.failures or result.errors else 0)
