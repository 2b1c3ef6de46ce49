"""Boot files for the zarn runtime, in one import: the record model and its
reader (boot_records), the ELF reader (elf_reader) and the packer that turns
gcc-built guest objects into boot files (boot_packer).

Standard library only.  `tools/mkboot` is the command-line front end; tests
import this module directly (put `tools/` on sys.path) to build a record
model, mutate any field or record and serialise it, good or bad:

    import bootfile
    boot = bootfile.minimal()              # a small valid version-5 file
    boot.bindings.append(bootfile.Binding(0, boot.bindings[0].target, 1))
    boot.write("dup-binding.bin")
    assert bootfile.diagnose(boot.serialize()) == "invalid native binding"
"""

from boot_records import *  # noqa: F401,F403
from boot_records import __all__ as _records
from elf_reader import Elf  # noqa: F401
from boot_packer import *  # noqa: F401,F403
from boot_packer import __all__ as _packer

__all__ = list(_records) + ["Elf"] + list(_packer)
