#!/usr/bin/env python3
"""The command-buffer watch in a crashing process: the fault report carries
the watch's counters, its writer table, the faulting thread's objects and the
write that zeroed a callback with its return addresses, then every other
recorded thread; the 65th thread has no record; exit code 3."""
import re
import subprocess
import sys

r = subprocess.run([sys.argv[1]], capture_output=True, text=True, timeout=60)
err, out = r.stderr, r.stdout
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


check(r.returncode == 3, f"exit code {r.returncode}")
check("CB watch: each thread watches its command buffer objects (init 0x6422b4, use 0x501e9d), "
      "printed at a crash (ZARN_CB_WATCH)\n" in out, "install line")
zeroed = re.search(r"zeroed at (0x[0-9a-f]+)", err)
check(zeroed, "zeroed line")
check(re.search(r"^Fault: read access to \(nil\) at guest offset 0x100200 \(thread \d+", err, re.M),
      "fault line")
check("CB watch: 67 uses, 66 inits, 1 watched writes (1 callbacks zeroed); now frame 0, eop "
      "flips 0\n" in err, "summary")
check("  before eboot+0x10000c: 1 writes, last value 0\n" in err, "writer table")
faulting = err.split("CB watch: the faulting thread:\n", 1)
check(len(faulting) == 2, "faulting thread section")
if len(faulting) == 2 and zeroed:
    obj = int(zeroed.group(1), 16)
    body = faulting[1]
    m = re.match(r"CB watch: thread \d+, 1 watched writes, 4 objects \(newest last; age in tsc "
                 r"ticks before the fault\)\n"
                 r"  init (0x[0-9a-f]+) cb 0xa0 ud \1, frame 0, eop flips 0, age \d+\n"
                 r"  use  \1 cb 0xa0 ud \1, frame 0, eop flips 0, age \d+\n"
                 r"  init (0x[0-9a-f]+) cb 0xb0 ud \2, frame 0, eop flips 0, age \d+\n"
                 r"  use  \2 cb 0xb0 ud \2, frame 0, eop flips 0, age \d+\n"
                 r"  write 0 to \+0x18 of \1, before eboot\+0x10000c, frame 0, eop flips 0, "
                 r"age \d+  <-- CALLBACK ZEROED\n"
                 r"    #0 guest offset 0x100109\n"
                 r"    #1 .*\n", body)
    check(m and int(m.group(1), 16) == obj, "faulting thread's record:\n" + body[:1500])
    check(re.search(r"CB watch: its last object 0x[0-9a-f]+:( [0-9a-f]{16}){16}\n", body),
          "last object")
check(len(re.findall(r"^CB watch: thread \d+,", err, re.M)) == 64, "64 records")
check(err.rstrip().endswith("  #0 " + err.rstrip().split("  #0 ")[-1]), "backtrace last")

if failures:
    print("FAILED:", *failures, sep="\n  ")
    print("--- stderr ---\n" + err[:6000])
    sys.exit(1)
print("ok")
