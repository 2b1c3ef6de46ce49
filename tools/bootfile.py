"""Boot files for the zarn runtime: record model, writer, reference reader and
the packer that turns gcc-built guest objects into boot files.

Standard library only.  `tools/mkboot` is the command-line front end; tests
import this module directly (put `tools/` on sys.path) to build a record
model, mutate any field or record and serialise it, good or bad:

    import bootfile
    boot = bootfile.minimal()              # a small valid version-5 file
    boot.bindings.append(bootfile.Binding(0, boot.bindings[0].target, 1))
    boot.write("dup-binding.bin")
    assert bootfile.diagnose(boot.serialize()) == "invalid native binding"

The format: every number an unsigned
64-bit little-endian word; header, version-dependent metadata, record arrays
(bindings, segments, import names, relocations), then the memory image, which
ends the file.
"""

from __future__ import annotations

import dataclasses
import hashlib
import os
import re
import shutil
import struct
import subprocess
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional, Sequence, Tuple, Union

__all__ = [
    "MkbootError", "BootFormatError", "Module", "Binding", "Segment", "Reloc", "BootFile",
    "nid", "import_name", "library_of", "load_import_table", "minimal", "diagnose",
    "pack", "ModuleSpec", "Layout", "ObjectLayout", "DATA_IMPORTS",
    "SEG_EXEC", "SEG_WRITE", "SEG_READ", "PAGE", "MODULE_ALIGN",
    "IMAGE_MAX", "SEGMENTS_MAX", "RELOCS_MAX", "IMPORTS_MAX", "MODULES_MAX", "TLS_MAX",
]

# ---------------------------------------------------------------------------
# Format constants

PAGE = 0x1000                 # host page size the runtime checks segment offsets against
MODULE_ALIGN = 0x10000        # linked modules start on 64 KiB boundaries
IMAGE_MAX = 0x20000000        # image_size 1 .. 512 MiB
SEGMENTS_MAX = 64
RELOCS_MAX = 1_000_000
IMPORTS_MAX = 100_000
MODULES_MAX = 16
TLS_MAX = 0x100000
TLS_ALIGN_MAX = 0x1000
NAME_FIELD = 128
SEG_EXEC, SEG_WRITE, SEG_READ = 1, 2, 4
RELOC_BASE, RELOC_FUNC, RELOC_DATA = 0, 1, 2
BIND_FUNC, BIND_DATA = 1, 2
MASK64 = (1 << 64) - 1

# The 9-byte thread-pointer load the runtime patches, and what gcc emits.
GS_LOAD = bytes.fromhex("65488b042500000000")
FS_LOAD = bytes.fromhex("64488b042500000000")

# Data imports known without --data.
DATA_IMPORTS = ("__stack_chk_guard", "__progname", "Need_sceLibcInternal",
                "_Stdin", "_Stdout", "_Stderr")


class MkbootError(Exception):
    """Something the packer cannot represent; the CLI prints it and exits 1."""


class BootFormatError(Exception):
    """The runtime would refuse the file; str() is the runtime's message."""


# ---------------------------------------------------------------------------
# NIDs and import names

NID_SUFFIX = bytes.fromhex("3c7e19f0a2b64d85e0f17c3a9b2d6e48")
NID_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-"


def nid(symbol: Union[str, bytes]) -> str:
    """The 11-character NID of a symbol name."""
    data = symbol.encode() if isinstance(symbol, str) else bytes(symbol)
    end = data.find(b"\0")
    if end >= 0:
        data = data[:end]
    digest = hashlib.sha1(data[:256] + NID_SUFFIX).digest()
    value = int.from_bytes(digest[:8], "little")
    chars = [NID_ALPHABET[(value >> (58 - 6 * i)) & 0x3F] for i in range(10)]
    chars.append(NID_ALPHABET[(value & 0xF) << 2])
    return "".join(chars)


_HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_IMPORT_TABLE = os.path.join(_HERE, os.pardir, "src", "runtime", "import_names.inc")
_IMPORT_ROW = re.compile(r'^\s*IMPORT_NAME\(\s*"([^"]*)"\s*,\s*"([^"]*)"\s*\)')
_import_tables: Dict[str, Dict[str, str]] = {}


def load_import_table(path: Optional[str] = None) -> Dict[str, str]:
    """symbol -> library from import_names.inc (first row of a symbol wins)."""
    path = os.path.normpath(path or os.environ.get("MKBOOT_IMPORT_NAMES") or DEFAULT_IMPORT_TABLE)
    if path not in _import_tables:
        table: Dict[str, str] = {}
        try:
            with open(path, encoding="utf-8") as f:
                for line in f:
                    m = _IMPORT_ROW.match(line)
                    if m:
                        table.setdefault(m.group(2), m.group(1))
        except OSError as e:
            raise MkbootError(f"cannot read the import-name table {path}: {e.strerror}") from None
        _import_tables[path] = table
    return _import_tables[path]


# Symbol-name prefixes of the console's libraries, longest match wins.  Names
# matching none of them (C and C++ runtime names) belong to libc.
LIBRARY_PREFIXES: Tuple[Tuple[str, str], ...] = (
    ("sceKernel", "libkernel"), ("_sceKernel", "libkernel"), ("scePthread", "libkernel"),
    ("pthread_", "libkernel"), ("__pthread", "libkernel"), ("__tls_get_addr", "libkernel"),
    ("__stack_chk_", "libkernel"), ("__error", "libkernel"), ("__progname", "libkernel"),
    ("sceGnm", "libSceGnmDriver"), ("sceRazor", "libSceGnmDriver"),
    ("sceVideoOut", "libSceVideoOut"), ("sceAudioOut", "libSceAudioOut"),
    ("sceAudioIn", "libSceAudioIn"), ("scePad", "libScePad"), ("sceMouse", "libSceMouse"),
    ("sceUserService", "libSceUserService"), ("sceSystemService", "libSceSystemService"),
    ("sceSaveDataDialog", "libSceSaveDataDialog"), ("sceSaveData", "libSceSaveData"),
    ("sceSysmodule", "libSceSysmodule"), ("sceNetCtl", "libSceNetCtl"), ("sceNet", "libSceNet"),
    ("sceHttp", "libSceHttp"), ("sceSsl", "libSceSsl"), ("sceFios", "libSceFios2"),
    ("sceAvPlayer", "libSceAvPlayer"), ("scePlayGo", "libScePlayGo"), ("sceAjm", "libSceAjm"),
    ("sceRtc", "libSceRtc"), ("sceFiber", "libSceFiber"), ("_sceFiber", "libSceFiber"),
    ("sceMsgDialog", "libSceMsgDialog"), ("sceCommonDialog", "libSceCommonDialog"),
    ("sceImeDialog", "libSceImeDialog"), ("sceErrorDialog", "libSceErrorDialog"),
    ("sceInvitationDialog", "libSceInvitationDialog"), ("sceVideodec2", "libSceVideodec2"),
    ("sceVideodec", "libSceVideodec"), ("sceAppContent", "libSceAppContent"),
    ("sceDiscMap", "libSceDiscMap"), ("sceVoice", "libSceVoice"),
    ("sceRemoteplay", "libSceRemoteplay"), ("sceNpMatching2", "libSceNpMatching2"),
    ("sceNpWebApi", "libSceNpWebApi"), ("sceNpScore", "libSceNpScore"),
    ("sceNpSignaling", "libSceNpSignaling"), ("sceNpTus", "libSceNpTus"),
    ("sceNpTrophy", "libSceNpTrophy"), ("sceNpLookup", "libSceNpUtility"),
    ("sceNpAuth", "libSceNpAuth"), ("sceNpCommerce", "libSceNpCommerce"),
    ("sceNpProfileDialog", "libSceNpProfileDialog"), ("sceNpCmp", "libSceNpCommon"),
    ("sceNp", "libSceNpManager"), ("Need_sceLibcInternal", "libSceLibcInternal"),
)


def library_of(symbol: str, overrides: Optional[Dict[str, str]] = None,
               table_path: Optional[str] = None) -> str:
    """Library of an imported symbol: --lib override, then import_names.inc,
    then the prefix table, then libc."""
    if overrides and symbol in overrides:
        return overrides[symbol]
    table = load_import_table(table_path)
    if symbol in table:
        return table[symbol]
    best = ""
    library = "libc"
    for prefix, lib in LIBRARY_PREFIXES:
        if symbol.startswith(prefix) and len(prefix) > len(best):
            best, library = prefix, lib
    return library


def import_name(symbol: str, overrides: Optional[Dict[str, str]] = None,
                table_path: Optional[str] = None) -> str:
    """NID, '#', library: the name the boot file carries for an import."""
    return f"{nid(symbol)}#{library_of(symbol, overrides, table_path)}"


# ---------------------------------------------------------------------------
# Record model and writer

@dataclass
class Module:
    """Linked-module record (7 words; version 3 and 4 omit tls_index, taken as 2)."""
    base: int = 0
    size: int = 0
    init: int = 0
    tls_offset: int = 0
    tls_memsz: int = 0
    tls_filesz: int = 0
    tls_index: int = 0

    def words(self, with_index: bool = True) -> List[int]:
        w = [self.base, self.size, self.init, self.tls_offset, self.tls_memsz, self.tls_filesz]
        return w + [self.tls_index] if with_index else w


@dataclass
class Binding:
    import_index: int = 0
    target: int = 0
    kind: int = BIND_FUNC

    def words(self) -> List[int]:
        return [self.import_index, self.target, self.kind]


@dataclass
class Segment:
    offset: int = 0
    size: int = 0
    flags: int = SEG_READ

    def words(self) -> List[int]:
        return [self.offset, self.size, self.flags]


@dataclass
class Reloc:
    offset: int = 0
    kind: int = RELOC_BASE
    value: int = 0
    addend: int = 0

    def words(self) -> List[int]:
        return [self.offset, self.kind, self.value, self.addend]


ImportName = Union[str, bytes]
COUNT_FIELDS = ("segment_count", "reloc_count", "import_count", "module_count", "binding_count")
SCALAR_FIELDS = ("version", "image_size", "entry", "capabilities", "procparam_offset",
                 "tls_offset", "tls_filesz", "tls_memsz", "tls_align") + COUNT_FIELDS
RECORD_LISTS = {"segment": ("segments", Segment), "reloc": ("relocs", Reloc),
                "module": ("modules", Module), "binding": ("bindings", Binding),
                "import": ("imports", None)}


@dataclass
class BootFile:
    """Every field of a boot file.  The counts and image_size are None by
    default, meaning "the length of the list / image"; set them to write a
    count that disagrees with the records.  Records are always written as
    present in the lists, whatever the counts say, so a wrong count yields a
    misaligned or truncated file exactly as a bad writer would produce.

    Version decides the layout: 1 (no capabilities word), 2, 3 (one 6-word
    module record from modules[0], or zeros when the list is empty, then
    binding_count, procparam_offset), 4 (as 3 plus the main TLS words), 5
    (procparam, TLS words, module_count, 7-word records, binding_count).
    Versions 1 and 2 write no bindings.  `magic` (8 bytes) replaces the magic
    that the version implies; `trailer` is appended after the image;
    `truncate` cuts that many bytes off the end of the serialised file.
    """
    version: int = 5
    image: bytearray = field(default_factory=bytearray)
    entry: int = 0
    capabilities: int = 1
    procparam_offset: int = 0
    tls_offset: int = 0
    tls_filesz: int = 0
    tls_memsz: int = 0
    tls_align: int = 0
    modules: List[Module] = field(default_factory=list)
    bindings: List[Binding] = field(default_factory=list)
    segments: List[Segment] = field(default_factory=list)
    imports: List[ImportName] = field(default_factory=list)
    relocs: List[Reloc] = field(default_factory=list)
    image_size: Optional[int] = None
    segment_count: Optional[int] = None
    reloc_count: Optional[int] = None
    import_count: Optional[int] = None
    module_count: Optional[int] = None
    binding_count: Optional[int] = None
    magic: Optional[bytes] = None
    trailer: bytes = b""
    truncate: int = 0
    # Not serialised: what the packer knows about the layout (pack() fills it).
    layout: Optional["Layout"] = field(default=None, compare=False, repr=False)

    # -- derived values --------------------------------------------------
    def count(self, name: str) -> int:
        """The count that will be written for one of COUNT_FIELDS."""
        explicit = getattr(self, name)
        if explicit is not None:
            return explicit
        return len({"segment_count": self.segments, "reloc_count": self.relocs,
                    "import_count": self.imports, "module_count": self.modules,
                    "binding_count": self.bindings}[name])

    def header_image_size(self) -> int:
        return len(self.image) if self.image_size is None else self.image_size

    def copy(self) -> "BootFile":
        """A deep copy, to mutate without touching the original."""
        c = dataclasses.replace(self)
        c.image = bytearray(self.image)
        c.modules = [dataclasses.replace(m) for m in self.modules]
        c.bindings = [dataclasses.replace(b) for b in self.bindings]
        c.segments = [dataclasses.replace(s) for s in self.segments]
        c.relocs = [dataclasses.replace(r) for r in self.relocs]
        c.imports = list(self.imports)
        return c

    # -- writer ----------------------------------------------------------
    def serialize(self) -> bytes:
        v = self.version
        words: List[int] = [self.header_image_size(), self.entry, self.count("segment_count"),
                            self.count("reloc_count"), self.count("import_count")]
        if v != 1:
            words.append(self.capabilities)
        main_tls = [self.tls_offset, self.tls_filesz, self.tls_memsz, self.tls_align]
        if v in (3, 4):
            first = self.modules[0] if self.modules else Module()
            words += first.words(with_index=False)
            words += [self.count("binding_count"), self.procparam_offset]
            if v == 4:
                words += main_tls
        elif v >= 5:
            words += [self.procparam_offset] + main_tls + [self.count("module_count")]
            for m in self.modules:
                words += m.words()
            words.append(self.count("binding_count"))
        if v >= 3:
            for b in self.bindings:
                words += b.words()
        for s in self.segments:
            words += s.words()
        out = bytearray(self.magic if self.magic is not None else b"ZNPROBE%d" % v)
        out += struct.pack("<%dQ" % len(words), *[w & MASK64 for w in words])
        for name in self.imports:
            raw = name.encode() if isinstance(name, str) else bytes(name)
            if len(raw) > NAME_FIELD or (isinstance(name, str) and len(raw) >= NAME_FIELD):
                raise MkbootError(f"import name longer than {NAME_FIELD - 1} bytes: {name!r}")
            out += raw.ljust(NAME_FIELD, b"\0")
        for r in self.relocs:
            out += struct.pack("<4Q", *[w & MASK64 for w in r.words()])
        out += self.image
        out += self.trailer
        if self.truncate:
            del out[max(0, len(out) - self.truncate):]
        return bytes(out)

    def write(self, path: str) -> None:
        data = self.serialize()
        with open(path, "wb") as f:
            f.write(data)

    # -- reader ----------------------------------------------------------
    @classmethod
    def parse(cls, data: bytes, validate: bool = True, page_size: int = PAGE) -> "BootFile":
        """Read a boot file like the runtime does.  With validate, every check
        of the runtime runs in its order and a failure raises
        BootFormatError with the runtime's message; without it only the
        structure is followed (truncation still raises)."""
        return _read(data, validate, page_size, strict=False)

    def check(self, page_size: int = PAGE, strict: bool = False) -> Optional[str]:
        """The runtime's loader message for this file, or None when accepted."""
        return diagnose(self.serialize(), page_size, strict)

    def dump(self) -> str:
        """A readable listing of every field and record."""
        lines = [f"version {self.version}  image_size {self.header_image_size():#x}  "
                 f"entry {self.entry:#x}  capabilities {self.capabilities}"]
        if self.version >= 3:
            lines.append(f"procparam_offset {self.procparam_offset:#x}  tls_offset "
                         f"{self.tls_offset:#x} tls_filesz {self.tls_filesz:#x} tls_memsz "
                         f"{self.tls_memsz:#x} tls_align {self.tls_align:#x}")
            for i, m in enumerate(self.modules):
                lines.append(f"module[{i}] base {m.base:#x} size {m.size:#x} init {m.init:#x} "
                             f"tls_offset {m.tls_offset:#x} tls_memsz {m.tls_memsz:#x} "
                             f"tls_filesz {m.tls_filesz:#x} tls_index {m.tls_index}")
            for i, b in enumerate(self.bindings):
                name = self.imports[b.import_index] if b.import_index < len(self.imports) else "?"
                lines.append(f"binding[{i}] import {b.import_index} ({_text(name)}) "
                             f"target {b.target:#x} kind {b.kind}")
        for i, s in enumerate(self.segments):
            rwx = "".join(c if s.flags & bit else "-" for c, bit in
                          (("r", SEG_READ), ("w", SEG_WRITE), ("x", SEG_EXEC)))
            lines.append(f"segment[{i}] offset {s.offset:#x} size {s.size:#x} flags {s.flags} {rwx}")
        sym = self.layout.import_symbols if self.layout else []
        for i, name in enumerate(self.imports):
            extra = f"  ({sym[i]})" if i < len(sym) else ""
            lines.append(f"import[{i}] {_text(name)}{extra}")
        for i, r in enumerate(self.relocs):
            lines.append(f"reloc[{i}] offset {r.offset:#x} kind {r.kind} value {r.value:#x} "
                         f"addend {r.addend:#x}")
        return "\n".join(lines) + "\n"


def _text(name: ImportName) -> str:
    raw = name.encode() if isinstance(name, str) else bytes(name)
    return raw.split(b"\0", 1)[0].decode("latin-1")


# ---------------------------------------------------------------------------
# Reference reader (mirrors the runtime's order of checks)

class _Stream:
    def __init__(self, data: bytes):
        self.data, self.pos = data, 0

    def word(self) -> int:
        if self.pos + 8 > len(self.data):
            raise BootFormatError("truncated boot file")
        (v,) = struct.unpack_from("<Q", self.data, self.pos)
        self.pos += 8
        return v

    def words(self, n: int) -> List[int]:
        if self.pos + 8 * n > len(self.data):
            raise BootFormatError("truncated boot file")
        out = list(struct.unpack_from("<%dQ" % n, self.data, self.pos))
        self.pos += 8 * n
        return out


def _inside(offset: int, size: int, base: int, length: int) -> bool:
    return offset >= base and offset - base <= length and size <= length - (offset - base)


def _in_segment(segments: Sequence[Segment], offset: int, size: int, flags: int = 0) -> bool:
    return any(_inside(offset, size, s.offset, s.size) and (s.flags & flags) == flags
               for s in segments)


def _applied_flags(segments: Sequence[Segment], offset: int, page_size: int) -> int:
    """Flags of the page at offset once the runtime has set the protections:
    no access outside the segments, each segment over its whole pages, a
    later segment over an earlier one."""
    flags = 0
    for s in segments:
        if s.offset <= offset < s.offset + _round_up(s.size, page_size):
            flags = s.flags
    return flags


def _accessible(segments: Sequence[Segment], offset: int, size: int, page_size: int,
                flags: int = 0) -> bool:
    """Every page of the range accessible with flags under the applied protections."""
    if size == 0:
        return True
    first = offset - offset % page_size
    for page in range(first, offset + size, page_size):
        applied = _applied_flags(segments, page, page_size)
        if applied == 0 or (applied & flags) != flags:
            return False
    return True


def _executable(segments: Sequence[Segment], offset: int, page_size: int) -> bool:
    return _in_segment(segments, offset, 1, SEG_EXEC) and \
        _accessible(segments, offset, 1, page_size, SEG_EXEC)


def _tls_readable(segments: Sequence[Segment], offset: int, size: int, page_size: int) -> bool:
    return _in_segment(segments, offset, size) and _accessible(segments, offset, size, page_size)


def _read(data: bytes, validate: bool, page_size: int, strict: bool,
          startup: bool = False) -> BootFile:
    def fail(message: str) -> None:
        if validate:
            raise BootFormatError(message)

    magic = bytes(data[:8])
    if len(magic) < 8 or not magic.startswith(b"ZNPROBE") or magic[7:8] not in b"12345":
        raise BootFormatError("bad boot file signature")
    v = magic[7] - ord("0")
    st = _Stream(data)
    st.pos = 8
    boot = BootFile(version=v)
    boot.image_size, boot.entry, nseg, nrel, nimp = st.words(5)
    boot.capabilities = 0
    if v >= 2:
        boot.capabilities = st.word()
        if boot.capabilities >= 2:
            fail("unknown runtime capabilities")
    size = boot.image_size
    if not (1 <= size <= IMAGE_MAX) or boot.entry >= size or not (1 <= nseg <= SEGMENTS_MAX) \
            or nrel > RELOCS_MAX or nimp > IMPORTS_MAX:
        fail("boot file limits exceeded")
        if nseg > SEGMENTS_MAX * 1024 or nrel > RELOCS_MAX * 16 or nimp > IMPORTS_MAX * 16:
            raise BootFormatError("truncated boot file")  # unvalidated: refuse absurd counts
    nmod = 0
    nbind = 0
    if v in (3, 4):
        nmod = 1
        w = st.words(6)
        boot.modules = [Module(*w, tls_index=2)]
        nbind, boot.procparam_offset = st.words(2)
        if v == 4:
            boot.tls_offset, boot.tls_filesz, boot.tls_memsz, boot.tls_align = st.words(4)
    elif v == 5:
        boot.procparam_offset = st.word()
        boot.tls_offset, boot.tls_filesz, boot.tls_memsz, boot.tls_align = st.words(4)
        nmod = st.word()
        if not 1 <= nmod <= MODULES_MAX:
            fail("invalid module count")
            nmod = min(nmod, MODULES_MAX)
        boot.modules = [Module(*st.words(7)) for _ in range(nmod)]
        nbind = st.word()
    if v >= 3:
        t = boot
        a = t.tls_align
        if t.tls_filesz > t.tls_memsz or t.tls_memsz > TLS_MAX or t.tls_offset > size \
                or t.tls_filesz > size - t.tls_offset or a > TLS_ALIGN_MAX or (a & (a - 1)):
            fail("invalid eboot TLS metadata")
        for m in boot.modules:
            if not _module_valid(m, size):
                fail("invalid linked module metadata")
        if nbind > nimp:
            fail("invalid binding count")
        bound: Dict[int, Binding] = {}
        for _ in range(nbind):
            b = Binding(*st.words(3))
            in_module = any(m.base <= b.target < m.base + m.size for m in boot.modules)
            if not in_module or b.import_index >= nimp or b.kind not in (1, 2) \
                    or bound.get(b.import_index, Binding(target=0)).target != 0:
                fail("invalid native binding")
            bound[b.import_index] = b
            boot.bindings.append(b)
    boot.segments = [Segment(*w) for w in _chunks(st.words(3 * nseg), 3)]
    for s in boot.segments:
        if s.offset > size or s.size > size - s.offset or s.offset % page_size or s.flags >= 8:
            fail("bad segment")
    if st.pos + NAME_FIELD * nimp > len(data):
        raise BootFormatError("truncated import names")
    for i in range(nimp):
        raw = bytes(data[st.pos:st.pos + NAME_FIELD])
        st.pos += NAME_FIELD
        if b"\0" not in raw:
            fail("unterminated import name")
            boot.imports.append(raw)
        else:
            boot.imports.append(raw.split(b"\0", 1)[0].decode("latin-1"))
    boot.relocs = [Reloc(*w) for w in _chunks(st.words(4 * nrel), 4)]
    for r in boot.relocs:
        if not _in_segment(boot.segments, r.offset, 8) or r.kind > 2 \
                or (r.kind != 0 and r.value >= nimp) or (r.kind != 2 and r.addend != 0) \
                or r.addend >= page_size:
            fail("bad relocation")
    if v >= 3:
        segs = boot.segments
        for m in boot.modules:
            if not _in_segment(segs, m.init, 1) or (
                    m.tls_index != 0 and not _tls_readable(segs, m.tls_offset, m.tls_memsz,
                                                           page_size)):
                fail("unmapped module metadata")
        if boot.tls_filesz and not _tls_readable(segs, boot.tls_offset, boot.tls_filesz,
                                                 page_size):
            fail("unmapped module metadata")
        if not _in_segment(boot.segments, boot.procparam_offset, 64):
            fail("unmapped procparam")
        for b in boot.bindings:
            if not _in_segment(boot.segments, b.target, 1):
                fail("unmapped native export")
            if b.kind == 1 and not _executable(boot.segments, b.target, page_size):
                fail("native function is not executable")
    rest = len(data) - st.pos
    if rest != size:
        fail("incorrect memory image size")
    boot.image = bytearray(data[st.pos:st.pos + size])
    if rest > size:
        boot.trailer = bytes(data[st.pos + size:])
    if startup:
        if not _executable(boot.segments, boot.entry, page_size):
            fail("entry is not executable")
        if v >= 3 and not strict and boot.capabilities & 1:
            for m in boot.modules:
                if not _executable(boot.segments, m.init, page_size):
                    fail("module init is not executable")
    # Counts stay derived (the lists hold exactly the records read); the
    # header's image_size is kept only when the image bytes disagree with it.
    boot.module_count = nmod if v == 5 and nmod != len(boot.modules) else None
    boot.image_size = None if len(boot.image) == size else size
    return boot


def _module_valid(m: Module, size: int) -> bool:
    if m.base >= size or not 1 <= m.size <= size - m.base:
        return False
    if m.init < m.base or m.init - m.base >= m.size:
        return False
    if m.tls_index != 0:
        if m.tls_offset >= size or m.tls_memsz > size - m.tls_offset or m.tls_memsz > TLS_MAX:
            return False
        if m.tls_index > 7 or m.tls_index == 1 or m.tls_filesz > m.tls_memsz:
            return False
    return True


def _chunks(items: List[int], n: int) -> Iterable[List[int]]:
    for i in range(0, len(items), n):
        yield items[i:i + n]


def diagnose(data: bytes, page_size: int = PAGE, strict: bool = False,
             startup: bool = True) -> Optional[str]:
    """The loader message ("ERROR: %s") the runtime gives for these bytes, or
    None when it accepts them.  With startup, also the two start-up checks
    that need only the file: "entry is not executable" and, in native mode,
    "module init is not executable".  Not covered: allocation failures and
    "native export kind/range mismatch" (it depends on the resolver chain)."""
    try:
        _read(data, True, page_size, strict, startup)
    except BootFormatError as e:
        return str(e)
    return None


# ---------------------------------------------------------------------------
# A small valid file without gcc

def _exit_code(code: int) -> bytes:
    # mov eax, 231 (exit_group); mov edi, code; syscall; ud2
    return b"\xb8\xe7\x00\x00\x00\xbf" + struct.pack("<I", code & 0xFFFFFFFF) + b"\x0f\x05\x0f\x0b"


def minimal(version: int = 5, capabilities: int = 1, exit_code: int = 0) -> BootFile:
    """A small boot file that passes every check of the runtime, for negative
    tests that break one field.  Layout (image offsets):

      0x0000 r-x  main code: entry at 0: exit_group(exit_code) as a raw
                  Linux system call (no import needed)
      0x1000 rw-  main data: process parameters (64 bytes, SDK 0x04508101 at
                  +16) at 0x1000; relocation slots 0x1040, 0x1048, 0x1050;
                  main TLS image 16 of 32 bytes at 0x1100 (align 16) from v4
      0x2000 r-x  module 0 code: init at 0x2000 (xor eax,eax; ret); exported
                  function at 0x2010 (ret)
      0x3000 rw-  module 0 data: module TLS image 8 of 16 bytes at 0x3000
                  (index 2); exported data at 0x3100
      image_size 0x4000

    From version 3 on: import 0 "zarn_test_function" bound to 0x2010 (kind
    1), import 1 "zarn_test_data" bound to 0x3100 (kind 2); relocations kind
    0 at 0x1040 (value 0x2010), kind 1 at 0x1048 (import 0), kind 2 at
    0x1050 (import 1, addend 8).  Versions 1 and 2 keep the same image and
    segments with one kind-0 relocation and no imports."""
    image = bytearray(0x4000)
    code = _exit_code(exit_code)
    image[0:len(code)] = code
    struct.pack_into("<QIII", image, 0x1000, 64, 0x4942524F, 1, 0x04508101)
    image[0x1100:0x1110] = bytes(range(1, 17))
    image[0x2000:0x2003] = b"\x31\xc0\xc3"
    image[0x2010:0x2011] = b"\xc3"
    image[0x3000:0x3008] = b"MODTLS!\0"
    boot = BootFile(version=version, image=image, entry=0, capabilities=capabilities,
                    segments=[Segment(0x0000, 0x1000, SEG_READ | SEG_EXEC),
                              Segment(0x1000, 0x1000, SEG_READ | SEG_WRITE),
                              Segment(0x2000, 0x1000, SEG_READ | SEG_EXEC),
                              Segment(0x3000, 0x1000, SEG_READ | SEG_WRITE)])
    if version <= 2:
        boot.relocs = [Reloc(0x1040, RELOC_BASE, 0x2010, 0)]
        return boot
    boot.procparam_offset = 0x1000
    if version >= 4:
        boot.tls_offset, boot.tls_filesz, boot.tls_memsz, boot.tls_align = 0x1100, 16, 32, 16
    boot.modules = [Module(0x2000, 0x2000, 0x2000, 0x3000, 16, 8, 2)]
    boot.imports = [import_name("zarn_test_function"), import_name("zarn_test_data")]
    boot.bindings = [Binding(0, 0x2010, BIND_FUNC), Binding(1, 0x3100, BIND_DATA)]
    boot.relocs = [Reloc(0x1040, RELOC_BASE, 0x2010, 0), Reloc(0x1048, RELOC_FUNC, 0, 0),
                   Reloc(0x1050, RELOC_DATA, 1, 8)]
    return boot


# ---------------------------------------------------------------------------
# ELF reading

PT_LOAD, PT_DYNAMIC, PT_TLS = 1, 2, 7
PF_X, PF_W, PF_R = 1, 2, 4
SHT_SYMTAB, SHT_DYNSYM = 2, 11
SHF_EXECINSTR = 4
STT_OBJECT, STT_FUNC, STT_SECTION, STT_TLS, STT_GNU_IFUNC = 1, 2, 3, 6, 10
STB_LOCAL = 0
SHN_UNDEF, SHN_ABS = 0, 0xFFF1
DT_NULL, DT_PLTRELSZ, DT_HASH, DT_STRTAB, DT_SYMTAB, DT_RELA, DT_RELASZ, DT_RELAENT = \
    0, 2, 4, 5, 6, 7, 8, 9
DT_STRSZ, DT_SYMENT, DT_REL, DT_PLTREL, DT_TEXTREL, DT_JMPREL = 10, 11, 17, 20, 22, 23
DT_RELR = 36

R_X86_64 = {0: "R_X86_64_NONE", 1: "R_X86_64_64", 2: "R_X86_64_PC32", 3: "R_X86_64_GOT32",
            4: "R_X86_64_PLT32", 5: "R_X86_64_COPY", 6: "R_X86_64_GLOB_DAT",
            7: "R_X86_64_JUMP_SLOT", 8: "R_X86_64_RELATIVE", 9: "R_X86_64_GOTPCREL",
            10: "R_X86_64_32", 11: "R_X86_64_32S", 12: "R_X86_64_16", 13: "R_X86_64_PC16",
            14: "R_X86_64_8", 15: "R_X86_64_PC8", 16: "R_X86_64_DTPMOD64",
            17: "R_X86_64_DTPOFF64", 18: "R_X86_64_TPOFF64", 19: "R_X86_64_TLSGD",
            20: "R_X86_64_TLSLD", 21: "R_X86_64_DTPOFF32", 22: "R_X86_64_GOTTPOFF",
            23: "R_X86_64_TPOFF32", 24: "R_X86_64_PC64", 25: "R_X86_64_GOTOFF64",
            26: "R_X86_64_GOTPC32", 32: "R_X86_64_SIZE32", 33: "R_X86_64_SIZE64",
            34: "R_X86_64_GOTPC32_TLSDESC", 35: "R_X86_64_TLSDESC_CALL",
            36: "R_X86_64_TLSDESC", 37: "R_X86_64_IRELATIVE", 38: "R_X86_64_RELATIVE64"}
R_NONE, R_64, R_GLOB_DAT, R_JUMP_SLOT, R_RELATIVE = 0, 1, 6, 7, 8
R_DTPMOD64, R_DTPOFF64, R_TPOFF64 = 16, 17, 18


@dataclass
class Symbol:
    name: str
    value: int
    size: int
    type: int
    bind: int
    shndx: int
    other: int

    @property
    def defined(self) -> bool:
        return self.shndx != SHN_UNDEF

    @property
    def exported(self) -> bool:
        return self.defined and self.bind != STB_LOCAL and (self.other & 3) in (0, 3) \
            and self.type not in (STT_SECTION, 4)


@dataclass
class Phdr:
    type: int
    flags: int
    offset: int
    vaddr: int
    filesz: int
    memsz: int
    align: int


@dataclass
class Rela:
    offset: int
    type: int
    sym: int
    addend: int


class Elf:
    """Just enough of an ELF64 x86-64 shared object."""

    def __init__(self, path: str, label: Optional[str] = None):
        self.path = path
        self.label = label or os.path.basename(path)
        try:
            with open(path, "rb") as f:
                self.data = f.read()
        except OSError as e:
            raise MkbootError(f"cannot read {path}: {e.strerror}") from None
        d = self.data
        if d[:4] != b"\x7fELF" or len(d) < 64:
            raise MkbootError(f"{self.label}: not an ELF file")
        if d[4] != 2 or d[5] != 1:
            raise MkbootError(f"{self.label}: not a 64-bit little-endian ELF file")
        (e_type, e_machine, _, self.entry, phoff, shoff, _, _, phentsize, phnum, shentsize,
         shnum, shstrndx) = struct.unpack_from("<HHIQQQIHHHHHH", d, 16)
        if e_machine != 62:
            raise MkbootError(f"{self.label}: not an x86-64 object (e_machine {e_machine})")
        if e_type != 3:
            raise MkbootError(f"{self.label}: not a shared object (ET_DYN); link with -shared")
        self.phdrs = []
        for i in range(phnum):
            p_type, p_flags, p_offset, p_vaddr, _, p_filesz, p_memsz, p_align = \
                struct.unpack_from("<IIQQQQQQ", d, phoff + i * phentsize)
            self.phdrs.append(Phdr(p_type, p_flags, p_offset, p_vaddr, p_filesz, p_memsz, p_align))
        self.sections = []
        if shoff and shnum:
            raw = []
            for i in range(shnum):
                raw.append(struct.unpack_from("<IIQQQQIIQQ", d, shoff + i * shentsize))
            strtab = raw[shstrndx] if shstrndx < len(raw) else None
            for s in raw:
                name = self._cstr(strtab[4] + s[0]) if strtab else ""
                self.sections.append({"name": name, "type": s[1], "flags": s[2], "addr": s[3],
                                      "offset": s[4], "size": s[5], "link": s[6],
                                      "entsize": s[9]})
        self.loads = [p for p in self.phdrs if p.type == PT_LOAD and p.memsz > 0]
        if not self.loads:
            raise MkbootError(f"{self.label}: no PT_LOAD segments")
        tls = [p for p in self.phdrs if p.type == PT_TLS]
        self.tls = tls[0] if tls else None
        self._read_dynamic()
        self.symtab = self._read_symtab()

    def _cstr(self, off: int) -> str:
        end = self.data.find(b"\0", off)
        return self.data[off:end if end >= 0 else len(self.data)].decode("latin-1")

    def file_offset(self, vaddr: int, size: int = 1) -> int:
        for p in self.loads:
            if p.vaddr <= vaddr and vaddr + size <= p.vaddr + p.filesz:
                return p.offset + (vaddr - p.vaddr)
        raise MkbootError(f"{self.label}: address {vaddr:#x} is not in the file")

    def _read_dynamic(self) -> None:
        dyn = [p for p in self.phdrs if p.type == PT_DYNAMIC]
        self.dynamic: Dict[int, int] = {}
        self.relas: List[Rela] = []
        self.dynsym: List[Symbol] = []
        if not dyn:
            return
        p = dyn[0]
        for i in range(p.filesz // 16):
            tag, val = struct.unpack_from("<qQ", self.data, p.offset + 16 * i)
            if tag == DT_NULL:
                break
            self.dynamic.setdefault(tag, val)
        dt = self.dynamic
        if DT_REL in dt:
            raise MkbootError(f"{self.label}: REL relocations (DT_REL) are not supported")
        if DT_RELR in dt:
            raise MkbootError(f"{self.label}: RELR relocations are not supported; "
                              "link without -z pack-relative-relocs")
        if DT_TEXTREL in dt:
            raise MkbootError(f"{self.label}: text relocations; compile with -fPIC")
        if dt.get(DT_PLTREL, 7) != 7 and DT_JMPREL in dt:
            raise MkbootError(f"{self.label}: PLT relocations are not RELA")
        strtab = dt.get(DT_STRTAB)
        symtab = dt.get(DT_SYMTAB)
        if symtab is not None and strtab is not None:
            count = None
            for s in self.sections:
                if s["type"] == SHT_DYNSYM:
                    count = s["size"] // 24
            if count is None and DT_HASH in dt:
                count = struct.unpack_from("<II", self.data, self.file_offset(dt[DT_HASH], 8))[1]
            if count is None:
                raise MkbootError(f"{self.label}: cannot size .dynsym; link with "
                                  "-Wl,--hash-style=sysv or keep section headers")
            soff = self.file_offset(symtab, 24 * max(count, 1))
            stroff = self.file_offset(strtab)
            for i in range(count):
                name, info, other, shndx, value, size = \
                    struct.unpack_from("<IBBHQQ", self.data, soff + 24 * i)
                self.dynsym.append(Symbol(self._cstr(stroff + name), value, size, info & 15,
                                          info >> 4, shndx, other))
        for addr_tag, size_tag in ((DT_RELA, DT_RELASZ), (DT_JMPREL, DT_PLTRELSZ)):
            if addr_tag in dt and dt.get(size_tag, 0):
                off = self.file_offset(dt[addr_tag], dt[size_tag])
                for i in range(dt[size_tag] // 24):
                    r_offset, r_info, r_addend = struct.unpack_from("<QQq", self.data, off + 24 * i)
                    self.relas.append(Rela(r_offset, r_info & 0xFFFFFFFF, r_info >> 32, r_addend))

    def _read_symtab(self) -> List[Symbol]:
        out = []
        for s in self.sections:
            if s["type"] != SHT_SYMTAB:
                continue
            strsec = self.sections[s["link"]]
            for i in range(s["size"] // 24):
                name, info, other, shndx, value, size = \
                    struct.unpack_from("<IBBHQQ", self.data, s["offset"] + 24 * i)
                out.append(Symbol(self._cstr(strsec["offset"] + name), value, size, info & 15,
                                  info >> 4, shndx, other))
        return out

    def find(self, name: str) -> Optional[Symbol]:
        """A defined symbol by name: .dynsym first, then .symtab (globals first)."""
        for table in (self.dynsym, [s for s in self.symtab if s.bind != STB_LOCAL],
                      [s for s in self.symtab if s.bind == STB_LOCAL]):
            for s in table:
                if s.name == name and s.defined:
                    return s
        return None

    def exports(self) -> Dict[str, Symbol]:
        out: Dict[str, Symbol] = {}
        for s in self.dynsym:
            if s.exported and s.name:
                out.setdefault(s.name, s)
        return out

    def extent(self) -> int:
        """Bytes from vaddr 0 to the end of the last segment, page-rounded."""
        return _round_up(max(p.vaddr + p.memsz for p in self.loads), PAGE)

    def exec_sections(self) -> List[dict]:
        return [s for s in self.sections if s["flags"] & SHF_EXECINSTR and s["size"]]


def _round_up(v: int, a: int) -> int:
    return (v + a - 1) // a * a


# ---------------------------------------------------------------------------
# Packing

@dataclass
class ModuleSpec:
    path: str
    init: Optional[str] = None   # initialiser symbol; default "module_start"


@dataclass
class ObjectLayout:
    label: str
    path: str
    base: int
    size: int
    elf: Elf = field(repr=False)

    def symbol(self, name: str) -> int:
        """Image offset of a symbol defined in this object."""
        s = self.elf.find(name)
        if s is None:
            raise MkbootError(f"{self.label}: symbol {name} is not defined")
        return self.base + s.value


@dataclass
class Layout:
    objects: List[ObjectLayout]                  # main first, then modules in order
    import_symbols: List[str]                    # symbol name of each import
    fs_rewrites: List[int]                       # image offsets of rewritten loads

    def symbol(self, name: str, obj: int = 0) -> int:
        return self.objects[obj].symbol(name)


def pack(main: str, modules: Sequence[Union[ModuleSpec, str]] = (), version: int = 5,
         capabilities: int = 1, libs: Optional[Dict[str, str]] = None,
         data: Sequence[str] = (), procparam: Optional[str] = None,
         entry: Optional[str] = None, fs_scan: str = "objdump",
         objdump: Optional[str] = None, import_table: Optional[str] = None,
         warn=None) -> BootFile:
    """Lay out a main object and linked modules into a valid boot file.

    modules: module 0 is the guest C library.  libs: symbol -> library
    overrides.  data: extra data-import symbol names.  procparam: symbol of
    the 64-byte process-parameter block (default sceProcessParam when the main
    object defines it).  entry: entry symbol (default e_entry, else _start).
    fs_scan: "objdump" (find fs: prefixes at instruction starts with objdump;
    refuse all but the exact thread-pointer load), "bytes" (rewrite the exact
    9-byte load wherever it occurs, refuse nothing) or "none".
    Raises MkbootError for anything that cannot be represented.
    """
    if version not in (1, 2, 3, 4, 5):
        raise MkbootError(f"version must be 1 to 5, not {version}")
    if capabilities not in (0, 1):
        raise MkbootError("capabilities must be 0 or 1")
    if fs_scan not in ("objdump", "bytes", "none"):
        raise MkbootError(f"unknown fs scan mode {fs_scan}")
    warn = warn or (lambda message: None)
    libs = dict(libs or {})
    specs = [m if isinstance(m, ModuleSpec) else ModuleSpec(m) for m in modules]
    if version <= 2 and specs:
        raise MkbootError(f"version {version} has no linked modules; use version 3 to 5")
    if version in (3, 4) and len(specs) != 1:
        raise MkbootError(f"version {version} holds exactly one linked module, "
                          f"{len(specs)} given")
    if version == 5 and not 1 <= len(specs) <= MODULES_MAX:
        raise MkbootError(f"version 5 needs 1 to {MODULES_MAX} linked modules "
                          f"(--module), {len(specs)} given")
    if version <= 2 and procparam:
        raise MkbootError(f"version {version} has no process parameters")
    data_imports = set(DATA_IMPORTS) | set(data)

    # Layout: main at 0 as linked, modules on following 64 KiB boundaries.
    elfs = [Elf(main, os.path.basename(main))]
    objects = [ObjectLayout(elfs[0].label, main, 0, elfs[0].extent(), elfs[0])]
    end = objects[0].size
    for spec in specs:
        e = Elf(spec.path, os.path.basename(spec.path))
        base = _round_up(end, MODULE_ALIGN)
        objects.append(ObjectLayout(e.label, spec.path, base, e.extent(), e))
        end = base + objects[-1].size
    image_size = end
    if image_size > IMAGE_MAX:
        raise MkbootError(f"image of {image_size:#x} bytes exceeds 512 MiB")
    image = bytearray(image_size)
    segments: List[Segment] = []
    for obj in objects:
        for p in obj.elf.loads:
            start = obj.base + p.vaddr
            if p.filesz:
                image[start:start + p.filesz] = obj.elf.data[p.offset:p.offset + p.filesz]
            flags = (SEG_EXEC if p.flags & PF_X else 0) | (SEG_WRITE if p.flags & PF_W else 0) \
                | (SEG_READ if p.flags & PF_R else 0)
            offset = start & ~(PAGE - 1)
            segments.append(Segment(offset, start + p.memsz - offset, flags))
    pages = sorted((s.offset, _round_up(s.offset + s.size, PAGE), i)
                   for i, s in enumerate(segments))
    for (a0, a1, ia), (b0, b1, ib) in zip(pages, pages[1:]):
        if b0 < a1:
            raise MkbootError(
                f"segments {ia} and {ib} share the 4 KiB page at image offset {b0:#x}; link "
                "with -Wl,-z,max-page-size=0x1000 -Wl,-z,separate-code")
    if len(segments) > SEGMENTS_MAX:
        raise MkbootError(f"{len(segments)} segments; a boot file holds at most {SEGMENTS_MAX}")

    def segment_of(offset: int, size: int = 1) -> Optional[Segment]:
        for s in segments:
            if _inside(offset, size, s.offset, s.size):
                return s
        return None

    # Module records and TLS.
    boot = BootFile(version=version, image=image, capabilities=capabilities, segments=segments)
    tls_index: Dict[int, int] = {}
    next_index = 2
    for k, (obj, spec) in enumerate(zip(objects[1:], specs), start=1):
        init_name = spec.init or "module_start"
        init_sym = obj.elf.find(init_name)
        if init_sym is None:
            raise MkbootError(f"{obj.label}: no initialiser symbol {init_name}; "
                              "use --module PATH:init=SYMBOL")
        init = obj.base + init_sym.value
        seg = segment_of(init)
        if seg is None or not seg.flags & SEG_EXEC:
            raise MkbootError(f"{obj.label}: initialiser {init_name} is not in executable code")
        m = Module(obj.base, obj.size, init)
        t = obj.elf.tls
        if t is not None and t.memsz:
            if next_index > 7:
                raise MkbootError(f"{obj.label}: more than 6 linked modules with TLS")
            if t.memsz > TLS_MAX:
                raise MkbootError(f"{obj.label}: TLS block of {t.memsz:#x} bytes exceeds 1 MiB")
            m.tls_offset, m.tls_memsz, m.tls_filesz = obj.base + t.vaddr, t.memsz, t.filesz
            m.tls_index = next_index
            tls_index[k] = next_index
            next_index += 1
        elif version in (3, 4):
            m.tls_offset = init          # index 2 is implied; an empty block at the init
        boot.modules.append(m)
    main_tls = elfs[0].tls if elfs[0].tls is not None and elfs[0].tls.memsz else None
    if main_tls is not None:
        if version < 4:
            raise MkbootError(f"{objects[0].label}: thread-local storage needs version 4 or 5")
        if main_tls.memsz > TLS_MAX:
            raise MkbootError(f"{objects[0].label}: TLS block exceeds 1 MiB")
        if main_tls.align > TLS_ALIGN_MAX or main_tls.align & (main_tls.align - 1):
            raise MkbootError(f"{objects[0].label}: TLS alignment {main_tls.align:#x} "
                              "is not a power of two up to 0x1000")
        boot.tls_offset, boot.tls_filesz = main_tls.vaddr, main_tls.filesz
        boot.tls_memsz, boot.tls_align = main_tls.memsz, main_tls.align

    # Process parameters.
    if version >= 3:
        name = procparam or "sceProcessParam"
        sym = elfs[0].find(name)
        if sym is None and procparam:
            raise MkbootError(f"{objects[0].label}: process-parameter symbol {name} "
                              "is not defined")
        if sym is not None:
            if sym.size and sym.size < 64:
                raise MkbootError(f"{objects[0].label}: {name} has {sym.size} bytes; "
                                  "the process parameters need 64")
            if segment_of(sym.value, 64) is None:
                raise MkbootError(f"{objects[0].label}: the 64 bytes of {name} are not "
                                  "inside one segment")
            boot.procparam_offset = sym.value
    elif elfs[0].find("sceProcessParam") is not None:
        warn(f"version {version} has no process parameters; sceProcessParam ignored")

    # Entry point.
    if entry:
        sym = elfs[0].find(entry)
        if sym is None:
            raise MkbootError(f"{objects[0].label}: entry symbol {entry} is not defined")
        boot.entry = sym.value
    elif elfs[0].entry:
        boot.entry = elfs[0].entry
    else:
        sym = elfs[0].find("_start")
        if sym is None:
            raise MkbootError(f"{objects[0].label}: no entry point (e_entry 0, no _start)")
        boot.entry = sym.value
    seg = segment_of(boot.entry)
    if seg is None or not seg.flags & SEG_EXEC:
        raise MkbootError(f"{objects[0].label}: entry {boot.entry:#x} is not in executable code")

    # Relocations, imports, bindings.
    exports = [(k, obj, obj.elf.exports()) for k, obj in enumerate(objects) if k > 0]
    import_index: Dict[str, int] = {}
    import_symbols: List[str] = []
    binding_of: Dict[int, Binding] = {}

    def get_import(symbol: str) -> int:
        name = import_name(symbol, libs, import_table)
        if len(name) >= NAME_FIELD:
            raise MkbootError(f"import name of {symbol} is longer than 127 bytes: {name}")
        if name not in import_index:
            import_index[name] = len(boot.imports)
            boot.imports.append(name)
            import_symbols.append(symbol)
        return import_index[name]

    for k, obj in enumerate(objects):
        e = obj.elf
        where = obj.label
        for r in e.relas:
            slot = obj.base + r.offset
            tname = R_X86_64.get(r.type, f"relocation type {r.type}")
            sym = e.dynsym[r.sym] if r.sym and r.sym < len(e.dynsym) else None
            if r.sym and sym is None:
                raise MkbootError(f"{where}: {tname} at {r.offset:#x} names symbol {r.sym} "
                                  "beyond .dynsym")
            sname = sym.name if sym else "(none)"
            ctx = f"{where}: {tname} at {r.offset:#x} against {sname}"
            if r.type == R_NONE:
                continue
            if segment_of(slot, 8) is None:
                raise MkbootError(f"{ctx}: the 8-byte slot is not inside one segment")
            if r.type == R_RELATIVE:
                boot.relocs.append(Reloc(slot, RELOC_BASE, (obj.base + r.addend) & MASK64, 0))
            elif r.type in (R_64, R_GLOB_DAT, R_JUMP_SLOT):
                if sym is None or sym.shndx == SHN_ABS:
                    value = (sym.value if sym else 0) + r.addend
                    struct.pack_into("<Q", image, slot, value & MASK64)
                    continue
                if sym.type == STT_TLS:
                    raise MkbootError(f"{ctx}: a TLS symbol needs a TLS relocation")
                if sym.type == STT_GNU_IFUNC:
                    raise MkbootError(f"{ctx}: indirect functions (IFUNC) are not supported")
                if sym.defined:
                    boot.relocs.append(Reloc(slot, RELOC_BASE,
                                             (obj.base + sym.value + r.addend) & MASK64, 0))
                    continue
                provider = next(((m, o, ex[sym.name]) for m, o, ex in exports
                                 if m != k and sym.name in ex), None)
                index = get_import(sym.name)
                if provider is not None:
                    _, pobj, psym = provider
                    kind = BIND_FUNC if psym.type in (STT_FUNC,) else BIND_DATA
                    if psym.type == STT_GNU_IFUNC:
                        raise MkbootError(f"{ctx}: {pobj.label} exports it as an IFUNC")
                    if psym.type == STT_TLS:
                        raise MkbootError(f"{ctx}: {pobj.label} exports it as TLS")
                    target = pobj.base + psym.value
                    if index not in binding_of:
                        binding_of[index] = Binding(index, target, kind)
                        boot.bindings.append(binding_of[index])
                    kind = binding_of[index].kind
                    if kind == BIND_DATA:
                        tseg = segment_of(binding_of[index].target, max(r.addend, 0))
                        if tseg is None:
                            raise MkbootError(f"{ctx}: addend {r.addend} leaves the segment "
                                              "of the exported data")
                else:
                    is_data = r.type != R_JUMP_SLOT and sym.name in data_imports
                    kind = RELOC_DATA if is_data else RELOC_FUNC
                if kind == RELOC_FUNC and r.addend != 0:
                    raise MkbootError(f"{ctx}: a function import cannot take addend {r.addend}")
                if kind == RELOC_DATA and not 0 <= r.addend < PAGE:
                    raise MkbootError(f"{ctx}: data-import addend {r.addend} outside 0 to 4095")
                boot.relocs.append(Reloc(slot, kind, index, r.addend if kind == RELOC_DATA else 0))
            elif r.type in (R_DTPMOD64, R_DTPOFF64):
                if k == 0:
                    raise MkbootError(f"{ctx}: the main object uses general- or local-dynamic "
                                      "TLS; use the initial-exec model (ZARN_TLS_ADDR)")
                if sym is not None and not sym.defined:
                    raise MkbootError(f"{ctx}: TLS of another object is not supported")
                if k not in tls_index:
                    raise MkbootError(f"{ctx}: the module has no TLS segment")
                if r.type == R_DTPMOD64:
                    value = tls_index[k]
                else:
                    value = (sym.value if sym else 0) + r.addend
                struct.pack_into("<Q", image, slot, value & MASK64)
            elif r.type == R_TPOFF64:
                if k != 0:
                    raise MkbootError(f"{ctx}: static TLS (initial-exec) in a linked module is "
                                      "not supported; use the global-dynamic model")
                if main_tls is None:
                    raise MkbootError(f"{ctx}: the main object has no TLS segment")
                if sym is not None and not sym.defined:
                    raise MkbootError(f"{ctx}: TLS of another object is not supported")
                align = main_tls.align or 16
                value = (sym.value if sym else 0) + r.addend - _round_up(main_tls.memsz, align)
                struct.pack_into("<Q", image, slot, value & MASK64)
            else:
                raise MkbootError(f"{ctx}: unsupported relocation type {tname}")

    if len(boot.imports) > IMPORTS_MAX:
        raise MkbootError(f"{len(boot.imports)} imports; a boot file holds at most {IMPORTS_MAX}")
    if len(boot.relocs) > RELOCS_MAX:
        raise MkbootError(f"{len(boot.relocs)} relocations; at most {RELOCS_MAX}")
    if version <= 2:
        boot.bindings = []

    # Thread-pointer loads.
    rewrites: List[int] = []
    for obj in objects:
        rewrites += _rewrite_fs(obj, image, fs_scan, objdump)

    boot.layout = Layout(objects, import_symbols, rewrites)
    problem = diagnose(boot.serialize())
    if problem:
        raise MkbootError(f"the runtime would refuse the packed file: {problem}")
    return boot


_OBJDUMP_LINE = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f]{2}(?: [0-9a-f]{2})*)\s*(?:\t(.*))?$")
_LEGACY_PREFIXES = frozenset((0xF0, 0xF2, 0xF3, 0x2E, 0x36, 0x3E, 0x26, 0x64, 0x65, 0x66, 0x67))


def _find_objdump(objdump: Optional[str]) -> str:
    path = objdump or os.environ.get("MKBOOT_OBJDUMP") or shutil.which("objdump")
    if not path:
        raise MkbootError("objdump (binutils) not found; it finds fs: prefixes at instruction "
                          "starts; give --objdump PATH or use --fs-scan bytes")
    return path


def _rewrite_fs(obj: ObjectLayout, image: bytearray, mode: str,
                objdump: Optional[str]) -> List[int]:
    """Rewrite `mov rax, fs:[0]` to the gs: form in the object's code; refuse
    every other fs:-prefixed instruction.  Returns the image offsets rewritten."""
    if mode == "none":
        return []
    exec_ranges = [(obj.base + p.vaddr, obj.base + p.vaddr + p.filesz)
                   for p in obj.elf.loads if p.flags & PF_X]
    out: List[int] = []
    if mode == "bytes":
        for lo, hi in exec_ranges:
            pos = image.find(FS_LOAD, lo, hi)
            while pos >= 0:
                image[pos] = 0x65
                out.append(pos)
                pos = image.find(FS_LOAD, pos + len(FS_LOAD), hi)
        return out
    if not obj.elf.exec_sections():
        return out
    tool = _find_objdump(objdump)
    try:
        proc = subprocess.run([tool, "-d", "-w", "-z", obj.path], capture_output=True,
                              text=True, errors="replace")
    except OSError as e:
        raise MkbootError(f"cannot run {tool}: {e.strerror}") from None
    if proc.returncode != 0:
        raise MkbootError(f"{tool} failed on {obj.path}: {proc.stderr.strip()}")
    for line in proc.stdout.splitlines():
        m = _OBJDUMP_LINE.match(line)
        if not m:
            continue
        vaddr = int(m.group(1), 16)
        start = obj.base + vaddr
        if not any(lo <= start < hi for lo, hi in exec_ranges):
            continue
        length = len(m.group(2).split())
        insn = image[start:start + length]
        fs = False
        for b in insn:
            if b not in _LEGACY_PREFIXES:
                break
            fs = fs or b == 0x64
        if not fs:
            continue
        if image[start:start + len(FS_LOAD)] == FS_LOAD:
            image[start] = 0x65
            out.append(start)
            continue
        text = (m.group(3) or "").strip()
        raise MkbootError(
            f"{obj.label}: fs:-relative instruction at image offset {start:#x} (vaddr "
            f"{vaddr:#x}): {m.group(2)}  {text}; only mov rax, fs:[0] (64 48 8b 04 25 00 00 "
            "00 00) is supported; use zarn_tp()/ZARN_TLS_ADDR and -fno-stack-protector")
    return out
