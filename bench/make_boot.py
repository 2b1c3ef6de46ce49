"""Writes a boot file of 1,000,000 relocations and 100,000 imports."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
import bootfile  # noqa: E402
from bootfile import Reloc, Segment  # noqa: E402

RELOCS, IMPORTS = 1_000_000, 100_000


def main(path):
    boot = bootfile.minimal(5)
    slots = 0x10000
    image = bytearray(slots + RELOCS * 8)
    image[: len(boot.image)] = boot.image
    boot.image = image
    boot.segments.append(Segment(slots, RELOCS * 8, bootfile.SEG_READ | bootfile.SEG_WRITE))
    names = [bootfile.import_name(f"sceBenchImport{i}") for i in range(IMPORTS - 2)]
    boot.imports += names
    relocs = []
    for i in range(RELOCS - len(boot.relocs)):
        offset = slots + i * 8
        if i % 10 == 0:
            relocs.append(Reloc(offset, bootfile.RELOC_FUNC, 2 + (i // 10) % (IMPORTS - 2), 0))
        else:
            relocs.append(Reloc(offset, bootfile.RELOC_BASE, i % slots, 0))
    boot.relocs += relocs
    boot.write(path)


if __name__ == "__main__":
    main(sys.argv[1])
