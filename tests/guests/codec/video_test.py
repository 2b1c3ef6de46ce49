#!/usr/bin/env python3
"""H.264 through both video decoders against ffmpeg's own decoding.

    video_test.py --zarn ZARN --boot codec_video.bin --work DIR

Streams are made with ffmpeg (libx264 with B-frames and access-unit
delimiters). Every picture's visible NV12 must equal `ffmpeg -pix_fmt nv12
-f rawvideo` byte for byte, in display order; each picture's attached data
(its access unit's number) must equal ffprobe's coded picture number; the
pitch, rounded height and crops follow the picture's size.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def make(work, name, size, frames):
    path = f"{work}/app0/{name}.h264"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={size}:rate=25", "-frames:v", str(frames), "-c:v", "libx264",
                    "-preset", "ultrafast", "-x264-params", "aud=1:bframes=2:b-adapt=0",
                    "-pix_fmt", "yuv420p", "-f", "h264", path], check=True)
    nv12 = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-pix_fmt", "nv12", "-f",
                           "rawvideo", "-"], check=True, capture_output=True).stdout
    coded = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                            "frame=coded_picture_number", "-of", "csv=p=0", path],
                           check=True, capture_output=True, text=True).stdout.split()
    return nv12, [int(c.strip(",")) for c in coded]


def run(args, work, mode):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZARN_")}
    env["ZARN_GUEST_ARGS"] = mode
    p = subprocess.run([args.zarn, args.boot, "--cpu-only", "--app0", f"{work}/app0",
                        "--user", f"{work}/user"], env=env, capture_output=True, text=True,
                       timeout=120, stdin=subprocess.DEVNULL)
    check(p.returncode == 0, f"{mode}: exit code {p.returncode}")
    if p.returncode != 0:
        print(p.stdout, p.stderr)
    return p.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zarn", required=True)
    parser.add_argument("--boot", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(f"{work}/app0")
    os.makedirs(f"{work}/user/temp0")
    for name, size, frames, pitch, rounded in (("big", "1920x1080", 10, 1920, 1088),
                                                ("small", "176x100", 30, 192, 112)):
        want, coded = make(work, name, size, frames)
        width, height = (int(v) for v in size.split("x"))
        for lib in ("v2", "v1"):
            out = run(args, work, f"{lib} /app0/{name}.h264 /temp0/{name}.{lib}")
            got = open(f"{work}/user/temp0/{name}.{lib}", "rb").read()
            check(f"{frames} access units" in out.splitlines(), f"{name} {lib}: access units")
            check(f"{frames} pictures" in out.splitlines(), f"{name} {lib}: {frames} pictures")
            check(got == want, f"{name} {lib}: visible NV12 equals ffmpeg's "
                               f"({len(got)} of {len(want)} bytes)")
            pictures = re.findall(r"^picture \d+: attached (\d+), pts (-?\d+), (\d+)x(\d+), "
                                  r"pitch (\d+), rounded height (\d+), last rows (\w+)$", out, re.M)
            check([int(p[0]) for p in pictures] == coded,
                  f"{name} {lib}: attached data are the coded picture numbers {coded}")
            check([int(p[1]) for p in pictures] == [40 * c for c in coded],
                  f"{name} {lib}: presentation times travel with their pictures")
            check(all((int(p[2]), int(p[3]), int(p[4]), int(p[5]), p[6]) ==
                      (width, height, pitch, rounded, "repeated") for p in pictures),
                  f"{name} {lib}: pitch {pitch}, rounded height {rounded}, last rows repeated")
            check("bad records" not in out, f"{name} {lib}: output and picture records")
            if lib == "v2":
                check(f"Runtime: Videodec2 first picture {width}x{height} (pitch {pitch}), "
                      in out, f"{name}: the first-picture line")

    out = run(args, work, "records")
    for line in ["v2 memory 0: 3149824", "v1 memory 0: 3358720, gpu 41975808",
                 "Runtime: Videodec2 codec type 2 unsupported (H.264 only)", "codec 2: 0x811d0204",
                 "bad handles: 0x811d0103 0x811d0103 0x80c10003 0x80c10003",
                 "output of 47 bytes: 0x811d0101", "info of 9 bytes: 08 ee",
                 "info of 140 bytes: 08 77 ee"]:
        check(line in out.splitlines(), f"records: {line!r}")
    failed = [l for l in out.splitlines() if re.fullmatch(
        r"Runtime: Videodec2 (decode|flush) failed: 0x811d0101 \(after \d+ access units, 0 "
        r"pictures\)", l)]
    check(len(failed) == 8, f"records: 8 failure lines of 10 failures ({len(failed)})")
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
