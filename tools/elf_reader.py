"""Just enough of an ELF64 x86-64 shared object for the boot-file packer:
program headers, sections, the dynamic table with its symbols and RELA
relocations, and the static symbol table.  Standard library only."""

from __future__ import annotations

import os
import struct
from dataclasses import dataclass
from typing import Dict, List, Optional

from boot_records import PAGE, MkbootError, round_up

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
        return round_up(max(p.vaddr + p.memsz for p in self.loads), PAGE)

    def exec_sections(self) -> List[dict]:
        return [s for s in self.sections if s["flags"] & SHF_EXECINSTR and s["size"]]
