#!/usr/bin/env python3
"""Runs a command and checks its exit code and the text of its output streams.

usage: vulkan_smoke_check.py --exit N [--stdout REGEX] [--stderr REGEX]
                             [--not-stdout REGEX] -- command [args...]

Both streams are echoed. Every regex is searched (re.search, multi-line).
On any mismatch a line starting "vulkan_smoke_check: FAIL" is printed and
the exit code is 1; otherwise "vulkan_smoke_check: OK" and 0.
"""
import argparse
import re
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exit", type=int, required=True, dest="code")
    parser.add_argument("--stdout")
    parser.add_argument("--stderr")
    parser.add_argument("--not-stdout")
    parser.add_argument("--timeout", type=float, default=50)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")

    try:
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=args.timeout)
    except subprocess.TimeoutExpired:
        print("vulkan_smoke_check: FAIL: timed out")
        return 1
    out = run.stdout.decode("utf-8", "replace")
    err = run.stderr.decode("utf-8", "replace")
    sys.stdout.write("--- stdout ---\n" + out + "--- stderr ---\n" + err + "---\n")

    failures = []
    if run.returncode != args.code:
        failures.append("exit code %d, expected %d" % (run.returncode, args.code))
    if args.stdout is not None and not re.search(args.stdout, out, re.M):
        failures.append("stdout does not match %r" % args.stdout)
    if args.stderr is not None and not re.search(args.stderr, err, re.M):
        failures.append("stderr does not match %r" % args.stderr)
    if args.not_stdout is not None and re.search(args.not_stdout, out, re.M):
        failures.append("stdout matches %r" % args.not_stdout)
    for failure in failures:
        print("vulkan_smoke_check: FAIL: " + failure)
    if failures:
        return 1
    print("vulkan_smoke_check: OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
