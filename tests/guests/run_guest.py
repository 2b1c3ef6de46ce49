#!/usr/bin/env python3
"""Run one guest under the zarn runtime and check what it did.

    run_guest.py --zarn build/zarn --boot build/guests/NAME.bin
                 [--build DIR] [--src DIR] [--exit CODE] [--stdout FILE] [--stderr FILE]
                 [--workdir DIR] [--env K=V]... [--timeout SECONDS] [-- ARGS...]

Runs `zarn BOOT ARGS...` in WORKDIR (default: the build dir) with the
environment additions (`K=V` sets, `K=` sets empty, `!K` removes), no
standard input, and checks the exit code (default 0) and, when expected
files are given, standard output and standard error.  `{BUILD}`, `{SRC}`
and `{GUESTS}` (the build dir's guests/) in ARGS, ENV values and WORKDIR
expand to those directories.

Expected files are compared line by line, exactly, except:
    re:REGEX   the line must match REGEX as a whole (re.fullmatch)
    ...        any number of lines, zero included
    lit:TEXT   exactly TEXT (for lines that begin with "re:" or are "...")
    any:TEXT   exactly TEXT, once, wherever it stands in the output (a line
               another thread prints while the others are printed)
    opt:TEXT   exactly TEXT, at most once, wherever it stands (a line another
               thread prints only if it gets to run before the process ends)
On a mismatch the harness prints a unified diff (lines matched by a pattern
shown as they were) and the whole actual output.  Exit status: 0 pass, 1 fail.
"""

import argparse
import difflib
import os
import re
import signal
import subprocess
import sys


def expand(text, dirs):
    for key, value in dirs.items():
        text = text.replace("{" + key + "}", value)
    return text


def line_matches(pattern, line):
    if pattern.startswith("re:"):
        try:
            return re.fullmatch(pattern[3:], line) is not None
        except re.error as e:
            raise SystemExit(f"run_guest: bad regular expression {pattern!r}: {e}")
    if pattern.startswith("lit:"):
        return pattern[4:] == line
    return pattern == line


def match(patterns, lines):
    """None when lines match patterns; else an expected rendering aligned with
    the furthest point the match reached, for the diff."""
    m, n = len(patterns), len(lines)
    start = (0, 0)
    parent = {start: None}
    stack = [start]
    while stack:
        i, j = stack.pop()
        if (i, j) == (m, n):
            return None
        if i == m:
            continue
        p = patterns[i]
        nexts = []
        if p == "...":
            nexts.append((i + 1, j))
            if j < n:
                nexts.append((i, j + 1))
        elif j < n and line_matches(p, lines[j]):
            nexts.append((i + 1, j + 1))
        for state in nexts:
            if state not in parent:
                parent[state] = (i, j)
                stack.append(state)
    # Furthest progress: most pattern lines used, then the least output
    # consumed, so that the diff shows the first pattern line that failed
    # against the output from where it could have matched.
    i, j = max(parent, key=lambda s: (s[0], -s[1]))
    consumed = lines[:j]
    rest = [p[4:] if p.startswith("lit:") else p for p in patterns[i:]]
    return consumed + rest


def check_stream(name, expected_path, actual_text):
    try:
        with open(expected_path, encoding="utf-8") as f:
            patterns = f.read().splitlines()
    except OSError as e:
        print(f"run_guest: cannot read expected {name} {expected_path}: {e.strerror}")
        return False
    lines = actual_text.splitlines()
    anywhere = [p[4:] for p in patterns if p.startswith("any:")]
    optional = [p[4:] for p in patterns if p.startswith("opt:")]
    patterns = [p for p in patterns if not p.startswith(("any:", "opt:"))]
    for text in anywhere:
        if text not in lines:
            print(f"run_guest: {name} lacks the line {text!r} ({expected_path})")
            return False
        lines.remove(text)
    for text in optional:
        if text in lines:
            lines.remove(text)
    rendering = match(patterns, lines)
    if rendering is None:
        return True
    print(f"run_guest: {name} does not match {expected_path}")
    diff = difflib.unified_diff(rendering, lines, f"expected {name}", f"actual {name}",
                                lineterm="")
    for line in diff:
        print(line)
    return False


def show(name, text):
    print(f"----- actual {name} ({len(text.splitlines())} lines) -----")
    sys.stdout.write(text if text.endswith("\n") or not text else text + "\n")
    print(f"----- end of {name} -----")


def describe_exit(code):
    if code < 0:
        try:
            return f"killed by {signal.Signals(-code).name}"
        except ValueError:
            return f"killed by signal {-code}"
    return f"exit code {code}"


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--zarn", required=True)
    ap.add_argument("--boot", required=True)
    ap.add_argument("--build", default=os.getcwd())
    ap.add_argument("--src", default=os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))))
    ap.add_argument("--exit", type=int, default=0)
    ap.add_argument("--stdout")
    ap.add_argument("--stderr")
    ap.add_argument("--workdir")
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--timeout", type=float, default=30)
    ap.add_argument("args", nargs="*")
    opts = ap.parse_args(argv)

    dirs = {"BUILD": os.path.abspath(opts.build), "SRC": os.path.abspath(opts.src)}
    dirs["GUESTS"] = os.path.join(dirs["BUILD"], "guests")
    env = dict(os.environ)
    # The expected outputs hold the end-of-run counters (`!ZARN_RUN_STATS`
    # drops them).
    env.setdefault("ZARN_RUN_STATS", "1")
    for item in opts.env:
        if item.startswith("!"):
            env.pop(item[1:], None)
        elif "=" in item:
            key, value = item.split("=", 1)
            env[key] = expand(value, dirs)
        else:
            raise SystemExit(f"run_guest: --env needs K=V or !K, not {item!r}")
    workdir = expand(opts.workdir, dirs) if opts.workdir else dirs["BUILD"]
    os.makedirs(workdir, exist_ok=True)
    command = [opts.zarn, opts.boot] + [expand(a, dirs) for a in opts.args]
    print("run_guest: " + " ".join(command) + f"   (in {workdir})")

    if not os.path.exists(opts.zarn):
        print(f"run_guest: runtime {opts.zarn} does not exist")
        return 1
    if not os.path.exists(opts.boot):
        print(f"run_guest: boot file {opts.boot} does not exist")
        return 1
    proc = subprocess.Popen(command, cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    timed_out = False
    try:
        out, err = proc.communicate(timeout=opts.timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        try:
            os.killpg(proc.pid, signal.SIGKILL)  # the guest's own process group
        except ProcessLookupError:
            pass
        out, err = proc.communicate()
    stdout = out.decode("utf-8", "replace")
    stderr = err.decode("utf-8", "replace")

    ok = True
    if timed_out:
        print(f"run_guest: timed out after {opts.timeout:g} s")
        ok = False
    elif proc.returncode != opts.exit:
        print(f"run_guest: {describe_exit(proc.returncode)}, expected exit code {opts.exit}")
        ok = False
    if opts.stdout and not check_stream("stdout", opts.stdout, stdout):
        ok = False
    if opts.stderr and not check_stream("stderr", opts.stderr, stderr):
        ok = False
    if not ok:
        show("stdout", stdout)
        show("stderr", stderr)
        return 1
    print(f"run_guest: passed ({describe_exit(proc.returncode)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
