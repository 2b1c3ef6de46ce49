"""The folder-loop checker on small trees, run through the script as the
include_folders_one_way test runs it."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_folder_cycles.py')

# (name, files, exit code, lines expected in the output, lines not expected)
CASES = [
    ('folders that include downwards pass',
     {'main.cpp': '#include "top/t.h"\n', 'top/t.h': '#include "mid/m.h"\n',
      'mid/m.h': '#include "base/b.h"\n#include "base/inner/i.h"\n', 'base/b.h': '',
      'base/inner/i.h': '#include "../b.h"\n'},
     0, ['folder loops: 2 folders that include others, 0 loops'], []),
    ('two folders including each other fail with one include per step',
     {'a/x.cpp': '#include <vector>\n#include "b/y.h"\n', 'b/y.h': '',
      'b/z.cpp': '#include "a/x.h"\n', 'a/x.h': ''},
     1, ['folders in a loop: a, b: a -> b -> a', '  a -> b: ', '/a/x.cpp:2 includes "b/y.h"',
         '  b -> a: ', '/b/z.cpp:1 includes "a/x.h"', '1 loop'], []),
    ('a loop through three folders is found from a deep file, beside-file includes too',
     {'a/deep/x.cpp': '#include "../../b/y.h"\n', 'b/y.h': '#include "c/z.h"\n',
      'c/z.h': '#include "a/w.h"\n', 'a/w.h': '', 'd/u.h': '#include "a/w.h"\n'},
     1, ['folders in a loop: a, b, c: a -> b -> c -> a', '/a/deep/x.cpp:1 includes "b/y.h"'],
     ['d']),
    ('files at the top include and are included freely',
     {'main.cpp': '#include "a/x.h"\n', 'config.h': '', 'a/x.h': '#include "config.h"\n'},
     0, ['0 loops'], []),
    ('unknown headers make no edge',
     {'a/x.cpp': '#include "b/gone.h"\n#include <b/system.h>\n', 'b/y.cpp': '#include "a/x.h"\n',
      'a/x.h': ''},
     0, ['0 loops'], []),
]


class CheckFolderCycles(unittest.TestCase):
    def test_cases(self):
        for name, files, code, expected, absent in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for path, text in files.items():
                    full = os.path.join(root, path)
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    with open(full, 'w') as f:
                        f.write(text)
                run = subprocess.run([sys.executable, CHECKER, root], capture_output=True,
                                     text=True, timeout=30)
                output = run.stdout + run.stderr
                self.assertEqual(run.returncode, code, output)
                for line in expected:
                    self.assertIn(line, output)
                for word in absent:
                    self.assertNotIn(f' {word} ->', output)


if __name__ == '__main__':
    unittest.main()
