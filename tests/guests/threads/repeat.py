#!/usr/bin/env python3
"""Run the thread and synchronisation guests many times.

    repeat.py --zarn build/zarn --guests build/guests [--rounds N] [--timeout S]

Every run must end with exit code 0 and "failures: 0" within the time-out;
a run that hangs is killed and fails the test. Runs go in parallel, one
worker per processor (at most 8).
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import time

GUESTS = ["threads", "mutex", "mutex_sum", "rwlock", "sema", "fiber"]


def run_once(zarn, boot, timeout):
    try:
        p = subprocess.run([zarn, boot, "--cpu-only"], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return f"{os.path.basename(boot)}: no end within {timeout} s"
    if p.returncode != 0 or "failures: 0\n" not in p.stdout:
        tail = "\n".join(p.stdout.splitlines()[-15:])
        return f"{os.path.basename(boot)}: exit {p.returncode}\n{tail}\n{p.stderr[-2000:]}"
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zarn", required=True)
    ap.add_argument("--guests", required=True)
    ap.add_argument("--rounds", type=int, default=100)
    ap.add_argument("--timeout", type=float, default=10)
    a = ap.parse_args()
    boots = [os.path.join(a.guests, f"thr_{g}.bin") for g in GUESTS]
    workers = min(8, os.cpu_count() or 1)
    start = time.monotonic()
    failures = []
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        jobs = [pool.submit(run_once, a.zarn, b, a.timeout)
                for _ in range(a.rounds) for b in boots]
        for job in concurrent.futures.as_completed(jobs):
            if (error := job.result()) is not None:
                failures.append(error)
    print(f"{len(jobs)} runs in {time.monotonic() - start:.1f} s, {len(failures)} failed")
    for f in failures[:5]:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
