#!/usr/bin/env python3
"""Checks that the top-level folders of a source tree include one way.

    check_folder_cycles.py SOURCE_DIR

Draws an edge from folder A to folder B for every project include in a file
below A of a file below B (files at the top of the tree are no folder's),
then prints every group of folders that include each other in a loop, with
one include for each step of the loop, and a summary line. Exits 0 without
loops, 1 with any.
"""

import os
import sys

from check_includes import INCLUDE, resolve, sources
from graph_loops import shortest_loop, strong_groups


def folder_of(rel):
    return rel.split('/', 1)[0] if '/' in rel else None


def folder_edges(root):
    """{(from, to): the first include making that edge, as "file:line"}."""
    edges = {}
    for source in sources(root):
        here = folder_of(source)
        if here is None:
            continue
        with open(os.path.join(root, source), encoding='utf-8', errors='replace') as f:
            lines = f.readlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = resolve(root, source, match.group(1), match.group(2))
            there = folder_of(header) if header else None
            if there and there != here:
                edges.setdefault((here, there), f'{source}:{number} includes "{header}"')
    return edges


def loops(graph):
    """The groups of more than one folder that reach each other, each sorted."""
    return [group for group in strong_groups(graph) if len(group) > 1]


def check(root, out):
    edges = folder_edges(root)
    graph = {}
    for here, there in edges:
        graph.setdefault(here, set()).add(there)
    found = loops(graph)
    for group in found:
        path = shortest_loop(graph, set(group), group[0])
        print(f'folders in a loop: {", ".join(group)}: ' + ' -> '.join(path), file=out)
        for here, there in zip(path, path[1:]):
            print(f'  {here} -> {there}: {root}/{edges[(here, there)]}', file=out)
    noun = 'loop' if len(found) == 1 else 'loops'
    print(f'folder loops: {len(graph)} folders that include others, {len(found)} {noun}',
          file=out)
    return len(found)


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return 1 if check(argv[1].rstrip('/'), sys.stdout) else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
