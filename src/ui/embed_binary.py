#!/usr/bin/env python3
"""Writes a C++ source holding a file's bytes between two symbols."""
import os
import sys


def main() -> int:
    if len(sys.argv) != 4:
        print("usage: embed_binary.py <input> <output.cpp> <symbol>", file=sys.stderr)
        return 2
    source, output, symbol = sys.argv[1:]
    with open(source, "rb") as f:
        data = f.read()
    if not data:
        print(f"embed_binary.py: {source} is empty", file=sys.stderr)
        return 1
    lines = []
    for start in range(0, len(data), 24):
        lines.append("    " + ",".join(str(b) for b in data[start:start + 24]) + ",")
    body = "\n".join(lines)
    text = (
        f"// Generated from {source.rsplit('/', 1)[-1]}; do not edit.\n"
        "#include <cstddef>\n\n"
        f'extern "C" {{\n'
        f"extern const unsigned char {symbol}[{len(data)}];\n"
        f"extern const unsigned char* const {symbol}_end;\n"
        f"alignas(16) const unsigned char {symbol}[{len(data)}] = {{\n{body}\n}};\n"
        f"const unsigned char* const {symbol}_end = {symbol} + {len(data)};\n"
        "}\n"
    )
    tmp = output + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
