#!/usr/bin/env python3
"""Checks that the build's targets link one way: no target reaches itself.

    check_link_graph.py SOURCE_DIR SCRATCH_DIR

Configures SOURCE_DIR into SCRATCH_DIR with CMake's graph output (CMake is
$CMAKE, or cmake), prints every cycle among the targets it links and a
summary line. Exits 0 without cycles,
1 with any, 2 when the project does not configure.
"""

import os
import re
import subprocess
import sys

from graph_loops import shortest_loop, strong_groups

EDGE = re.compile(r'^\s*"\w+" -> "\w+".*// (\S+) -> (\S+)\s*$')


def read_edges(dot_text):
    graph = {}
    for line in dot_text.splitlines():
        match = EDGE.match(line)
        # Link groups and generator expressions show as nodes of their own;
        # their members are linked edges of the consumer as well.
        if match and not match.group(2).startswith('<'):
            graph.setdefault(match.group(1), set()).add(match.group(2))
    return graph


def cycles(graph):
    """The strongly connected groups of more than one target, or of one that
    links itself: each with one path that closes on its first target."""
    return [(group, shortest_loop(graph, set(group), min(group)))
            for group in strong_groups(graph)
            if len(group) > 1 or group[0] in graph.get(group[0], ())]


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    source, scratch = argv[1], argv[2]
    dot = os.path.join(scratch, 'targets.dot')
    configure = subprocess.run(
        [os.environ.get('CMAKE', 'cmake'), '-S', source, '-B', scratch, '-G', 'Ninja',
         f'--graphviz={dot}', '-DBUILD_TESTING=OFF'], capture_output=True, text=True)
    if configure.returncode != 0:
        print(configure.stdout + configure.stderr)
        return 2
    with open(dot, encoding='utf-8') as f:
        graph = read_edges(f.read())
    found = cycles(graph)
    for group, path in found:
        print(f'link cycle among {", ".join(group)}: ' + ' -> '.join(path))
    noun = 'cycle' if len(found) == 1 else 'cycles'
    print(f'link graph: {len(graph)} linking targets, {len(found)} {noun}')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
