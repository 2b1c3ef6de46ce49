#!/usr/bin/env python3
"""The system-service guests through the real executable.

    services_test.py SCENARIO --zarn ZARN --guests DIR --work DIR

Each scenario makes its own application and user directories under
WORK/SCENARIO, runs one or more guests and checks their output (expected
files beside this script, compared as run_guest.py compares them) and the
host files they leave."""
import argparse
import os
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

    def run(self, guest, args=(), env=None, cpu_only=True, app0=True, timeout=60):
        command = [self.opts.zarn, os.path.join(self.opts.guests, guest + ".bin")]
        if cpu_only:
            command.append("--cpu-only")
        if app0:
            command += ["--app0", self.app0, "--user", self.user]
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("ZARN_")}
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


SCENARIOS = {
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
