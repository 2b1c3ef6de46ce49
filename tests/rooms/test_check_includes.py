"""The include checker on small trees: one row per rule it enforces, each
run through the script as the include_rooms test runs it."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_includes.py')

BASE_RULES = """\
room main  main.cpp
room base  base/
room mid   mid/
room top   top/
room one   top/one
base ->
mid -> base
top -> mid
main -> top
"""

# (name, extra rules, files, exit code, lines expected in the output)
CASES = [
    ('own, direct and transitive includes pass', '',
     {'top/a.cpp': '#include "top/a.h"\n#include "mid/m.h"\n#include "base/b.h"\n',
      'top/a.h': '', 'mid/m.h': '#include "base/b.h"\n', 'base/b.h': ''},
     0, ['include rooms: 4 project includes checked, 0 problems']),
    ('an include against the rules fails at its line', '',
     {'base/b.cpp': '#include <vector>\n#include "top/t.h"\n', 'top/t.h': ''},
     1, ['/base/b.cpp:2: includes "top/t.h": room base may not include room top',
         '1 problem']),
    ('an include beside the file counts for the room it reaches', '',
     {'mid/m.cpp': '#include "m.h"\n  #  include "../top/t.h"\n', 'mid/m.h': '', 'top/t.h': ''},
     1, ['/mid/m.cpp:2: includes "../top/t.h": room mid may not include room top']),
    ('angle includes of project files are checked, unknown headers skipped', '',
     {'base/b.cpp': '#include <top/t.h>\n#include "host_shaders/gen.h"\n', 'top/t.h': ''},
     1, ['/base/b.cpp:1: includes "top/t.h": room base may not include room top',
         '1 project includes checked']),
    ('a file path names that file, not others it begins', 'mid -> top/one\n',
     {'mid/m.cpp': '#include "top/one.h"\n#include "top/one_more.h"\n',
      'top/one.h': '', 'top/one_more.h': ''},
     1, ['/mid/m.cpp:2: includes "top/one_more.h": room mid may not include room top']),
    ('a file of the longer path is in that room', '',
     {'top/one.cpp': '#include "top/t.h"\n', 'top/t.h': ''},
     1, ['/top/one.cpp:1: includes "top/t.h": room one may not include room top']),
    ('an exception covers its own file and no room through it',
     '# reason\nexcept base/b.cpp -> top/t.h\n',
     {'base/b.cpp': '#include "top/t.h"\n', 'base/c.cpp': '#include "top/t.h"\n',
      'mid/m.cpp': '#include "top/t.h"\n', 'top/t.h': ''},
     1, ['/base/c.cpp:1: includes "top/t.h": room base may not include room top',
         '/mid/m.cpp:1: includes "top/t.h": room mid may not include room top', '2 problems']),
    ('an exception no include needs fails', '# reason\nexcept base -> top mid\n',
     {'base/b.cpp': '#include "top/t.h"\n', 'top/t.h': ''},
     1, ['rooms.txt:11: exception needed by no include: base -> mid (remove it)', '1 problem']),
    ('an exception for an include already allowed is not needed', '# reason\nexcept top -> base\n',
     {'top/a.cpp': '#include "base/b.h"\n', 'base/b.h': ''},
     1, ['rooms.txt:11: exception needed by no include: top -> base (remove it)']),
    ('a source in no room fails', '',
     {'other/x.cpp': '', 'other/notes.txt': '#include "top/t.h"\n'},
     1, ['/other/x.cpp: in no room', '0 project includes checked, 1 problem']),
    ('an exception without its reason is refused', '\nexcept base -> top\n', {},
     2, ['rooms.txt:11: an exception needs its reason in the comment line above it']),
    ('exception lines right below one reason share it, a blank line ends the run',
     '# reason\nexcept base/b.cpp -> top/t.h\nexcept base/c.cpp -> top/t.h\n\nexcept base -> mid\n',
     {}, 2, ['rooms.txt:14: an exception needs its reason in the comment line above it']),
    ('a rule naming no room is refused', 'bottom -> base\n', {},
     2, ['no room is called bottom']),
    ('a path in two rooms is refused', 'room other base/\n', {},
     2, ['rooms.txt:10: base/ is in two rooms']),
]


class CheckIncludes(unittest.TestCase):
    def test_cases(self):
        for name, extra, files, code, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                rules = os.path.join(root, 'rooms.txt')
                with open(rules, 'w') as f:
                    f.write(BASE_RULES + extra)
                src = os.path.join(root, 'src')
                os.makedirs(src)
                for path, text in files.items():
                    os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
                    with open(os.path.join(src, path), 'w') as f:
                        f.write(text)
                run = subprocess.run([sys.executable, CHECKER, rules, src],
                                     capture_output=True, text=True, timeout=30)
                output = run.stdout + run.stderr
                self.assertEqual(run.returncode, code, output)
                for line in expected:
                    self.assertIn(line, output)


if __name__ == '__main__':
    unittest.main()
