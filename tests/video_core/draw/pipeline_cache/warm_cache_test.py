"""The first-frame guest through the real executable, several times over one
user directory: the first run writes the game's pipeline cache, the next
ones restore every pipeline from it (behind the loading screen and in the
background) and show the same frame; a cache of another device profile, or
a damaged record, is refused and the run still draws. With HEAVY_GUEST
(the same frame after 2000 blend variants off screen) the synchronous
warm-up lasts long enough for the loading screen to be seen showing its
progress."""
import glob
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "guests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "guests", "first_frame"))
from xvfb_server import start_xvfb  # noqa: E402
from first_frame_test import EXPECTED, Picture, wrong_pixels  # noqa: E402

ZARN = os.environ["ZARN"]
GUEST = os.environ["GUEST"]
SCREENSHOT = os.environ["SCREENSHOT"]
HEAVY_GUEST = os.environ.get("HEAVY_GUEST")
# Where the loading screenshots are kept, when set.
SHOTS_DIR = os.environ.get("LOADING_SHOTS_DIR")


def run_guest(user, extra, guest=GUEST, shots=None, first_shot=1.5):
    """One run until its frame is right and dumped: stdout, stderr, the raw
    dump (None when the frame never came right) and the exit code. Every
    screenshot taken is appended to shots when it is a list."""
    xvfb, display = start_xvfb()
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZARN_")}
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("SDL_VIDEODRIVER", None)
    env.update({"DISPLAY": display, "ZARN_READBACKS": "2", "ZARN_GPU_USER_DIR": user})
    env.update(extra)
    with tempfile.TemporaryDirectory() as cwd:
        picture = os.path.join(cwd, "shot.png")
        env["ZARN_DUMP_DIR"] = cwd
        env["ZARN_FRAME_DUMP_TRIGGER"] = os.path.join(cwd, "dump-next")
        raw = os.path.join(cwd, "display_000_1280x720.raw")
        dump, wrong = None, None
        out_file = open(os.path.join(cwd, "out.txt"), "w+")
        err_file = open(os.path.join(cwd, "err.txt"), "w+")
        try:
            proc = subprocess.Popen([ZARN, guest], cwd=cwd, env=env, text=True,
                                    stdout=out_file, stderr=err_file)
            time.sleep(first_shot)
            while proc.poll() is None:
                shot = subprocess.run([SCREENSHOT, picture], env=env, text=True,
                                      capture_output=True, timeout=20)
                if shot.returncode == 0:
                    with open(picture, "rb") as f:
                        png = f.read()
                    if shots is not None:
                        shots.append(png)
                    wrong = wrong_pixels(png)
                    if not wrong:
                        break
                time.sleep(0.3 if shots is None else 0.05)
            if wrong == {}:
                open(env["ZARN_FRAME_DUMP_TRIGGER"], "w").close()
                # The next frame shown writes it; a loaded machine may take
                # seconds, and a run that ended writes nothing more.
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
    return out, err, dump, proc.returncode


class WarmCache(unittest.TestCase):
    def assert_drew(self, run, reference=None):
        out, err, dump, code = run
        self.assertEqual(code, 0, err[-3000:])
        self.assertIsNotNone(dump, "the frame never came right: " + err[-3000:])
        for name, ((x, y), (r, g, b)) in EXPECTED.items():
            at = (y * 1280 + x) * 4
            self.assertEqual(dump[at:at + 4], bytes((b, g, r, 255)), name)
        if reference is not None:
            self.assertTrue(dump == reference, "the frame differs from the first run's")
        self.assertIn("first_frame: compute 256 of 256 right\n", out)

    def test_runs_restore_the_cache_the_first_wrote(self):
        with tempfile.TemporaryDirectory() as user:
            first = run_guest(user, {})
            self.assert_drew(first)
            games = glob.glob(os.path.join(user, "cache", "*"))
            self.assertEqual(len(games), 1, games)
            game = games[0]
            sizes = {os.path.basename(p): os.path.getsize(p)
                     for p in glob.glob(os.path.join(game, "*")) if os.path.isfile(p)}
            self.assertEqual(sizes.get("profile.bin"), 64, sizes)
            graphics = [n for n in sizes if re.fullmatch(r"g_0x[0-9a-f]{16}\.key", n)]
            compute = [n for n in sizes if re.fullmatch(r"c_0x[0-9a-f]{16}\.key", n)]
            metas = [n for n in sizes if re.fullmatch(r"0x[0-9a-f]{16}\.meta", n)]
            spvs = [n for n in sizes if n.endswith(".spv")]
            # A triangle and a quad, one kernel; three vertex and pixel
            # shaders at least, and the kernel's.
            self.assertEqual(len(graphics), 2, sizes)
            self.assertEqual(len(compute), 1, sizes)
            self.assertTrue(all(sizes[n] == 1600 for n in graphics), sizes)
            self.assertEqual(sizes[compute[0]], 16)
            self.assertGreaterEqual(len(metas), 4, sizes)
            self.assertEqual(len(spvs), len(metas), sizes)
            records = len(graphics) + len(compute)

            # Behind the loading screen: every pipeline restored, nothing
            # translated (shaders are compiled at once, so any would log).
            sync = run_guest(user, {"ZARN_BACKGROUND_WARMUP": "0", "ZARN_GPU_LOG": "info",
                                    "ZARN_FORCE_SYNC_SHADERS": "1"})
            self.assert_drew(sync, first[2])
            self.assertRegex(sync[0], r"Pipeline warm-up: %d of %d pipelines in [0-9.]+ s "
                             r"\(0 threads\)\n" % (records, records))
            self.assertIn("Preloaded %d pipelines" % records, sync[1])
            self.assertIn("Pipeline binary cache: 0 hits, 0 compiled, 0 rejected, 0 saved, "
                          "0 cache errors", sync[0])
            self.assertNotIn("Compiling", sync[0] + sync[1])

            parallel = run_guest(user, {"ZARN_BACKGROUND_WARMUP": "0",
                                        "ZARN_PARALLEL_WARMUP": "2"})
            self.assert_drew(parallel, first[2])
            self.assertRegex(parallel[0], r"Pipeline warm-up: %d of %d pipelines in [0-9.]+ s "
                             r"\([1-6] threads\)\n" % (records, records))

            # In the background, while the game runs.
            background = run_guest(user, {"ZARN_GPU_LOG": "info"})
            self.assert_drew(background, first[2])
            out = background[0]
            self.assertRegex(out, r"Pipeline warm-up: loading in the background \([1-6] threads\)")
            self.assertRegex(out, r"Pipeline warm-up: [0-9]+ of %d pipelines in [0-9.]+ s in the "
                             r"background \([1-6] threads\)\n" % records)
            for line in ("Warm-up profile: reader wall ", "Pipeline binary profile: keys ",
                         "Pipeline build time: "):
                self.assertIn(line, out)

            # A damaged record is stale, not fatal.
            with open(os.path.join(game, graphics[0]), "r+b") as f:
                f.truncate(100)
            damaged = run_guest(user, {"ZARN_BACKGROUND_WARMUP": "0"})
            self.assert_drew(damaged, first[2])
            self.assertRegex(damaged[0], r"Pipeline warm-up: %d of %d pipelines" %
                             (records - 1, records))
            self.assertIn("1 stale pipelines were found. Consider re-generating the cache",
                          damaged[1])

            # Shader binaries damaged on disk (cut short, bytes flipped after
            # the magic word) are stale in either warm-up: the run builds
            # the pipelines again and draws the same frame.
            for background in ("0", "1"):
                for n, path in enumerate(sorted(glob.glob(os.path.join(game, "*.spv")))):
                    with open(path, "r+b") as f:
                        body = bytearray(f.read())
                        if n % 2:
                            body = body[:len(body) // 8 * 4]
                        else:
                            for i in range(4, len(body), 7):
                                body[i] ^= 0xA5
                        f.seek(0)
                        f.truncate()
                        f.write(body)
                spoiled = run_guest(user, {"ZARN_BACKGROUND_WARMUP": background})
                self.assert_drew(spoiled, first[2])
                self.assertRegex(spoiled[0], r"Pipeline warm-up: 0 of [0-9]+ pipelines")

            # Another device's profile clears the records; the run rebuilds them.
            with open(os.path.join(game, "profile.bin"), "r+b") as f:
                first_byte = f.read(1)
                f.seek(0)
                f.write(bytes([first_byte[0] ^ 1]))
            foreign = run_guest(user, {})
            self.assert_drew(foreign, first[2])
            self.assertIn("Pipeline cache isn't compatible with current system: rebuilding it",
                          foreign[1])
            self.assertNotIn("Pipeline warm-up:", foreign[0])
            self.assertEqual(len(glob.glob(os.path.join(game, "g_*.key"))), len(graphics))


def is_loading_screen(png):
    """The loading frame is black around the overlay's centred window (the
    game's frame has its background colour there, a blank frame has no
    window)."""
    picture = Picture(png)
    if any(picture.pixel(x, y) != (0, 0, 0) for x, y in ((50, 50), (1200, 680))):
        return False
    return any(picture.pixel(x, y) != (0, 0, 0)
               for y in range(300, 420, 2) for x in range(380, 900, 2))


@unittest.skipUnless(HEAVY_GUEST, "needs HEAVY_GUEST")
class LoadingScreen(unittest.TestCase):
    def test_the_loading_screen_shows_the_progress_of_a_synchronous_warm_up(self):
        with tempfile.TemporaryDirectory() as user:
            first = run_guest(user, {"ZARN_FORCE_SYNC_SHADERS": "1"}, guest=HEAVY_GUEST)
            self.assertEqual(first[3], 0, first[1][-3000:])
            self.assertIsNotNone(first[2], "the frame never came right: " + first[1][-3000:])
            records = len(glob.glob(os.path.join(user, "cache", "*", "[gc]_0x*.key")))
            self.assertEqual(records, 2003)

            shots = []
            out, err, dump, code = run_guest(user, {"ZARN_BACKGROUND_WARMUP": "0"},
                                             guest=HEAVY_GUEST, shots=shots, first_shot=0.2)
            self.assertEqual(code, 0, err[-3000:])
            self.assertTrue(dump == first[2], "the frame differs from the first run's")
            self.assertRegex(out, r"Pipeline warm-up: %d of %d pipelines in [0-9.]+ s "
                             r"\(0 threads\)\n" % (records, records))
            loading = [png for png in shots if is_loading_screen(png)]
            if SHOTS_DIR:
                os.makedirs(SHOTS_DIR, exist_ok=True)
                for i, png in enumerate(loading):
                    with open(os.path.join(SHOTS_DIR, "loading_%02d.png" % i), "wb") as f:
                        f.write(png)
            # The progress text and bar move between two of them: the first
            # says "Preparing graphics...", the next ones "N / 2003 (P%)".
            pixels = {Picture(png).raw for png in loading}
            self.assertGreaterEqual(len(loading), 2, "%d screenshots" % len(shots))
            self.assertGreaterEqual(len(pixels), 2, "every loading screenshot is the same")


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=1).result
    sys.exit(1 if result.failures or result.errors else 0)
