#!/usr/bin/env python3
"""The system-service guests through the real executable.

    services_test.py SCENARIO --zarn ZARN --guests DIR --work DIR

Each scenario makes its own application and user directories under
WORK/SCENARIO, runs one or more guests and checks their output (expected
files beside this script, compared as run_guest.py compares them) and the
host files they leave."""
import argparse
import ctypes
import os
import queue
import threading
import zlib
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import run_guest  # noqa: E402


def param_sfo(entries):
    """A param.sfo with text values (str) and integers (int)."""
    keys = b""
    data = b""
    index = b""
    for key, value in entries:
        if isinstance(value, int):
            raw, fmt, size = struct.pack("<I", value), 0x0404, 4
        else:
            raw = value.encode() + b"\0"
            fmt, size = 0x0204, len(raw)
        index += struct.pack("<HHIII", len(keys), fmt, len(raw), size, len(data))
        keys += key.encode() + b"\0"
        data += raw
    key_table = 20 + len(index)
    data_table = key_table + len(keys)
    return (b"\0PSF" + struct.pack("<IIII", 0x101, key_table, data_table, len(entries)) + index +
            keys + data)


class Run:
    def __init__(self, out, err, code):
        self.out, self.err, self.code = out, err, code


class Scenario:
    def __init__(self, opts, name):
        self.opts = opts
        self.root = os.path.join(opts.work, name)
        shutil.rmtree(self.root, ignore_errors=True)
        self.app0 = os.path.join(self.root, "app0")
        self.user = os.path.join(self.root, "profile")
        os.makedirs(os.path.join(self.app0, "sce_sys"))
        self.failures = []

    def write(self, rel, data):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run(self, guest, args=(), env=None, cpu_only=True, app0=True, timeout=60, user=None):
        command = [self.opts.zarn, os.path.join(self.opts.guests, guest + ".bin")]
        if cpu_only:
            command.append("--cpu-only")
        if app0:
            command += ["--app0", self.app0, "--user", user or self.user]
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("ZARN_")}
        # The expected outputs hold the end-of-run counters.
        full_env["ZARN_RUN_STATS"] = "1"
        full_env.update(env or {})
        if args:
            full_env["ZARN_GUEST_ARGS"] = " ".join(args)
        proc = subprocess.run(command, cwd=self.root, env=full_env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
        return Run(proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace"),
                   proc.returncode)

    def expect(self, run, stdout=None, stderr=None, code=0, what=""):
        ok = run.code == code
        if not ok:
            print(f"{what}: exit code {run.code}, expected {code}")
        if stdout and not run_guest.check_stream("stdout", os.path.join(HERE, stdout), run.out):
            ok = False
        if stderr and not run_guest.check_stream("stderr", os.path.join(HERE, stderr), run.err):
            ok = False
        if not ok:
            run_guest.show("stdout", run.out)
            run_guest.show("stderr", run.err)
            self.failures.append(what or stdout)

    def check(self, condition, message):
        if not condition:
            print("check failed: " + message)
            self.failures.append(message)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def savedata_runs(s):
    s.write("app0/sce_sys/param.sfo", param_sfo([("TITLE_ID", "CUSA00042")]))
    title = os.path.join(s.user, "savedata", "1", "CUSA00042")
    save, system = os.path.join(title, "SAVE0"), os.path.join(title, "SAVE0.sce_sys")
    before = int(time.time())
    s.expect(s.run("services_savedata_runs", ["1"]), "savedata_run1.stdout", what="run 1")
    after = int(time.time()) + 1
    s.check(read(os.path.join(save, "data.bin")) == b"save data bytes\n", "data.bin")
    param = read(os.path.join(system, "param.bin"))
    s.check(len(param) == 1328, "param.bin is 1328 bytes")
    text = lambda at, size: param[at:at + size].split(b"\0")[0]
    s.check(text(0, 128) == b"Title One", "title")
    s.check(text(128, 128) == b"Subtitle", "subtitle")
    s.check(text(256, 1024) == b"Detail of the first save", "detail")
    s.check(param[0:128].rstrip(b"\0") == b"Title One", "title padded with zeros")
    s.check(struct.unpack_from("<I", param, 1280)[0] == 0xC0FFEE, "user parameter")
    s.check(param[1284:1288] == bytes(4) and param[1296:] == bytes(32), "reserved bytes zero")
    written = struct.unpack_from("<q", param, 1288)[0]
    s.check(before <= written <= after, f"time {written} inside the run [{before}, {after}]")
    s.check(not os.path.exists(os.path.join(system, "param.bin.tmp")), "no temporary left")
    s.check(read(os.path.join(system, "icon0.png")) == b"\x89PNG\r\n\x1a\n", "icon0.png")
    memory = read(os.path.join(title + ".memory", "memory.dat"))
    s.check(memory == bytes((i * 7) & 0xFF for i in range(4000)), "memory.dat")
    s.expect(s.run("services_savedata_runs", ["2"]), "savedata_run2.stdout", what="run 2")
    s.expect(s.run("services_savedata_runs", ["3"]), "savedata_run3.stdout", what="run 3")
    s.check(not os.path.exists(save) and not os.path.exists(system), "both directories gone")
    s.check(os.path.isdir(title), "the title directory stays")


def savedata_table(s):
    # A TITLE_ID that is no directory name keeps the saves under UNKNOWN.
    s.write("app0/sce_sys/param.sfo", param_sfo([("TITLE_ID", "../x")]))
    s.expect(s.run("services_savedata_table"), "savedata_table.stdout", what="table")
    titles = sorted(os.listdir(os.path.join(s.user, "savedata", "1")))
    s.check(titles == ["OTHER1", "UNKNOWN", "UNKNOWN.memory"], f"title directories {titles}")
    s.check(sorted(os.listdir(s.user)) == ["data", "download0", "savedata", "temp0"],
            f"user directory {sorted(os.listdir(s.user))}")
    s.check(os.path.getsize(os.path.join(s.user, "savedata/1/UNKNOWN.memory/memory.dat")) == 4000,
            "memory file keeps 4000 bytes")
    # INSTALL_DIR_SAVEDATA wins over TITLE_ID.
    shutil.rmtree(s.user)
    s.write("app0/sce_sys/param.sfo",
            param_sfo([("TITLE_ID", "CUSA00001"), ("INSTALL_DIR_SAVEDATA", "SHARED01")]))
    s.run("services_savedata_runs", ["1"])
    s.check(os.path.isdir(os.path.join(s.user, "savedata/1/SHARED01/SAVE0")),
            "INSTALL_DIR_SAVEDATA names the title directory")
    # A user directory whose own mounts fit the mount table (510 characters
    # and less) but whose save's host path does not: each failed mount gives
    # its slot back.
    deep = s.root
    while len(deep) < 495 - 100:
        deep = os.path.join(deep, "d" * 99)
    deep = os.path.join(deep, "e" * (495 - len(deep) - 1))
    os.makedirs(deep)
    s.expect(s.run("services_savedata_runs", ["long"], user=deep), "savedata_long.stdout",
             what="mounts that fail")
    s.check(os.path.isdir(os.path.join(deep, "savedata/1/SHARED01/SAVE0")), "the save was made")


def clock(s):
    zones = [("UTC0", "utc"), ("XXX0:00:30", "west_30s"), ("XXX1", "west_1h"),
             ("XXX-5:30", "east_5h30")]
    for tz, name in zones:
        s.expect(s.run("services_clock", env={"TZ": tz}, app0=False), f"clock_{name}.stdout",
                 what=f"zone {tz}")
    language = s.run("services_clock", env={"TZ": "UTC0", "ZARN_LANGUAGE": "10"}, app0=False)
    s.check("parameter 1: 10\n" in language.out, "ZARN_LANGUAGE 10 is parameter 1")
    s.expect(s.run("services_clock", ["stop"], app0=False), stderr="clock_stop.stderr", code=21,
             what="parameter 6")


def tables(s):
    s.expect(s.run("services_tables", env={"ZARN_USER_NAME": "Roamer"}), "tables.stdout",
             "empty.txt", what="tables")
    s.expect(s.run("services_tables", ["playgo"]), "playgo_none.stdout", "empty.txt",
             what="no chunk file")
    s.write("app0/sce_sys/playgo-chunk.dat", b"plgo" + bytes(6) + struct.pack("<H", 3))
    s.expect(s.run("services_tables", ["playgo"]), "playgo_three.stdout", "empty.txt",
             what="three chunks")


def load_exec(s):
    shutil.copy(os.path.join(s.opts.guests, "services_loadexec_target.bin"),
                os.path.join(s.app0, "eboot2.bin"))
    os.makedirs(os.path.join(s.app0, "sub"))
    command = " ".join([sys.executable, os.path.join(HERE, "restart.py"), s.opts.zarn, s.app0,
                        s.user])
    env = {"ZARN_RESTART_COMMAND": command}
    s.expect(s.run("services_loadexec", env=env), "loadexec.stdout", "loadexec.stderr",
             what="two arguments")
    s.expect(s.run("services_loadexec", ["twenty"], env=env), "loadexec_twenty.stdout",
             what="twenty arguments")


def dialogs(s):
    s.expect(s.run("services_dialogs", ["messages"]), "dialogs_messages.stdout", "empty.txt",
             what="messages")
    emoji = "\U0001F600" * 3
    s.expect(s.run("services_dialogs", ["ime", "5"], env={"ZARN_IME_TEXT": emoji}),
             "dialogs_emoji.stdout", what="three emoji, maximum 5")
    s.expect(s.run("services_dialogs", ["ime", "16"], env={"ZARN_IME_TEXT": "abcdefghijklmnopqrst"}),
             "dialogs_twenty.stdout", what="twenty characters, maximum 16")
    # Invalid UTF-8 (bytes through the environment as they stand).
    bad = os.fsdecode(b"\xff\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82A")
    s.expect(s.run("services_dialogs", ["ime", "8"], env={"ZARN_IME_TEXT": bad}),
             "dialogs_utf8.stdout", what="invalid UTF-8")
    s.expect(s.run("services_dialogs", ["utf16"]), "dialogs_utf16.stdout", what="invalid UTF-16")
    s.expect(s.run("services_dialogs", ["bounds"], env={"ZARN_IME_TEXT": ""}),
             "dialogs_bounds.stdout", what="texts at a page end")


def png(width, height, rgb):
    raw = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                struct.pack(">I", zlib.crc32(kind + data)))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def read_png(path):
    """RGB rows of an 8-bit RGB or RGBA PNG (filters undone)."""
    data = read(path)
    width, height, depth, kind = struct.unpack(">IIBB", data[16:26])
    at, idat = 8, b""
    while at < len(data):
        size = struct.unpack(">I", data[at:at + 4])[0]
        if data[at + 4:at + 8] == b"IDAT":
            idat += data[at + 8:at + 8 + size]
        at += 12 + size
    bpp = 4 if kind == 6 else 3
    raw, stride, rows, prev = zlib.decompress(idat), width * bpp, [], bytearray(width * bpp)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 0xFF
            elif f == 2:
                line[i] = (line[i] + b) & 0xFF
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


def box(shot, rgb):
    width, height, bpp, rows = shot
    xs, ys = [], []
    target = bytes(rgb)
    for y, row in enumerate(rows):
        at = row.find(target)
        while at >= 0:
            if at % bpp == 0:
                xs.append(at // bpp)
                ys.append(y)
            at = row.find(target, at + 1)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


class Keyboard:
    """Key presses through the XTest extension of the test's X server."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("no X display " + display)

    def point(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x11.XFlush(self.dpy)

    def press(self, name):
        code = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(name.encode()))
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.x11.XFlush(self.dpy)
        time.sleep(0.05)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x11.XFlush(self.dpy)
        time.sleep(0.15)


def start_xvfb(size):
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", size,
                               "-nolisten", "tcp"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        server.kill()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number


def save_on_host(s, name, title, subtitle, rgb):
    system = os.path.join(s.user, "savedata", "1", "CUSA00042", name + ".sce_sys")
    os.makedirs(os.path.join(s.user, "savedata", "1", "CUSA00042", name))
    os.makedirs(system)
    record = bytearray(1328)
    record[0:len(title)] = title.encode()
    record[128:128 + len(subtitle)] = subtitle.encode()
    with open(os.path.join(system, "param.bin"), "wb") as f:
        f.write(record)
    with open(os.path.join(system, "icon0.png"), "wb") as f:
        f.write(png(32, 18, rgb))


def window(s):
    s.write("app0/sce_sys/param.sfo", param_sfo([("TITLE_ID", "CUSA00042")]))
    save_on_host(s, "SAVE1", "First", "Chapter one", (255, 0, 255))
    save_on_host(s, "SAVE2", "Second", "Chapter two", (0, 255, 255))
    xvfb, display = start_xvfb("1280x720x24")
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZARN_")}
    env.pop("WAYLAND_DISPLAY", None)
    env["DISPLAY"] = display
    env["ZARN_GPU_USER_DIR"] = os.path.join(s.root, "gpu-user")
    command = [s.opts.zarn, os.path.join(s.opts.guests, "services_window_dialogs.bin"),
               "--app0", s.app0, "--user", s.user]
    proc = subprocess.Popen(command, cwd=s.root, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = queue.Queue()
    out = []
    threading.Thread(target=lambda: [lines.put(l) for l in proc.stdout] + [lines.put(None)],
                     daemon=True).start()

    def wait_for(prefix, limit=30):
        deadline = time.time() + limit
        while time.time() < deadline:
            try:
                line = lines.get(timeout=0.5)
            except queue.Empty:
                continue
            if line is None:
                break
            out.append(line)
            if line.startswith(prefix):
                return line.rstrip("\n")
        s.check(False, f"no line beginning {prefix!r}")
        return ""

    try:
        keys = Keyboard(display)
        keys.point(640, 360)
        wait_for("Runtime: ImeDialog opened")
        time.sleep(0.5)
        for key in ("x", "space", "y", "z", "BackSpace", "Return"):
            keys.press(key)
        # Typed after the user name the entry starts with; z erased.
        s.check(wait_for("Runtime: ImeDialog ") == "Runtime: ImeDialog text: Roamerx y", "typed text")
        s.check(wait_for("ime units:") == "ime units: 0052 006f 0061 006d 0065 0072 0078 0020 0079 "
                "0000", "typed text as UTF-16")
        wait_for("Runtime: SaveDataDialog list (Load game): 2 entries shown")
        picture = os.path.join(s.root, "list.png")
        # The list reaches the screen some frames after it is shown: shoot
        # until it is there (a loaded machine draws late), a minute at most.
        deadline = time.monotonic() + 60
        while True:
            shot = subprocess.run([s.opts.screenshot, picture], env=env, capture_output=True,
                                  text=True, timeout=60)
            first = second = frame = None
            if shot.returncode == 0:
                image = read_png(picture)
                first, second = box(image, (255, 0, 255)), box(image, (0, 255, 255))
                frame = box(image, (255, 230, 140))
            if (first and second and frame) or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        s.check(shot.returncode == 0, "screenshot " + shot.stderr)
        if shot.returncode == 0:
            s.check(first and second and frame, f"pictures {first} {second}, frame {frame}")
            if first and second and frame:
                scale = first[3] / 128
                s.check(0.74 <= scale <= 1.01, f"UI scale {scale}")
                for b in (first, second):
                    s.check(abs(b[2] - 228 * scale) <= 2 and abs(b[3] - 128 * scale) <= 2,
                            f"picture {b} at 228 x 128 times {scale}")
                s.check(first[0] == second[0] and second[1] > first[1] + first[3], "one above the other")
                s.check(frame[0] < first[0] and frame[1] < first[1] and
                        frame[1] + frame[3] < second[1], f"frame {frame} around the first item")
                accent = box(image, (217, 184, 115))
                s.check(accent is not None and accent[1] < first[1], f"title {accent} above")
        keys.press("Down")
        keys.press("Return")
        s.check(wait_for("list result") == "list result 0: result 0 button 1 name 'SAVE2' title "
                "'Second' subtitle 'Chapter two'", "second save chosen")
        wait_for("Runtime: SaveDataDialog list (Load game): 2 entries shown")
        time.sleep(0.5)
        keys.press("Escape")
        s.check(wait_for("list result") == "list result 0: result 1 button 0 name '' title '' "
                "subtitle ''", "cancelled")
        wait_for("Runtime: SaveDataDialog list (Save game): 1 entries shown")
        time.sleep(0.5)
        keys.press("Return")
        s.check(wait_for("list result") == "list result 0: result 0 button 1 name '' title '' "
                "subtitle ''", "new save")
        wait_for("window dialogs: done")
        proc.wait(timeout=30)
        s.check(proc.returncode == 0, f"exit code {proc.returncode}")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        xvfb.terminate()
        xvfb.wait()
    if s.failures:
        print("".join(out))
        print(proc.stderr.read())


SCENARIOS = {
    "window": window,
    "dialogs": dialogs,
    "load_exec": load_exec,
    "tables": tables,
    "clock": clock,
    "savedata_runs": savedata_runs,
    "savedata_table": savedata_table,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("scenario", choices=sorted(SCENARIOS))
    ap.add_argument("--zarn", required=True)
    ap.add_argument("--guests", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--screenshot")
    opts = ap.parse_args()
    s = Scenario(opts, opts.scenario)
    SCENARIOS[opts.scenario](s)
    if s.failures:
        print(f"{opts.scenario}: {len(s.failures)} failed: {s.failures}")
        return 1
    print(f"{opts.scenario}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
