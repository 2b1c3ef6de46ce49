#!/usr/bin/env python3
"""Fails on any read of the process environment in src/ outside the files
the readers list names (src/switch_readers.txt): the rooms' options readers,
which read every switch once at start-up. Comments and string literals are
not reads. Given the switch table (docs/switches.md), also fails on a switch
that src/ names without a row there, or whose row does not say what it does."""

import re
import sys
from pathlib import Path

# The environment itself, and the common readers over it.
READ = re.compile(r"\b(?:secure_getenv|getenv|environ|EnvFlag|EnvNumber|EnvBeginsWith)\b")
SOURCES = {".c", ".cc", ".cpp", ".h", ".hpp", ".inc"}
# A switch's name as the code writes it: a string literal of the name alone.
SWITCH_LITERAL = re.compile(r'"(ZARN_[A-Z0-9][A-Z0-9_]*)"')
SWITCH_NAME = re.compile(r"ZARN_[A-Z0-9_]+")
ROW = re.compile(r"^\|\s*`(ZARN_[A-Z0-9_]+)`\s*\|[^|]*\|(.*)\|\s*$")
# A meaning says what the switch does in a few words of its own, not only
# the names of switches.
MEANING_WORDS = 3


def _blank(text, keep_strings):
    """The text with comments blanked (line breaks kept, so that line numbers
    stay right) and string and character literals kept or blanked."""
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
            out.append(text[i : j + 1] if keep_strings else " ")
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def without_comments(text):
    """The text with comments blanked and string literals kept."""
    return _blank(text, keep_strings=True)


def code_only(text):
    """The text with comments and string and character literals blanked."""
    return _blank(text, keep_strings=False)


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


def table_problems(table_file, src):
    """Switches src/ names that the table lacks or leaves without a meaning."""
    named = {}
    for path in sorted(Path(src).rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        code = without_comments(path.read_text(errors="replace"))
        for match in SWITCH_LITERAL.finditer(code):
            named.setdefault(match.group(1), path.relative_to(src).as_posix())
    meanings = {}
    for line in Path(table_file).read_text().splitlines():
        row = ROW.match(line)
        if row:
            meanings[row.group(1)] = row.group(2).strip()
    found = []
    for name, where in sorted(named.items()):
        if name not in meanings:
            found.append(f"{table_file}: no row for {name} (named in {where})")
            continue
        words = re.findall(r"[A-Za-z]{3,}", SWITCH_NAME.sub(" ", meanings[name]))
        if len(words) < MEANING_WORDS:
            found.append(f"{table_file}: the row of {name} does not say what it does")
    return found


def main(argv):
    if len(argv) not in (3, 4):
        print("usage: check_env_reads.py READERS_LIST SRC_DIR [SWITCH_TABLE]", file=sys.stderr)
        return 2
    found = problems(argv[1], argv[2])
    if len(argv) == 4:
        found += table_problems(argv[3], argv[2])
    for line in found:
        print(line)
    print(f"{len(found)} problem(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
