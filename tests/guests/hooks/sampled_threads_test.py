#!/usr/bin/env python3
"""The thread guests again, with the RIP sampler interrupting every guest
thread about once a millisecond: their sleeps, waits and timeouts must come
out as without it (the sampler's own start line aside)."""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import run_guest  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--zarn", required=True)
parser.add_argument("--guests", required=True)
parser.add_argument("--expected", required=True)
parser.add_argument("names", nargs="+")
args = parser.parse_args()

failed = []
for name in args.names:
    env = dict(os.environ, ZARN_TEST_IMPORTS="1", ZARN_RIP_SAMPLE="1", ZARN_RIP_SAMPLE_FILTER="*",
               ZARN_RUN_STATS="1")
    r = subprocess.run([args.zarn, os.path.join(args.guests, f"thr_{name}.bin"), "--cpu-only"],
                       capture_output=True, text=True, env=env, timeout=120)
    lines = [l for l in r.stdout.splitlines() if not l.startswith("ZARN_RIP_SAMPLE: ")]
    with open(os.path.join(args.expected, f"{name}.stdout")) as f:
        patterns = f.read().splitlines()
    if r.returncode != 0 or run_guest.match(patterns, lines) is not None or r.stderr:
        failed.append(name)
        print(f"--- {name}: exit {r.returncode}\n{r.stdout}\n{r.stderr}")
    else:
        print(f"{name}: as without the sampler")
print(f"{len(args.names) - len(failed)} passed, {len(failed)} failed")
sys.exit(1 if failed else 0)
