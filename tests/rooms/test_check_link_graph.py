"""The link-cycle finder on small graphs, as CMake's graph output writes them."""

import unittest

from check_link_graph import cycles, read_edges


def dot(*edges):
    lines = ['digraph "zarn" {']
    for a, b in edges:
        lines.append(f'    "n{a}" -> "n{b}" [ style = dashed ] // {a} -> {b}')
    return '\n'.join(lines + ['}'])


# (name, edges, the groups and paths expected)
CASES = [
    ('one way', [('exe', 'a'), ('a', 'b'), ('exe', 'b')], []),
    ('three around', [('a', 'b'), ('b', 'c'), ('c', 'a'), ('c', 'd')],
     [(['a', 'b', 'c'], ['a', 'b', 'c', 'a'])]),
    ('a target on itself', [('a', 'a'), ('a', 'b')], [(['a'], ['a', 'a'])]),
    ('two apart, shortest way shown',
     [('a', 'b'), ('b', 'a'), ('b', 'c'), ('c', 'a'), ('x', 'y'), ('y', 'x')],
     [(['a', 'b', 'c'], ['a', 'b', 'a']), (['x', 'y'], ['x', 'y', 'x'])]),
    ('a link group is no target of its own', [('exe', '<LINK_GROUP:RESCAN:a|b>'), ('exe', 'a')],
     []),
]


class CheckLinkGraph(unittest.TestCase):
    def test_cases(self):
        for name, edges, expected in CASES:
            with self.subTest(name):
                self.assertEqual(sorted(cycles(read_edges(dot(*edges)))), expected)


if __name__ == '__main__':
    unittest.main()
