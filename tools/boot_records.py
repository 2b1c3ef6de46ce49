"""Boot files for the zarn runtime: the format's constants, import names and
NIDs, the record model with its writer, and a reader that mirrors the
runtime's loader check for check.

Every number of the format is an unsigned 64-bit little-endian word; the
file holds the header, version-dependent metadata, record arrays (bindings,
segments, import names, relocations), then the memory image, which ends the
file.  Standard library only.
"""

from __future__ import annotations

import dataclasses
import hashlib
import os
import re
import struct
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Dict, Iterable, List, Optional, Sequence, Tuple, Union

if TYPE_CHECKING:
    from boot_packer import Layout

__all__ = [
    "MkbootError", "BootFormatError", "Module", "Binding", "Segment", "Reloc", "BootFile",
    "nid", "import_name", "library_of", "load_import_table", "minimal", "diagnose",
    "round_up", "inside", "DATA_IMPORTS", "LIBRARY_PREFIXES", "DEFAULT_IMPORT_TABLE",
    "COUNT_FIELDS", "SCALAR_FIELDS", "RECORD_LISTS",
    "SEG_EXEC", "SEG_WRITE", "SEG_READ", "RELOC_BASE", "RELOC_FUNC", "RELOC_DATA",
    "BIND_FUNC", "BIND_DATA", "PAGE", "MODULE_ALIGN", "NAME_FIELD", "MASK64", "GS_LOAD",
    "FS_LOAD", "IMAGE_MAX", "SEGMENTS_MAX", "RELOCS_MAX", "IMPORTS_MAX", "MODULES_MAX",
    "TLS_MAX", "TLS_ALIGN_MAX",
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


def round_up(v: int, a: int) -> int:
    return (v + a - 1) // a * a


def inside(offset: int, size: int, base: int, length: int) -> bool:
    """[offset, offset + size) inside [base, base + length), without wrapping."""
    return offset >= base and offset - base <= length and size <= length - (offset - base)


# ---------------------------------------------------------------------------
# NIDs and import names

NID_SUFFIX = bytes.fromhex("3c7e19f0a2b64d85e0f17c3a9b2d6e48")
NID_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-"


# A function known only by its NID's number is named "Func_" and the number's
# 16 hexadecimal digits, most significant first.
_NUMBER_NAME = re.compile(rb"Func_([0-9A-Fa-f]{16})")


def nid(symbol: Union[str, bytes]) -> str:
    """The 11-character NID of a symbol name; of a "Func_" name, of the number
    it spells."""
    data = symbol.encode() if isinstance(symbol, str) else bytes(symbol)
    end = data.find(b"\0")
    if end >= 0:
        data = data[:end]
    number = _NUMBER_NAME.fullmatch(data)
    if number:
        value = int(number.group(1), 16)
    else:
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
    layout: Optional[Layout] = field(default=None, compare=False, repr=False)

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


def _in_segment(segments: Sequence[Segment], offset: int, size: int, flags: int = 0) -> bool:
    return any(inside(offset, size, s.offset, s.size) and (s.flags & flags) == flags
               for s in segments)


def _applied_flags(segments: Sequence[Segment], offset: int, page_size: int) -> int:
    """Flags of the page at offset once the runtime has set the protections:
    no access outside the segments, each segment over its whole pages, a
    later segment over an earlier one."""
    flags = 0
    for s in segments:
        if s.offset <= offset < s.offset + round_up(s.size, page_size):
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

