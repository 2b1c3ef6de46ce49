#!/usr/bin/env python3
"""Fails on any read of the process environment in src/ outside the files
the readers list names (src/switch_readers.txt): the rooms' options readers,
which read every switch once at start-up. Comments and string literals are
not reads."""

import re
import sys
from pathlib import Path

# The environment itself, and the common readers over it.
READ = re.compile(r"\b(?:secure_getenv|getenv|environ|EnvFlag|EnvNumber|EnvBeginsWith)\b")
SOURCES = {".c", ".cc", ".cpp", ".h", ".hpp", ".inc"}


def code_only(text):
    """The text with comments and string and character literals blanked,
    line breaks kept so that line numbers stay right."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" ")
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def read_list(path):
    names = set()
    for line in Path(path).read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            names.add(line)
    return names


def problems(readers_file, src):
    src = Path(src)
    allowed = read_list(readers_file)
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        rel = path.relative_to(src).as_posix()
        code = code_only(path.read_text(errors="replace"))
        if rel in allowed:
            # A listed file that reads nothing any more leaves the list.
            if not READ.search(code):
                found.append(f"{readers_file}: lists {rel}, which reads no environment")
            continue
        for number, line in enumerate(code.splitlines(), 1):
            match = READ.search(line)
            if match:
                found.append(f"{rel}:{number}: reads the environment ({match.group(0)}) "
                             "outside an options reader")
    missing = [name for name in sorted(allowed) if not (src / name).is_file()]
    for name in missing:
        found.append(f"{readers_file}: lists {name}, which does not exist")
    return found


def main(argv):
    if len(argv) != 3:
        print("usage: check_env_reads.py READERS_LIST SRC_DIR", file=sys.stderr)
        return 2
    found = problems(argv[1], argv[2])
    for line in found:
        print(line)
    print(f"{len(found)} problem(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
