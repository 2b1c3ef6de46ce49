"""The CPU-bound benchmark's two sides run the same machine code at the same
offset in a page: the guest's main object and the host program each hold one
cpu_work function with the same bytes and the same address bits below the
page, so that the ratio measures the runtime and not the code's placement.

    same_code_test.py GUEST.so HOST_PROGRAM
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

from elf_reader import STT_FUNC, Elf  # noqa: E402

PAGE = 4096


def work_function(path):
    elf = Elf(path)
    found = [s for s in elf.symtab
             if s.type == STT_FUNC and s.defined and s.name.split(".")[0] == "cpu_work"]
    if len(found) != 1:
        sys.exit(f"{path}: {len(found)} cpu_work functions, expected one out of line")
    s = found[0]
    start = elf.file_offset(s.value, s.size)
    return s.value, elf.data[start:start + s.size]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: same_code_test.py GUEST.so HOST_PROGRAM")
    guest_at, guest_code = work_function(sys.argv[1])
    host_at, host_code = work_function(sys.argv[2])
    if guest_code != host_code:
        sys.exit(f"the work differs: {len(guest_code)} bytes in the guest, "
                 f"{len(host_code)} in the host program")
    if guest_at % PAGE != host_at % PAGE:
        sys.exit(f"the work sits at {guest_at % PAGE:#x} in its page in the guest, "
                 f"{host_at % PAGE:#x} in the host program")
    print(f"cpu_work: {len(guest_code)} bytes, the same in both, at {guest_at % PAGE:#x} in a page")


if __name__ == "__main__":
    main()
