"""The boot-file packer: lays out gcc-built guest objects (the main object
and its linked modules) into one image and turns their dynamic relocations,
imports, exports and thread-local storage into a boot file the runtime
accepts.  Standard library and objdump only."""

from __future__ import annotations

import os
import re
import shutil
import struct
import subprocess
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Union

from boot_records import (BIND_DATA, BIND_FUNC, DATA_IMPORTS, FS_LOAD, IMAGE_MAX, IMPORTS_MAX,
                          MASK64, MODULE_ALIGN, MODULES_MAX, NAME_FIELD, PAGE, RELOC_BASE,
                          RELOC_DATA, RELOC_FUNC, RELOCS_MAX, SEG_EXEC, SEG_READ, SEG_WRITE,
                          SEGMENTS_MAX, TLS_ALIGN_MAX, TLS_MAX, Binding, BootFile, MkbootError,
                          Module, Reloc, Segment, diagnose, import_name, inside, round_up)
from elf_reader import (PF_R, PF_W, PF_X, R_64, R_DTPMOD64, R_DTPOFF64, R_GLOB_DAT,
                        R_JUMP_SLOT, R_NONE, R_RELATIVE, R_TPOFF64, R_X86_64, SHN_ABS,
                        STT_FUNC, STT_GNU_IFUNC, STT_TLS, Elf)

__all__ = ["ModuleSpec", "ObjectLayout", "Layout", "pack"]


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
        base = round_up(end, MODULE_ALIGN)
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
    pages = sorted((s.offset, round_up(s.offset + s.size, PAGE), i)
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
            if inside(offset, size, s.offset, s.size):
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
                value = (sym.value if sym else 0) + r.addend - round_up(main_tls.memsz, align)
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
