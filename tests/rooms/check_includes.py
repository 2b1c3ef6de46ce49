#!/usr/bin/env python3
"""Checks every project include of a source tree against its rooms file.

    check_includes.py ROOMS_FILE SOURCE_DIR

Prints each include that a room may not make, each source file that no room
holds and each exception that no include needs, then a summary line. Exits 0
when there is none, 1 when there is any, 2 when the rooms file is malformed.
The rooms file's own comment says how it is written.
"""

import os
import re
import sys

SOURCE_SUFFIXES = ('.c', '.cc', '.cpp', '.h', '.hpp', '.inc', '.S')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
ROOM_NAME = re.compile(r'^[a-z][a-z0-9_]*$')


class RulesError(Exception):
    pass


def path_matches(pattern, rel):
    """A folder ("x/") holds everything below it; a file path names that file
    with or without its extension."""
    if pattern.endswith('/'):
        return rel.startswith(pattern)
    return rel == pattern or os.path.splitext(rel)[0] == pattern


class Rules:
    def __init__(self, text, name):
        self.name = name
        self.rooms = []  # (path, room)
        self.allowed = {}  # room -> [target]
        self.exceptions = []  # [line, who, target, used]
        previous_comment = False
        pending = []
        for number, raw in enumerate(text.splitlines(), 1):
            line = raw.strip()
            if not line:
                previous_comment = False
                continue
            if line.startswith('#'):
                previous_comment = True
                continue
            tokens = line.split()
            if tokens[0] == 'room':
                if len(tokens) < 3 or not ROOM_NAME.match(tokens[1]):
                    raise RulesError(f'{name}:{number}: expected "room NAME PATH..."')
                for path in tokens[2:]:
                    if any(p == path for p, _ in self.rooms):
                        raise RulesError(f'{name}:{number}: {path} is in two rooms')
                    self.rooms.append((path, tokens[1]))
            elif tokens[0] == 'except':
                if len(tokens) < 4 or tokens[2] != '->':
                    raise RulesError(f'{name}:{number}: expected "except WHO -> TARGET..."')
                if not previous_comment:
                    raise RulesError(
                        f'{name}:{number}: an exception needs its reason in the comment line '
                        'above it')
                for target in tokens[3:]:
                    self.exceptions.append([number, tokens[1], target, False])
                    pending.append((number, tokens[1]))
                    pending.append((number, target))
                # The exception lines right below one reason share it.
                continue
            elif len(tokens) >= 2 and tokens[1] == '->':
                self.allowed.setdefault(tokens[0], []).extend(tokens[2:])
                pending.append((number, tokens[0]))
                pending += [(number, t) for t in tokens[2:]]
            else:
                raise RulesError(f'{name}:{number}: cannot read "{line}"')
            previous_comment = False
        names = {room for _, room in self.rooms}
        for number, token in pending:
            if ROOM_NAME.match(token) and token not in names:
                raise RulesError(f'{name}:{number}: no room is called {token}')
        for room in self.allowed:
            if room not in names:
                raise RulesError(f'{name}: rules for {room}, which is no room')
        self.names = names
        self.reach = {room: self._reach(room) for room in names}

    def _reach(self, room):
        """The rooms a room may include, through others too, and the files
        those rooms name."""
        rooms, paths, todo = {room}, set(), [room]
        while todo:
            for target in self.allowed.get(todo.pop(), []):
                if target not in self.names:
                    paths.add(target)
                elif target not in rooms:
                    rooms.add(target)
                    todo.append(target)
        return rooms, paths

    def room_of(self, rel):
        best = None
        for path, room in self.rooms:
            if path_matches(path, rel) and (best is None or len(path) > len(best[0])):
                best = (path, room)
        return best[1] if best else None

    def _is(self, token, rel, room):
        return token == room if token in self.names else path_matches(token, rel)

    def allows(self, source, source_room, header, header_room):
        rooms, paths = self.reach[source_room]
        if header_room in rooms or any(path_matches(p, header) for p in paths):
            return True
        granted = False
        for exception in self.exceptions:
            _, who, target, _ = exception
            if self._is(who, source, source_room) and self._is(target, header, header_room):
                exception[3] = True
                granted = True
        return granted


def sources(root):
    for directory, subdirectories, files in os.walk(root):
        subdirectories.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                full = os.path.join(directory, name)
                yield os.path.relpath(full, root).replace(os.sep, '/')


def resolve(root, source, quote, written):
    """The project file an include names, relative to root, or None for one
    of the system's or one generated at build time."""
    candidates = []
    if quote == '"':
        candidates.append(os.path.join(os.path.dirname(source), written))
    candidates.append(written)
    for candidate in candidates:
        rel = os.path.normpath(candidate).replace(os.sep, '/')
        if not rel.startswith('../') and os.path.isfile(os.path.join(root, rel)):
            return rel
    return None


def check(rules, root, out):
    problems = includes = 0
    for source in sources(root):
        source_room = rules.room_of(source)
        if source_room is None:
            print(f'{root}/{source}: in no room', file=out)
            problems += 1
            continue
        with open(os.path.join(root, source), encoding='utf-8', errors='replace') as f:
            lines = f.readlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = resolve(root, source, match.group(1), match.group(2))
            if header is None:
                continue
            includes += 1
            header_room = rules.room_of(header)
            if header_room is None or header_room == source_room:
                continue
            if not rules.allows(source, source_room, header, header_room):
                print(f'{root}/{source}:{number}: includes "{match.group(2)}": '
                      f'room {source_room} may not include room {header_room}', file=out)
                problems += 1
    for number, who, target, used in rules.exceptions:
        if not used:
            print(f'{rules.name}:{number}: exception needed by no include: {who} -> {target} '
                  '(remove it)', file=out)
            problems += 1
    noun = 'problem' if problems == 1 else 'problems'
    print(f'include rooms: {includes} project includes checked, {problems} {noun}', file=out)
    return problems


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding='utf-8') as f:
            rules = Rules(f.read(), argv[1])
    except (OSError, RulesError) as error:
        print(error, file=sys.stderr)
        return 2
    return 1 if check(rules, argv[2].rstrip('/'), sys.stdout) else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
