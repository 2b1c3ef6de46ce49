"""The runtime's NIDs against an independent computation with hashlib."""
import hashlib
import struct
import subprocess
import sys

SUFFIX = bytes.fromhex("3c7e19f0a2b64d85e0f17c3a9b2d6e48")
ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-"


def nid(name: str) -> str:
    digest = hashlib.sha1(name.encode()[:256] + SUFFIX).digest()
    value = struct.unpack("<Q", digest[:8])[0]
    chars = [ALPHABET[(value >> (58 - 6 * i)) & 0x3F] for i in range(10)]
    chars.append(ALPHABET[(value & 0xF) << 2])
    return "".join(chars)


NAMES = ["printf", "sceKernelUsleep", "__stack_chk_fail", "_ZNSt8ios_base4InitC1Ev",
         "a", "x" * 55, "y" * 56, "z" * 64, "w" * 300, "sceGnmSubmitCommandBuffers"]


def main() -> int:
    out = subprocess.run([sys.argv[1], *NAMES], check=True, capture_output=True, text=True).stdout
    lines = out.splitlines()
    failures = 0
    if len(lines) != len(NAMES):
        # zip below would silently drop the names without a line.
        print(f"runtime printed {len(lines)} lines for {len(NAMES)} names")
        failures += abs(len(NAMES) - len(lines))
    for line, name in zip(lines, NAMES):
        got = line.split(" ")[-1]
        if got != nid(name):
            print(f"NID of {name[:40]!r}: runtime {got}, expected {nid(name)}")
            failures += 1
    print(f"{max(len(NAMES) - failures, 0)} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
