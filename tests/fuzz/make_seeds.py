#!/usr/bin/env python3
"""Writes the seed corpora of tests/fuzz/corpus/ with the project's own
writers: the test suites' file builders, tools/mkboot, llvm-mc, ffmpeg, and
the writers the targets reach (ZARN_FUZZ_SEED, ZARN_FUZZ_SAVED) when run
once from build-fuzz/. Files already there are replaced, others (findings
kept as regression inputs) left alone.

    make_seeds.py [TARGET...]"""
import glob
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "guests", "services"))
sys.path.insert(0, os.path.join(ROOT, "tests", "guests"))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def sfo():
    from services_test import param_sfo
    write("sfo", "title.sfo", param_sfo([("TITLE", "Test"), ("TITLE_ID", "CUSA01234")]))
    write("sfo", "savedata.sfo", param_sfo([("INSTALL_DIR_SAVEDATA", "CUSA00001"),
                                            ("TITLE_ID", "CUSA01234"), ("ATTRIBUTE", 5),
                                            ("APP_VER", "01.00")]))


def patch_file():
    import struct
    sys.path.insert(0, os.path.join(ROOT, "tests", "guests", "hooks"))
    from patch_file_test import patch
    base = 0x400000
    write("patch_file", "empty", patch([]))
    write("patch_file", "bytes", patch([(16, b"\x90" * 8), (2 * 4096 + 100, b"abc")]))
    # A pointer over a relative slot, rebased to the image.
    write("patch_file", "pointer", patch([(64, struct.pack("<Q", base + 32))], base=base))
    write("patch_file", "slots", patch([(56, b"\0" * 8 + struct.pack("<Q", base) + b"\0" * 8),
                                        (2 * 4096, b"\1" * 32)], base=base))


def run(*args, **env):
    subprocess.run(args, check=True, env={**os.environ, **env}, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def boot_file():
    folder = os.path.join(HERE, "corpus", "boot_file")
    flags = ["-nostdlib", "-ffreestanding", "-fPIC", "-fno-stack-protector",
             "-fcf-protection=none", "-O1"]
    guest = ("extern int puts(const char*);\n"
             "struct { unsigned size, magic; char rest[56]; } sceProcessParam = {64, 0x4508101, {0}};\n"
             "int tvar;\nvoid _start(void) { puts(\"x\"); tvar++; for (;;) {} }\n")
    module = "int module_start(void) { return 0; }\nint puts(const char* s) { (void)s; return 0; }\n"
    with tempfile.TemporaryDirectory() as tmp:
        for name, text in (("g", guest), ("m", module)):
            with open(f"{tmp}/{name}.c", "w") as f:
                f.write(text)
            run("gcc", *flags, "-c", f"{tmp}/{name}.c", "-o", f"{tmp}/{name}.o")
            run("gcc", "-nostdlib", "-shared", "-Wl,-z,noseparate-code", "-o",
                f"{tmp}/{name}.so", f"{tmp}/{name}.o")
        mkboot = os.path.join(ROOT, "tools", "mkboot")
        for v in range(1, 6):
            modules = ["--module", f"{tmp}/m.so"] if v >= 3 else []
            run(sys.executable, mkboot, "--version", str(v), *modules, "--lib", "puts=libc",
                "-o", f"{folder}/boot{v}.bin", f"{tmp}/g.so")
    write("boot_file", "content.bin", b"ZNCONT01" + bytes(range(1, 21)))


def gcn():
    folder = os.path.join(HERE, "corpus", "gcn")
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for source in glob.glob(os.path.join(ROOT, "tests", "shader_recompiler", "gcn", "*.s")):
            name = os.path.basename(source)[:-2]
            with open(source) as f:
                found = re.search(r"^// llvm-mc -mcpu=([a-z0-9]+)", f.read(), re.M)
            cpu = found.group(1) if found else "bonaire"
            run("llvm-mc-14", "-arch=amdgcn", f"-mcpu={cpu}", "-filetype=obj", source, "-o",
                f"{tmp}/{name}.o")
            run("llvm-objcopy-14", "-O", "binary", "-j", ".text", f"{tmp}/{name}.o",
                f"{folder}/{name}.bin")


def movie_probe():
    folder = os.path.join(HERE, "corpus", "movie_probe")
    os.makedirs(folder, exist_ok=True)
    src = ["-f", "lavfi", "-i", "testsrc2=size=32x32:rate=10:duration=0.3"]
    tone = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.3"]
    h264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p"]
    for args, name in ((src + tone + h264 + ["-c:a", "aac", "-ac", "1"], "h264-aac.mp4"),
                       (tone + ["-c:a", "libmp3lame"], "tone.mp3"),
                       (src + h264, "video.mp4")):
        run("ffmpeg", "-nostdin", "-y", "-loglevel", "error", *args, "-threads", "2",
            f"{folder}/{name}")


def written_by_target(target, variable, name=None):
    def make():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        exe = os.path.join(ROOT, "build-fuzz", "tests", "fuzz", f"fuzz_{target}")
        with tempfile.NamedTemporaryFile() as empty:
            out = os.path.join(folder, name) if name else folder
            run(exe, "-runs=1", empty.name, LLVM_PROFILE_FILE="/dev/null", **{variable: out})
    return make


SEEDS = {"sfo": sfo, "patch_file": patch_file, "boot_file": boot_file, "gcn": gcn,
         "movie_probe": movie_probe,
         "settings": written_by_target("settings", "ZARN_FUZZ_SAVED", "saved.ini"),
         "cache_store": written_by_target("cache_store", "ZARN_FUZZ_SEED", "record.meta"),
         "pm4": written_by_target("pm4", "ZARN_FUZZ_SEED"),
         "descriptors": written_by_target("descriptors", "ZARN_FUZZ_SEED")}
# The controls, key-icon and settings "demo.ini" seeds are small hand-written
# files in the writers' own formats.

if __name__ == "__main__":
    for name in sys.argv[1:] or SEEDS:
        SEEDS[name]()
