"""An unbound data import faults on its own guard page: the guest's
relocation received the start of a page, and the fault report names exactly
that address."""
import re
import subprocess
import sys

ZARN, BOOT = sys.argv[1], sys.argv[2]


def main() -> int:
    r = subprocess.run([ZARN, BOOT, "--cpu-only"], capture_output=True, text=True, timeout=25,
                       stdin=subprocess.DEVNULL)
    problems = []
    if r.returncode != 3:
        problems.append(f"exit code {r.returncode}, expected 3")
    guard = re.search(r"^Guard page: (0x[0-9a-f]+)$", r.stdout, re.M)
    if not guard:
        problems.append("the guest wrote no guard address")
    elif int(guard.group(1), 16) % 0x1000:
        # The import's relocation has no addend: it gets the start of its page.
        problems.append(f"guard address {guard.group(1)} is not the start of a page")
    lines = r.stderr.splitlines()
    expected = [
        rf"Fault: read access to {guard.group(1) if guard else '?'} at guest offset "
        r"0x[0-9a-f]+ \(thread \d+\)",
        r"  rax=[0-9a-f]{16} rbx=[0-9a-f]{16} rcx=[0-9a-f]{16} rdx=[0-9a-f]{16}",
        r"  rsi=[0-9a-f]{16} rdi=[0-9a-f]{16} rbp=[0-9a-f]{16} rsp=[0-9a-f]{16}",
    ]
    for i, pattern in enumerate(expected):
        if i >= len(lines) or not re.fullmatch(pattern, lines[i]):
            problems.append(f"stderr line {i + 1} does not match {pattern!r}")
    for p in problems:
        print(p)
    if problems:
        print("----- stdout -----\n" + r.stdout + "----- stderr -----\n" + r.stderr)
    print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
