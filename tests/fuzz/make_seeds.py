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
    for name, code in assembled_shaders():
        write("gcn", f"{name}.bin", code)


def assembled_shaders():
    """(name, words) of every shader the recompiler's tests assemble."""
    import struct
    shaders = []
    with tempfile.TemporaryDirectory() as tmp:
        for source in sorted(glob.glob(os.path.join(ROOT, "tests", "shader_recompiler", "gcn",
                                                    "*.s"))):
            name = os.path.basename(source)[:-2]
            with open(source) as f:
                found = re.search(r"^// llvm-mc -mcpu=([a-z0-9]+)", f.read(), re.M)
            cpu = found.group(1) if found else "bonaire"
            run("llvm-mc-14", "-arch=amdgcn", f"-mcpu={cpu}", "-filetype=obj", source, "-o",
                f"{tmp}/{name}.o")
            run("llvm-objcopy-14", "-O", "binary", "-j", ".text", f"{tmp}/{name}.o",
                f"{tmp}/{name}.bin")
            with open(f"{tmp}/{name}.bin", "rb") as f:
                shaders.append((name, f.read()))
    return shaders


def shader_translate():
    """A stage byte, the pipeline state after its stage fields, 16 user-data
    dwords (the first pair pointing at the code's own guest address), then
    the code."""
    import struct
    code_address = 0x10000
    for name, code in assembled_shaders():
        stage = 2 if "pixel" in name else 1 if ("vertex" in name or "fetch" in name) else 0
        state = bytearray(176)
        struct.pack_into("<I", state, 0, (32 << 8) | (16 << 17))
        if stage == 0:
            struct.pack_into("<IIII", state, 32, 0, 64, 1, 1)  # shared bytes, work group
        user = struct.pack("<QQ", code_address, code_address) + bytes(48)
        write("shader_translate", name, bytes([stage]) + bytes(state) + user + code)


def fetch_shader():
    """The register pair of the address, 16 user-data dwords, then the
    subroutine with a V# table after it."""
    import struct
    table = 0x10000 + 0x40
    load_table = 0xC0840304  # s_load_dwordx4 s[8:11], s[2:3], 0x4
    load_xyzw = [0xE00C2000, 0x80020400]  # buffer_load_format_xyzw v[4:7], v0, s[8:11]
    typed = [0xEA7C2000, 0x80020400]  # tbuffer_load_format_xyzw with formats
    add_v0, move_one, wait, ret = 0x4A000006, 0x7E1202F2, 0xBF8C0F70, 0xBE802004
    user = struct.pack("<QQ", 0, table) + bytes(48)
    sharp = struct.pack("<IIII", 0x1000, 16 << 16, 100, 0x7F000 | (14 << 15))
    bodies = {"load": [load_table] + load_xyzw + [ret],
              "typed": [load_table] + typed + [ret],
              "offset-wait-move": [add_v0, load_table] + load_xyzw + [move_one, wait, ret],
              "user-data-sharp": load_xyzw[:1] + [0x80000400] + [ret]}
    for name, words in bodies.items():
        code = struct.pack(f"<{len(words)}I", *words)
        code += bytes(0x40 - len(code)) + bytes(16) + sharp
        write("fetch_shader", name, bytes([0]) + user + code)


def savedata():
    """Scripts of guest calls: an opcode byte, then its arguments (names by
    their index in the target's list, title ids by kind)."""
    mount, mount2, umount, set_param, icon, delete, search, plant = range(8)
    memory = 9
    save0, save1 = 0, 1
    create_if_absent, create, read_write = 0x20, 0x04, 0x02
    scripts = {
        "mount-twice": [mount, save0, 2, create_if_absent, 2, 1, mount, save0, 2,
                        create_if_absent, 2, 1, umount, 0, mount2, save0, 0, read_write, 2, 1],
        "param-search": [mount2, save1, 0, create, 2, 1, set_param, 0, 1, 4, 0, 65, 66, 67, 0,
                         plant, save0, 0, 0x40, 5] + [0x41] * 0x540 +
                        [search, 0, 5, 0x53, 0x41, 0x56, 0x45, 0x25, 1, 0, 0, 3, 7],
        "icon-delete": [mount, save0, 0, create_if_absent, 2, 1, icon, 0, 3, 1, 2, 3,
                        delete, save0, 0, 2],
        "memory": [memory, 0, 0xE8, 3, 0, 0] + [0] * 1328 + [1] +
                  [memory, 1, 1, 2, 0, 0xE7, 3, 0, 0, 0, 0, 0, 0,
                   memory, 1, 0, 2, 0, 0xE8, 3, 0, 0, 0, 0, 0, 0],
    }
    for name, script in scripts.items():
        write("savedata", name, bytes(b & 0xFF for b in script))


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


def pipeline_records():
    """The pipeline-binary writer's file, and the pipeline and meta records a
    run of the disk-cache GPU test (build/) left in its game directory."""
    written_by_target("pipeline_records", "ZARN_FUZZ_SEED", "writer.gpb1")()
    game = os.path.join(ROOT, "build", "tests", "video_core", "pipeline_cache", "user", "cache",
                        "ZNTARunWritesItsRecordsAndTheNextReadsThemBack")
    for path in sorted(glob.glob(os.path.join(game, "*.key")) +
                       glob.glob(os.path.join(game, "*.meta"))):
        with open(path, "rb") as f:
            write("pipeline_records", "run_" + os.path.basename(path), f.read())


SEEDS = {"sfo": sfo, "patch_file": patch_file, "boot_file": boot_file, "gcn": gcn,
         "movie_probe": movie_probe,
         "settings": written_by_target("settings", "ZARN_FUZZ_SAVED", "saved.ini"),
         "cache_store": written_by_target("cache_store", "ZARN_FUZZ_SEED", "record.meta"),
         "pm4": written_by_target("pm4", "ZARN_FUZZ_SEED"),
         "descriptors": written_by_target("descriptors", "ZARN_FUZZ_SEED"),
         "shader_translate": shader_translate, "fetch_shader": fetch_shader,
         "savedata": savedata,
         "shader_records": written_by_target("shader_records", "ZARN_FUZZ_SEED", "body.meta"),
         "pipeline_records": pipeline_records}
# The controls, key-icon and settings "demo.ini" seeds are small hand-written
# files in the writers' own formats.

if __name__ == "__main__":
    for name in sys.argv[1:] or SEEDS:
        SEEDS[name]()
