"""Tests of tools/mkboot and tools/bootfile.py.

The round-trip tests build small guests with the system gcc (flags from the
environment that CMake sets, ZARN_GUEST_CFLAGS / ZARN_GUEST_LDFLAGS, else
the same defaults), pack them with the mkboot command line and read the
result back with the small reader below, which shares no code with
bootfile.py."""

import hashlib
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SRC = os.path.abspath(os.environ.get("ZARN_SOURCE_DIR",
                                     os.path.join(os.path.dirname(__file__), os.pardir, os.pardir)))
TOOLS = os.path.join(SRC, "tools")
MKBOOT = os.path.join(TOOLS, "mkboot")
INCLUDE = os.path.join(SRC, "tests", "guests", "include")
LIBC_SOURCE = os.path.join(SRC, "tests", "guests", "libc", "libc.c")
sys.path.insert(0, TOOLS)
import bootfile  # noqa: E402

CC = os.environ.get("ZARN_GUEST_CC") or shutil.which("gcc")
CFLAGS = shlex.split(os.environ.get(
    "ZARN_GUEST_CFLAGS",
    "-nostdlib -ffreestanding -fPIC -fno-stack-protector -fcf-protection=none -O2"))
LDFLAGS = shlex.split(os.environ.get(
    "ZARN_GUEST_LDFLAGS",
    "-nostdlib -shared -Wl,-z,max-page-size=0x1000 -Wl,-z,common-page-size=0x1000 "
    "-Wl,-z,separate-code -Wl,--hash-style=sysv -Wl,--build-id=none -Wl,-z,noexecstack"))


# ---------------------------------------------------------------------------
# An independent reader of the boot file format.

def read_boot(data):
    pos = [8]

    def w(n=1):
        vals = struct.unpack_from("<%dQ" % n, data, pos[0])
        pos[0] += 8 * n
        return list(vals)

    magic = data[:8]
    assert magic[:7] == b"ZNPROBE", magic
    v = int(chr(magic[7]))
    h = dict(version=v)
    h["image_size"], h["entry"], nseg, nrel, nimp = w(5)
    h["capabilities"] = w()[0] if v >= 2 else 0
    mods, nbind = [], 0
    keys = ("base", "size", "init", "tls_offset", "tls_memsz", "tls_filesz", "tls_index")
    tls = dict(tls_offset=0, tls_filesz=0, tls_memsz=0, tls_align=0)
    h["procparam"] = 0
    if v in (3, 4):
        mods.append(dict(zip(keys, w(6) + [2])))
        nbind, h["procparam"] = w(2)
        if v == 4:
            tls = dict(zip(tls, w(4)))
    elif v == 5:
        h["procparam"] = w()[0]
        tls = dict(zip(tls, w(4)))
        (nmod,) = w()
        mods = [dict(zip(keys, w(7))) for _ in range(nmod)]
        (nbind,) = w()
    h.update(tls)
    h["header_bytes"] = pos[0]
    binds = [dict(zip(("import", "target", "kind"), w(3))) for _ in range(nbind)]
    segs = [dict(zip(("offset", "size", "flags"), w(3))) for _ in range(nseg)]
    names = []
    for _ in range(nimp):
        field = data[pos[0]:pos[0] + 128]
        pos[0] += 128
        names.append(field.split(b"\0")[0].decode())
    rels = [dict(zip(("offset", "kind", "value", "addend"), w(4))) for _ in range(nrel)]
    image = data[pos[0]:]
    assert len(image) == h["image_size"], (len(image), h["image_size"])
    return dict(header=h, modules=mods, bindings=binds, segments=segs, imports=names,
                relocs=rels, image=image)


def independent_nid(name):
    digest = hashlib.sha1(name.encode()[:256] + bytes.fromhex(
        "3c7e19f0a2b64d85e0f17c3a9b2d6e48")).digest()
    value = struct.unpack("<Q", digest[:8])[0]
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-"
    out = ""
    for shift in range(58, 3, -6):
        out += alphabet[(value >> shift) & 63]
    return out + alphabet[(value & 15) << 2]


def elf_info(path):
    """e_entry, PT_LOADs and PT_TLS, and symbols from readelf-free parsing."""
    with open(path, "rb") as f:
        d = f.read()
    entry, phoff = struct.unpack_from("<QQ", d, 24)
    phentsize, phnum = struct.unpack_from("<HH", d, 54)
    loads, tls = [], None
    for i in range(phnum):
        t, fl, off, va, _, fsz, msz, al = struct.unpack_from("<IIQQQQQQ", d, phoff + i * phentsize)
        if t == 1:
            loads.append((off, va, fsz, msz, fl))
        elif t == 7:
            tls = dict(vaddr=va, filesz=fsz, memsz=msz, align=al)
    return dict(data=d, entry=entry, loads=loads, tls=tls)


def nm(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True,
                         check=True).stdout
    syms = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            syms[parts[2]] = int(parts[0], 16)
    return syms


def relocs_of(path):
    """(offset, type name, symbol, addend) of the dynamic relocations, via readelf."""
    out = subprocess.run(["readelf", "-rW", path], capture_output=True, text=True,
                         check=True).stdout
    rows = []
    for line in out.splitlines():
        m = re.match(r"^([0-9a-f]{16})\s+[0-9a-f]{16}\s+(R_X86_64_\w+)\s+(?:[0-9a-f]{16}\s+"
                     r"(\S+)\s*([+-])\s*([0-9a-f]+)|([0-9a-f]+))?", line)
        if m:
            if m.group(3):
                addend = int(m.group(5), 16) * (-1 if m.group(4) == "-" else 1)
                rows.append((int(m.group(1), 16), m.group(2), m.group(3), addend))
            else:
                rows.append((int(m.group(1), 16), m.group(2), None, int(m.group(6) or "0", 16)))
    return rows


# ---------------------------------------------------------------------------

MAIN_SOURCE = r"""
#include "zarn_guest.h"

ZARN_PROCESS_PARAM(0x04508101);

extern int zarn_test_table[4];          /* data exported by the module */
int zarn_test_twice(int);               /* function exported by the module */
extern void zarn_test_missing(void);    /* imported, nobody provides it */

ZARN_THREAD unsigned long main_tls_a = 0x1122334455667788ul;
ZARN_THREAD unsigned long main_tls_b;

int counter = 3;
int* counter_ptr = &counter;                         /* R_X86_64_64 to own symbol */
int* table_ptr = &zarn_test_table[2];                /* module data, addend 8 */
void (*missing_ptr)(void) = zarn_test_missing;       /* function pointer import */
const char* text = "text";                           /* RELATIVE */

unsigned long read_tls(void) {
    unsigned long* a = ZARN_TLS_ADDR(main_tls_a);
    unsigned long* b = ZARN_TLS_ADDR(main_tls_b);
    return *a + *b;
}

unsigned long guard(void) { return __stack_chk_guard; }

void _start(struct zarn_args* args, zarn_exit_callback cb) {
    (void)args; (void)cb;
    printf("%s %d %d %lu\n", text, *counter_ptr, zarn_test_twice(*table_ptr), read_tls());
    exit(0);
}
"""

MODULE_SOURCE = r"""
#include "zarn_guest.h"
__thread int module_tls_init = 42;
__thread int module_tls_zero;
static __thread int module_tls_local;
int zarn_test_table[4] = {1, 2, 3, 4};
int zarn_test_twice(int v) { module_tls_zero += v; ++module_tls_local; return 2 * v + module_tls_init; }
int module_start(void) { return module_tls_init == 42 ? 0 : 1; }
int printf(const char* f, ...) { (void)f; return 0; }
"""


@unittest.skipUnless(CC, "gcc not found")
class GuestBuild(unittest.TestCase):
    """Builds guests in a temporary directory."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="mkboot-test-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def build(cls, name, source, extra=()):
        src = os.path.join(cls.dir, name + ".c")
        out = os.path.join(cls.dir, name + ".so")
        with open(src, "w") as f:
            f.write(source)
        subprocess.run([CC, *CFLAGS, "-I" + INCLUDE, *extra, *LDFLAGS, "-o", out, src],
                       check=True)
        return out

    def mkboot(self, *args, expect=0):
        proc = subprocess.run([sys.executable, MKBOOT, *args], capture_output=True, text=True)
        self.assertEqual(proc.returncode, expect, proc.stderr)
        return proc


class Nid(unittest.TestCase):
    NAMES = ["printf", "exit", "__tls_get_addr", "sceKernelGetProcParam", "_ZdlPv", "",
             "sceGnmSubmitAndFlipCommandBuffers", "a" * 300]

    def test_against_hashlib(self):
        for name in self.NAMES:
            self.assertEqual(bootfile.nid(name), independent_nid(name), name)

    def test_known_values(self):
        # Computed with the runtime's own runtime_nid (src/runtime/nid.cpp).
        self.assertEqual(bootfile.nid("printf"), "G3O5aB8qeuc")
        self.assertEqual(bootfile.nid("exit"), "SEHztEnqWNM")
        self.assertEqual(bootfile.nid("write"), "vFx-ERv3ozQ")
        self.assertEqual(bootfile.nid(""), "yj8AuUIuoTA")

    def test_number_names_spell_their_nid(self):
        # The NID's characters are the number's 6-bit groups from the top.
        self.assertEqual(bootfile.nid("Func_0000000000000000"), "AAAAAAAAAAA")
        self.assertEqual(bootfile.nid("Func_FFFFFFFFFFFFFFFF"), "----------8")
        self.assertEqual(bootfile.nid("Func_0400000000000001"), "BAAAAAAAAAE")
        self.assertEqual(bootfile.nid("Func_bade7b4c199140dd"), bootfile.nid("Func_BADE7B4C199140DD"))
        # Anything else of that look is an ordinary name.
        for name in ("Func_BADE7B4C199140D", "Func_BADE7B4C199140DDA", "Func_BADE7B4C199140DG",
                     "func_BADE7B4C199140DD"):
            self.assertEqual(bootfile.nid(name), independent_nid(name), name)

    def test_first_256_bytes(self):
        self.assertEqual(bootfile.nid("x" * 256 + "tail"), bootfile.nid("x" * 256))

    def test_every_table_row(self):
        # Every row of import_names.inc yields NID#library for its symbol.
        table = os.path.join(SRC, "src", "runtime", "import_names.inc")
        with open(table) as f:
            rows = re.findall(r'IMPORT_NAME\("([^"]+)", "([^"]+)"\)', f.read())
        self.assertGreater(len(rows), 800)
        for lib, sym in rows:
            self.assertEqual(bootfile.import_name(sym), independent_nid(sym) + "#" + lib, sym)


class Libraries(unittest.TestCase):
    def test_table_then_override_then_prefix(self):
        self.assertEqual(bootfile.library_of("printf"), "libc")
        self.assertEqual(bootfile.library_of("write"), "libkernel")
        self.assertEqual(bootfile.library_of("sceVideoOutOpen"), "libSceVideoOut")
        self.assertEqual(bootfile.library_of("sceGnmSomethingNew"), "libSceGnmDriver")
        self.assertEqual(bootfile.library_of("sceKernelSomethingNew"), "libkernel")
        self.assertEqual(bootfile.library_of("pthread_something"), "libkernel")
        self.assertEqual(bootfile.library_of("sceSaveDataDialogX"), "libSceSaveDataDialog")
        self.assertEqual(bootfile.library_of("__cxa_something"), "libc")
        self.assertEqual(bootfile.library_of("write", {"write": "libScePosix"}), "libScePosix")
        self.assertEqual(bootfile.import_name("write", {"write": "libScePosix"}),
                         independent_nid("write") + "#libScePosix")


class RoundTrip(GuestBuild):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.main = cls.build("main", MAIN_SOURCE)
        cls.module = cls.build("module", MODULE_SOURCE)
        cls.out = os.path.join(cls.dir, "main.bin")
        subprocess.run([sys.executable, MKBOOT, "-o", cls.out, cls.main, "--module",
                        cls.module], check=True)
        with open(cls.out, "rb") as f:
            cls.data = f.read()
        cls.boot = read_boot(cls.data)
        cls.main_elf = elf_info(cls.main)
        cls.mod_elf = elf_info(cls.module)
        cls.base = cls.boot["modules"][0]["base"]

    def import_index(self, symbol, library):
        return self.boot["imports"].index(independent_nid(symbol) + "#" + library)

    def reloc_at(self, offset):
        found = [r for r in self.boot["relocs"] if r["offset"] == offset]
        self.assertEqual(len(found), 1, f"relocation at {offset:#x}")
        return found[0]

    def test_header(self):
        h = self.boot["header"]
        self.assertEqual(h["version"], 5)
        self.assertEqual(h["capabilities"], 1)
        self.assertEqual(h["image_size"] % 0x1000, 0)
        self.assertEqual(h["entry"], self.main_elf["entry"])
        self.assertEqual(h["entry"], nm(self.main)["_start"])
        self.assertEqual(h["procparam"], nm(self.main)["sceProcessParam"])
        sdk = struct.unpack_from("<I", self.boot["image"], h["procparam"] + 16)[0]
        self.assertEqual(sdk, 0x04508101)
        self.assertIsNone(bootfile.diagnose(self.data))

    def test_segments(self):
        segs = self.boot["segments"]
        loads = [(0, l) for l in self.main_elf["loads"]] + \
                [(self.base, l) for l in self.mod_elf["loads"]]
        self.assertEqual(len(segs), len(loads))
        self.assertEqual(self.base % 0x10000, 0)
        for seg, (base, (off, va, fsz, msz, fl)) in zip(segs, loads):
            self.assertEqual(seg["offset"], (base + va) & ~0xFFF)
            self.assertEqual(seg["offset"] + seg["size"], base + va + msz)
            flags = (1 if fl & 1 else 0) | (2 if fl & 2 else 0) | (4 if fl & 4 else 0)
            self.assertEqual(seg["flags"], flags)
        # No two segments share a page.
        pages = sorted((s["offset"], s["offset"] + s["size"]) for s in segs)
        for (a0, a1), (b0, b1) in zip(pages, pages[1:]):
            self.assertLessEqual((a1 + 0xFFF) & ~0xFFF, b0)

    def test_image_bytes(self):
        # Every file byte of every segment is in the image, except the slots
        # that mkboot writes itself (TLS words, gs rewrite).
        written = set()
        for obj, base in ((self.main, 0), (self.module, self.base)):
            for off, typ, _, _ in relocs_of(obj):
                written.update(range(base + off, base + off + 8))
        image = self.boot["image"]
        for base, elf in ((0, self.main_elf), (self.base, self.mod_elf)):
            for off, va, fsz, msz, fl in elf["loads"]:
                for i in range(fsz):
                    if base + va + i in written:
                        continue
                    a, b = image[base + va + i], elf["data"][off + i]
                    if a != b:
                        self.assertTrue(a == 0x65 and b == 0x64, f"{base + va + i:#x}")
                self.assertEqual(image[base + va + fsz:base + va + msz], bytes(msz - fsz))

    def test_relocation_kinds(self):
        main_syms = nm(self.main)
        mod_syms = nm(self.module)
        seen = {"RELATIVE": 0, "func": 0, "data": 0}
        for off, typ, sym, addend in relocs_of(self.main):
            if typ == "R_X86_64_TPOFF64":
                self.assertEqual([r for r in self.boot["relocs"] if r["offset"] == off], [],
                                 "TPOFF64 must not become a relocation record")
                continue
            r = self.reloc_at(off)
            if typ == "R_X86_64_RELATIVE":
                self.assertEqual((r["kind"], r["value"], r["addend"]), (0, addend, 0))
                seen["RELATIVE"] += 1
            elif sym in main_syms:
                self.assertEqual((r["kind"], r["value"]), (0, main_syms[sym] + addend))
            elif sym == "__stack_chk_guard":
                self.assertEqual((r["kind"], r["value"], r["addend"]),
                                 (2, self.import_index(sym, "libkernel"), 0))
                seen["data"] += 1
            elif sym == "zarn_test_table":
                self.assertEqual((r["kind"], r["value"], r["addend"]),
                                 (2, self.import_index(sym, "libc"), 8))
            elif sym in ("printf", "zarn_test_twice", "zarn_test_missing", "exit"):
                self.assertEqual((r["kind"], r["value"], r["addend"]),
                                 (1, self.import_index(sym, "libc"), 0))
                seen["func"] += 1
            else:
                self.fail(f"unexpected relocation {typ} {sym}")
        self.assertGreater(seen["RELATIVE"], 0)
        self.assertGreater(seen["data"], 0)
        self.assertGreater(seen["func"], 3)
        # Module relocations against its own symbols are kind 0.
        for off, typ, sym, addend in relocs_of(self.module):
            if typ == "R_X86_64_JUMP_SLOT" and sym in mod_syms:
                r = self.reloc_at(self.base + off)
                self.assertEqual((r["kind"], r["value"]), (0, self.base + mod_syms[sym]))

    def test_imports_deduplicated(self):
        names = self.boot["imports"]
        self.assertEqual(len(names), len(set(names)))
        # The module imports __tls_get_addr; main and module both import nothing twice.
        self.assertIn(independent_nid("__tls_get_addr") + "#libkernel", names)

    def test_bindings(self):
        mod_syms = nm(self.module)
        binds = {b["import"]: b for b in self.boot["bindings"]}
        f = binds[self.import_index("zarn_test_twice", "libc")]
        self.assertEqual((f["target"], f["kind"]), (self.base + mod_syms["zarn_test_twice"], 1))
        p = binds[self.import_index("printf", "libc")]
        self.assertEqual((p["target"], p["kind"]), (self.base + mod_syms["printf"], 1))
        d = binds[self.import_index("zarn_test_table", "libc")]
        self.assertEqual((d["target"], d["kind"]), (self.base + mod_syms["zarn_test_table"], 2))
        self.assertNotIn(self.import_index("zarn_test_missing", "libc"), binds)
        self.assertNotIn(self.import_index("exit", "libc"), binds)

    def test_tls_words(self):
        h = self.boot["header"]
        t = self.main_elf["tls"]
        self.assertEqual((h["tls_offset"], h["tls_filesz"], h["tls_memsz"], h["tls_align"]),
                         (t["vaddr"], t["filesz"], t["memsz"], t["align"]))
        m = self.boot["modules"][0]
        mt = self.mod_elf["tls"]
        self.assertEqual((m["tls_offset"], m["tls_memsz"], m["tls_filesz"], m["tls_index"]),
                         (self.base + mt["vaddr"], mt["memsz"], mt["filesz"], 2))
        self.assertEqual(m["init"], self.base + nm(self.module)["module_start"])
        image = self.boot["image"]
        align = t["align"] or 16
        block = (t["memsz"] + align - 1) // align * align
        main_syms = {}
        out = subprocess.run(["readelf", "-sW", self.main], capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if len(parts) >= 8 and parts[3] == "TLS":
                main_syms[parts[7]] = int(parts[1], 16)
        tpoff = 0
        for off, typ, sym, addend in relocs_of(self.main):
            if typ == "R_X86_64_TPOFF64":
                value = struct.unpack_from("<q", image, off)[0]
                self.assertEqual(value, main_syms[sym] + addend - block)
                tpoff += 1
        self.assertEqual(tpoff, 2)
        dtpmod = 0
        for off, typ, sym, addend in relocs_of(self.module):
            if typ == "R_X86_64_DTPMOD64":
                self.assertEqual(struct.unpack_from("<Q", image, self.base + off)[0], 2)
                dtpmod += 1
        self.assertGreaterEqual(dtpmod, 2)

    def test_gs_rewrite(self):
        image = self.boot["image"]
        fs = bytes.fromhex("64488b042500000000")
        gs = bytes.fromhex("65488b042500000000")
        rewritten = 0
        for seg in self.boot["segments"]:
            if seg["flags"] & 1:
                chunk = image[seg["offset"]:seg["offset"] + seg["size"]]
                self.assertNotIn(fs, chunk)
                rewritten += chunk.count(gs)
        self.assertGreaterEqual(rewritten, 1)


class Refusals(GuestBuild):
    def test_stray_fs_instruction(self):
        so = self.build("fs", '#include "zarn_guest.h"\n'
                        "int _start(void) { int v; __asm__ volatile(\"movl %%fs:8, %0\" : \"=r\"(v));"
                        " return v; }\n")
        out = os.path.join(self.dir, "fs.bin")
        proc = self.mkboot("-o", out, "--version", "2", so, expect=1)
        self.assertRegex(proc.stderr, r"^mkboot: error: .*fs:.*image offset 0x[0-9a-f]+")
        self.assertFalse(os.path.exists(out))

    def test_stack_protector_refused(self):
        so = self.build("ssp", "void use(char*);\nvoid _start(void) { char b[64]; use(b); }\n",
                        extra=["-fstack-protector-all"])
        proc = self.mkboot("-o", os.path.join(self.dir, "ssp.bin"), "--version", "2", so,
                           expect=1)
        self.assertIn("fs:", proc.stderr)

    def test_fs_bytes_in_immediates_are_fine(self):
        # 0x64 inside an immediate is not a prefix.
        so = self.build("imm", "long _start(void) { return 0x6464646464646464l; }\n")
        self.mkboot("-o", os.path.join(self.dir, "imm.bin"), "--version", "2", so)

    def test_unsupported_relocation_named(self):
        # TLS descriptors (gnu2 dialect) in a module: R_X86_64_TLSDESC.
        mod = self.build("tlsdesc", "__thread int t;\nint module_start(void) { return t; }\n",
                         extra=["-mtls-dialect=gnu2"])
        main = self.build("plain2", "void _start(void) {}\n")
        proc = self.mkboot("-o", os.path.join(self.dir, "tlsdesc.bin"), main, "--module", mod,
                           expect=1)
        self.assertIn("R_X86_64_TLSDESC", proc.stderr)

    def test_ifunc_refused(self):
        so = self.build("ifunc", "static int impl(void) { return 1; }\n"
                        "static void* pick(void) { return (void*)impl; }\n"
                        "int chosen(void) __attribute__((ifunc(\"pick\")));\n"
                        "int _start(void) { return chosen(); }\n")
        proc = self.mkboot("-o", os.path.join(self.dir, "ifunc.bin"), "--version", "2", so,
                           expect=1)
        self.assertIn("IFUNC", proc.stderr)

    def test_modules_need_version_3(self):
        so = self.build("plain", "void _start(void) {}\n")
        proc = self.mkboot("-o", os.path.join(self.dir, "p.bin"), "--version", "2", so,
                           "--module", so, expect=1)
        self.assertIn("mkboot: error:", proc.stderr)

    def test_main_general_dynamic_tls_refused(self):
        so = self.build("gd", "__thread int x;\nint _start(void) { return x; }\n")
        proc = self.mkboot("-o", os.path.join(self.dir, "gd.bin"), "--version", "4", so,
                           "--module", so + ":init=_start", expect=1)
        self.assertIn("initial-exec", proc.stderr)


class Versions(GuestBuild):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.main = cls.build("vmain", '#include "zarn_guest.h"\n'
                                    "ZARN_PROCESS_PARAM(0x1000000);\n"
                                    "void _start(void) { printf(\"x\\n\"); exit(1); }\n")
        src = os.path.join(cls.dir, "libc.so")
        subprocess.run([CC, *CFLAGS, "-I" + INCLUDE, *LDFLAGS, "-o", src, LIBC_SOURCE],
                       check=True)
        cls.libc = src

    def pack(self, version, *extra):
        out = os.path.join(self.dir, f"v{version}.bin")
        self.mkboot("-o", out, "--version", str(version), self.main, *extra)
        with open(out, "rb") as f:
            data = f.read()
        self.assertIsNone(bootfile.diagnose(data), f"version {version}")
        return read_boot(data)

    def test_version_1_and_2(self):
        b1 = self.pack(1)
        self.assertEqual(b1["header"]["header_bytes"], 48)
        self.assertEqual(b1["header"]["capabilities"], 0)
        b2 = self.pack(2)
        self.assertEqual(b2["header"]["header_bytes"], 56)
        self.assertEqual(b2["header"]["capabilities"], 1)
        self.assertEqual(b1["relocs"], b2["relocs"])
        self.assertTrue(all(r["kind"] == 1 for r in b2["relocs"]))
        self.assertEqual(b2["bindings"], [])

    def test_version_3_and_4(self):
        b3 = self.pack(3, "--module", self.libc)
        self.assertEqual(b3["header"]["header_bytes"], 56 + 6 * 8 + 16)
        self.assertEqual(len(b3["bindings"]), 1)
        self.assertNotEqual(b3["header"]["procparam"], 0)
        b4 = self.pack(4, "--module", self.libc)
        self.assertEqual(b4["header"]["header_bytes"], 56 + 6 * 8 + 16 + 32)
        self.assertEqual(b4["modules"][0]["tls_memsz"], 8)

    def test_version_5_capabilities_0(self):
        b5 = self.pack(5, "--module", self.libc, "--capabilities", "0")
        self.assertEqual(b5["header"]["capabilities"], 0)
        self.assertEqual(len(b5["modules"]), 1)

    def test_bad_file_options(self):
        out = os.path.join(self.dir, "bad.bin")
        cases = [
            (["--set", "image_size=0"], "boot file limits exceeded"),
            (["--set", "segment_count=65"], "boot file limits exceeded"),
            (["--set", "capabilities=2"], "unknown runtime capabilities"),
            (["--set", "tls_align=24"], "invalid eboot TLS metadata"),
            (["--set", "module[0].tls_index=1"], "invalid linked module metadata"),
            (["--set", "module_count=0"], "invalid module count"),
            (["--set", "segment[0].flags=8"], "bad segment"),
            (["--set", "reloc[0].addend=4096"], "bad relocation"),
            (["--add", "binding=0,0x10010,1"], "invalid native binding"),
            (["--set", "import[0]=" + "x" * 127, "--set", "magic=ZNPROBE5"], None),
            (["--append-bytes", "1"], "incorrect memory image size"),
            (["--truncate", "1"], "incorrect memory image size"),
            (["--set", "image_size=0x20000001"], "boot file limits exceeded"),
        ]
        for extra, message in cases:
            self.mkboot("-o", out, self.main, "--module", self.libc, *extra)
            with open(out, "rb") as f:
                self.assertEqual(bootfile.diagnose(f.read()), message, extra)


class RecordModel(unittest.TestCase):
    """The Python API for bad files, against the format's edge cases."""

    def check(self, boot, message):
        self.assertEqual(bootfile.diagnose(boot.serialize()), message)

    def test_minimal_accepted(self):
        for v in range(1, 6):
            boot = bootfile.minimal(v)
            self.check(boot, None)
            parsed = bootfile.BootFile.parse(boot.serialize())
            self.assertEqual(parsed.serialize(), boot.serialize())
            r = read_boot(boot.serialize())
            self.assertEqual(r["header"]["version"], v)

    def test_spec_edge_cases(self):
        m = bootfile.minimal
        self.assertEqual(bootfile.diagnose(b"ZNPROBE5"), "truncated boot file")
        self.assertEqual(bootfile.diagnose(b"ZNPROBE6" + bytes(64)), "bad boot file signature")
        for field, value in (("segment_count", 0), ("segment_count", 65), ("image_size", 0),
                             ("image_size", 0x20000001), ("reloc_count", 1_000_001),
                             ("import_count", 100_001)):
            b = m()
            setattr(b, field, value)
            self.check(b, "boot file limits exceeded")
        b = m()
        b.entry = b.header_image_size()
        self.check(b, "boot file limits exceeded")
        b = m()
        b.capabilities = 2
        self.check(b, "unknown runtime capabilities")
        for align, message in ((24, "invalid eboot TLS metadata"),
                               (0x2000, "invalid eboot TLS metadata"), (0, None)):
            b = m()
            b.tls_align = align
            self.check(b, message)
        for index, message in ((1, "invalid linked module metadata"),
                               (8, "invalid linked module metadata"), (0, None)):
            b = m()
            b.modules[0].tls_index = index
            self.check(b, message)
        b = m()
        b.bindings[1] = bootfile.Binding(0, 0x2010, 1)    # import 0 bound twice
        self.check(b, "invalid native binding")
        b = m()
        b.bindings[1].kind = 3
        self.check(b, "invalid native binding")
        b = m()
        b.relocs[2].addend = 4096
        self.check(b, "bad relocation")
        b = m()
        b.relocs[1].addend = 1
        self.check(b, "bad relocation")
        b = m()
        b.trailer = b"\0"
        self.check(b, "incorrect memory image size")
        b = m()
        b.truncate = 1
        self.check(b, "incorrect memory image size")
        b = m()
        b.module_count = 17
        self.check(b, "invalid module count")
        b = m()
        b.binding_count = 3
        self.check(b, "invalid binding count")
        b = m()
        b.imports[0] = b"y" * 128
        self.check(b, "unterminated import name")
        b = m()
        b.truncate = 0x4000 + 3 * 32 + 64        # the file ends inside import 1
        self.check(b, "truncated import names")
        b = m()
        b.truncate = 0x4000 + 3 * 32 - 8         # ... inside the relocations
        self.check(b, "truncated boot file")
        b = m()
        b.segments[1].offset = 0x1001
        self.check(b, "bad segment")
        b = m()
        b.procparam_offset = 0x1FC1
        self.check(b, "unmapped procparam")
        b = m()
        b.segments[3].size = 0x100
        b.bindings[1].target = 0x3800
        self.check(b, "unmapped native export")
        b = m()
        b.segments[2].flags = 4
        self.check(b, "native function is not executable")
        b = m()
        b.modules[0].init = 0x1000   # inside the module? no: below its base
        self.check(b, "invalid linked module metadata")
        b = m()
        b.segments[2].flags = 4
        b.bindings = b.bindings[1:]
        b.bindings[0].import_index = 1
        self.check(b, "module init is not executable")
        b = m()
        b.segments[0].flags = 4
        self.check(b, "entry is not executable")
        # Rights as the runtime applies them: a later segment wins the pages it shares.
        for later, message in ((bootfile.Segment(0, 0x1000, 6), "entry is not executable"),
                               (bootfile.Segment(0x2000, 0x1000, 6),
                                "native function is not executable")):
            b = m()
            b.segments.append(later)
            self.check(b, message)
        b = m()
        b.segments[1].flags = 0                   # the main TLS image becomes no access
        self.check(b, "unmapped module metadata")
        # Version 1: 48-byte header, the segments follow at once.
        data = m(version=1).serialize()
        self.assertEqual(data[48:72], struct.pack("<3Q", 0, 0x1000, 5))

    def test_record_counts_and_copy(self):
        b = bootfile.minimal()
        c = b.copy()
        c.segments[0].flags = 0
        self.assertEqual(b.segments[0].flags, 5)
        c = b.copy()
        c.segment_count = 5                      # one record more than written
        self.assertEqual(bootfile.diagnose(c.serialize()), "bad segment")


if __name__ == "__main__":
    unittest.main()
