"""More runs of the first-frame guest on its own X server, one check each
(the test's name is the first argument):
- a normal run prints a short start, the guest's lines and its exit, and no
  warning or error;
- the validation layer reports nothing over the whole run;
- every SPIR-V module the recompiler dumps passes spirv-val;
- with shaders compiled in the background, the raw dumps of two frames taken
  more than 60 flips apart are byte for byte alike and right at the pixels."""
import glob
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from first_frame_test import EXPECTED, GUEST, ZARN  # noqa: E402
from xvfb_server import start_xvfb  # noqa: E402

SPIRV_VAL = os.environ.get("SPIRV_VAL", "spirv-val")
RAW_SIZE = 1280 * 720 * 4


def run_guest(cwd, extra, while_running=None, timeout=240, plain=False):
    """Runs the guest in cwd with extra variables (plain: none of the
    checks' own either); while_running(proc, cwd) is called once it started.
    Returns the exit code, stdout and stderr."""
    xvfb, display = start_xvfb()
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZARN_")}
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("SDL_VIDEODRIVER", None)
    env["DISPLAY"] = display
    if not plain:
        env.update({"ZARN_READBACKS": "2", "ZARN_DUMP_DIR": cwd,
                    "ZARN_GPU_USER_DIR": os.path.join(cwd, "user")})
    env.update(extra)
    # Files, not pipes: a run that logs much must not block on a full pipe.
    with open(os.path.join(cwd, "out.txt"), "w+") as out, \
            open(os.path.join(cwd, "err.txt"), "w+") as err:
        proc = subprocess.Popen([ZARN, GUEST], cwd=cwd, env=env, text=True, stdout=out,
                                stderr=err)
        try:
            if while_running is not None:
                while_running(proc, cwd)
            proc.wait(timeout=timeout)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            xvfb.terminate()
            xvfb.wait()
        out.seek(0)
        err.seek(0)
        return proc.returncode, out.read(), err.read()


def wait_for_dump(path):
    for _ in range(200):
        if os.path.exists(path) and os.path.getsize(path) == RAW_SIZE:
            # The presenter writes the file whole; let the write settle.
            time.sleep(0.1)
            with open(path, "rb") as f:
                return f.read()
        time.sleep(0.05)
    return None


def wrong_bytes(raw):
    """The expected pixels a raw dump (B, G, R, A) does not hold."""
    wrong = []
    for name, ((x, y), (r, g, b)) in EXPECTED.items():
        at = (y * 1280 + x) * 4
        if raw[at:at + 4] != bytes((b, g, r, 255)):
            wrong.append(name)
    return wrong


class FirstFrameChecks(unittest.TestCase):
    def assert_guest_right(self, code, out, err):
        self.assertEqual(code, 0, err[-4000:])
        self.assertIn("first_frame: compute 256 of 256 right\n", out)
        self.assertIn("first_frame: 240 of 240 flips shown\n", out)

    def test_a_normal_run_is_quiet(self):
        # A first run, without any switch: no cache profile yet, no controls
        # file, no upscaler SDK. What a user needs fits a screen; the device's
        # missing formats and extensions are one line each.
        with tempfile.TemporaryDirectory() as cwd:
            code, out, err = run_guest(cwd, {}, plain=True)
        self.assertEqual(code, 0, err[-4000:])
        lines = (out + err).splitlines()
        self.assertEqual([l for l in lines if "<Warning>" in l or "<Error>" in l], [])
        self.assertLessEqual(len(lines), 40, "\n".join(lines))
        for line in ("GPU: using ", "Window: ", "first_frame: 240 of 240 flips shown",
                     "Runtime: guest requested exit(0)"):
            self.assertTrue(any(l.startswith(line) for l in lines), line)
        self.assertEqual([l for l in lines if l.startswith("Runtime: guest threads created")], [])
        self.assertIn("Upscaler: FSR 3.1 not built in: upscaling off", lines)
        self.assertRegex(out, r"\nGPU: \d+ guest formats lack some feature on this device "
                              r"\(ZARN_GPU_LOG=debug lists them\)\n")

    def test_validation_layer_is_silent(self):
        with tempfile.TemporaryDirectory() as cwd:
            code, out, err = run_guest(cwd, {"ZARN_VK_VALIDATION": "1", "ZARN_GPU_LOG": "info"})
        self.assert_guest_right(code, out, err)
        self.assertIn("Enabled instance layers: VK_LAYER_KHRONOS_validation", out + err)
        # Its warnings and errors both come through the messenger's callback.
        messages = [line for line in (out + err).splitlines() if "DebugUtilsCallback" in line]
        self.assertEqual(messages, [])

    def test_dumped_spirv_passes_spirv_val(self):
        with tempfile.TemporaryDirectory() as cwd:
            code, out, err = run_guest(cwd, {"ZARN_DUMP_SHADERS": "1",
                                             "ZARN_FORCE_SYNC_SHADERS": "1"})
            self.assert_guest_right(code, out, err)
            modules = sorted(glob.glob(os.path.join(cwd, "user", "shader", "dumps", "*.spv")))
            # A vertex, two pixel and a compute shader at least.
            self.assertGreaterEqual(len(modules), 4, modules)
            failures = {}
            for module in modules:
                checked = subprocess.run([SPIRV_VAL, "--target-env", "vulkan1.3", module],
                                         capture_output=True, text=True, timeout=60)
                if checked.returncode != 0:
                    failures[os.path.basename(module)] = checked.stdout + checked.stderr
        self.assertEqual(failures, {})

    def test_background_compilation_keeps_the_frame_over_60_flips(self):
        dumps = []

        def take_dumps(proc, cwd):
            trigger = os.path.join(cwd, "dump-next")
            index = 0

            def dump():
                nonlocal index
                open(trigger, "w").close()
                raw = wait_for_dump(os.path.join(cwd, f"display_{index:03}_1280x720.raw"))
                index += 1
                return raw

            # Frames may lack what still compiles; the first right one is
            # kept, and one more than 60 flips (a second) later.
            time.sleep(0.5)
            while proc.poll() is None:
                raw = dump()
                if raw is not None and not wrong_bytes(raw):
                    dumps.append(raw)
                    break
                time.sleep(0.2)
            time.sleep(1.2)
            if proc.poll() is None:
                dumps.append(dump())

        with tempfile.TemporaryDirectory() as cwd:
            env = {"ZARN_FRAME_DUMP_TRIGGER": os.path.join(cwd, "dump-next")}
            code, out, err = run_guest(cwd, env, take_dumps)
        self.assert_guest_right(code, out, err)
        self.assertEqual(len(dumps), 2, "the guest ended before both dumps")
        self.assertIsNotNone(dumps[1], "no second dump")
        self.assertEqual(wrong_bytes(dumps[1]), [])
        self.assertTrue(dumps[0] == dumps[1], "the frames differ")


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=1).result
    sys.exit(1 if result.failures or result.errors else 0)
