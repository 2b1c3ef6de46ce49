#!/usr/bin/env python3
"""Runs a movie guest through run_guest.py with a fresh user directory, then
compares what it wrote under /temp0 with ffmpeg's own decode.

    run_movie.py --user DIR [--ref REF_DIR] [--video NAME:STEM]... [--audio NAME:STEM]...
                 -- RUN_GUEST_ARGS...

--video NAME:STEM: temp0/NAME.nv12 holds the frames' visible NV12 rows; their
MD5s must equal REF_DIR/STEM.framemd5, frame for frame. --audio NAME:STEM:
temp0/NAME.s16 must have as many samples as REF_DIR/STEM.s16, each within 1.
"""
import argparse
import array
import hashlib
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import run_guest  # noqa: E402


def framemd5(path):
    frames = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                continue
            fields = [x.strip() for x in line.split(",")]
            frames.append((int(fields[4]), fields[5]))
    return frames


def check_video(temp0, ref, name, stem):
    expected = framemd5(os.path.join(ref, stem + ".framemd5"))
    with open(os.path.join(temp0, name + ".nv12"), "rb") as f:
        data = f.read()
    size = expected[0][0]
    actual = [hashlib.md5(data[i:i + size]).hexdigest() for i in range(0, len(data), size)]
    if len(data) % size or actual != [md5 for _, md5 in expected]:
        print(f"run_movie: {name}.nv12: {len(data) / size:g} frames, {len(expected)} expected")
        for i, (a, (_, e)) in enumerate(zip(actual, expected)):
            if a != e:
                print(f"run_movie: first different frame: {i}")
                break
        return False
    print(f"run_movie: {name}.nv12: {len(actual)} frames as ffmpeg decodes them")
    return True


def samples(path):
    values = array.array("h")
    with open(path, "rb") as f:
        values.frombytes(f.read())
    return values


def check_audio(temp0, ref, name, stem):
    expected = samples(os.path.join(ref, stem + ".s16"))
    actual = samples(os.path.join(temp0, name + ".s16"))
    if len(actual) != len(expected):
        print(f"run_movie: {name}.s16: {len(actual)} samples, {len(expected)} expected")
        return False
    worst = max((abs(a - e) for a, e in zip(actual, expected)), default=0)
    if worst > 1:
        print(f"run_movie: {name}.s16: a sample is {worst} away from ffmpeg's")
        return False
    print(f"run_movie: {name}.s16: {len(actual)} samples within 1 of ffmpeg's")
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--user", required=True)
    ap.add_argument("--ref")
    ap.add_argument("--video", action="append", default=[])
    ap.add_argument("--audio", action="append", default=[])
    ap.add_argument("rest", nargs=argparse.REMAINDER)
    opts = ap.parse_args()
    rest = opts.rest[1:] if opts.rest[:1] == ["--"] else opts.rest
    shutil.rmtree(opts.user, ignore_errors=True)
    os.makedirs(opts.user)
    if run_guest.main(rest) != 0:
        return 1
    temp0 = os.path.join(opts.user, "temp0")
    ok = True
    for item in opts.video:
        ok = check_video(temp0, opts.ref, *item.split(":")) and ok
    for item in opts.audio:
        ok = check_audio(temp0, opts.ref, *item.split(":")) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
