#!/usr/bin/env python3
"""MP3 through audio-codec batches against ffmpeg's own decoding.

    mp3_test.py --zarn ZARN --boot codec_mp3.bin --work DIR

Each stream is made with ffmpeg; the guest decodes it through batches of
many-frame jobs. Its float output must equal `ffmpeg -c:a mp3float -f
f32le` sample for sample; its s16 and s32 output the clamped, scaled and
truncated floats. The first frame's parse record must carry the LAME
tag's delay (1152 + encoder delay + 529) and total.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


STREAMS = [
    # name, source rate, channels, encoder options
    ("lame44", 44100, 2, ["-c:a", "libmp3lame", "-b:a", "128k"]),
    ("lame22", 22050, 1, ["-c:a", "libmp3lame", "-b:a", "48k"]),
    ("lame8", 8000, 1, ["-c:a", "libmp3lame", "-b:a", "16k"]),
    ("noxing", 44100, 2, ["-c:a", "libmp3lame", "-b:a", "96k", "-write_xing", "0"]),
    ("shine", 44100, 2, ["-c:a", "libshine", "-b:a", "128k"]),
]


def make(work, name, rate, channels, options):
    path = f"{work}/app0/{name}.mp3"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency=523:sample_rate={rate}:duration=1.3", "-af",
                    "volume=3", "-ac", str(channels), *options, "-id3v2_version", "0",
                    "-metadata:s:a:0", "encoder=LAME3.100", path], check=True)
    return path


def reference(path):
    p = subprocess.run(["ffmpeg", "-v", "error", "-c:a", "mp3float", "-i", path,
                        "-f", "f32le", "-"], check=True, capture_output=True)
    return struct.unpack(f"<{len(p.stdout) // 4}f", p.stdout)


def lame_fields(data):
    """Frame count, encoder delay and padding of the Info/Xing frame, by the
    tag's own layout."""
    at = max(data.find(b"Info"), data.find(b"Xing"))
    if at < 0 or at > 64:
        return None
    flags = data[at + 7]
    frames = struct.unpack(">I", data[at + 8:at + 12])[0]
    q = at + 8 + 4 * bool(flags & 1) + 4 * bool(flags & 2) + 100 * bool(flags & 4) \
        + 4 * bool(flags & 8)
    if data[q:q + 4] != b"LAME":
        return None
    delay = data[q + 21] << 4 | data[q + 22] >> 4
    padding = (data[q + 22] & 15) << 8 | data[q + 23]
    return frames, delay, padding


def run(args, work, name, fmt, env_extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZARN_")}
    env["ZARN_GUEST_ARGS"] = f"/app0/{name}.mp3 /temp0/{name}.{fmt} {fmt}"
    env.update(env_extra or {})
    p = subprocess.run([args.zarn, args.boot, "--cpu-only", "--app0", f"{work}/app0",
                        "--user", f"{work}/user"], env=env, capture_output=True, text=True,
                       timeout=60, stdin=subprocess.DEVNULL)
    check(p.returncode == 0, f"{name} format {fmt}: exit code {p.returncode}")
    if p.returncode != 0:
        print(p.stdout, p.stderr)
    return p.stdout, open(f"{work}/user/temp0/{name}.{fmt}", "rb").read()


def convert(values, fmt):
    clamped = [max(-1.0, min(1.0, v)) for v in values]
    if fmt == 0:
        return struct.pack(f"<{len(values)}h", *(int(v * 32767.0) for v in clamped))
    return struct.pack(f"<{len(values)}i", *(int(v * 2147483647.0) for v in clamped))


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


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
    for name, rate, channels, options in STREAMS:
        path = make(work, name, rate, channels, options)
        data = open(path, "rb").read()
        want = reference(path)
        out, got = run(args, work, name, 2)
        got_values = struct.unpack(f"<{len(got) // 4}f", got)
        check(len(got_values) == len(want),
              f"{name}: {len(got_values)} samples, ffmpeg {len(want)}")
        check(got_values == want,
              f"{name}: every sample equals ffmpeg's (first difference at "
              f"{first_difference(got_values, want)})")
        m = re.search(r"^parse 0: size (\d+), channels (\d+), samples (\d+), bit rate (\d+), "
                      r"rate (\d+), delay (\d+), frames (\d+), total (\d+), kind (\d+)$", out,
                      re.M)
        check(m is not None, f"{name}: the parse line")
        if not m:
            continue
        spf = 1152 if rate >= 32000 else 576
        check(int(m[2]) == channels and int(m[3]) == spf and int(m[5]) == rate,
              f"{name}: header fields {m[0]}")
        fields = lame_fields(data)
        if fields:
            frames, delay, padding = fields
            check((int(m[6]), int(m[7]), int(m[8]), int(m[9])) ==
                  (spf + delay + 529, frames, frames * spf - padding - delay, 1),
                  f"{name}: delay {spf} + {delay} + 529 and total from the LAME tag")
        else:
            check(name == "noxing" and int(m[9]) == 0 and int(m[6]) == 0,
                  f"{name}: no delay record")
        total_line = re.search(r"^decoded: .* (\d+) samples, (\d+) ch", out, re.M)
        check(total_line is not None and int(total_line[1]) * channels == len(want),
              f"{name}: the stream record counts the samples")
        if name == "lame44":
            for fmt in (0, 1):
                _, raw = run(args, work, name, fmt)
                check(raw == convert(want, fmt), f"{name}: format {fmt} is the floats converted")

    # Trace lines: every job at 2, failed ones only at 1 (the last job of a
    # run ends on the partial frame after the stream).
    out, _ = run(args, work, "lame22", 2, {"ZARN_AUDIO_TRACE": "2"})
    jobs = [l for l in out.splitlines() if l.startswith("Audio trace: Ajm job instance 1 ")]
    check("Audio trace: Ajm instance create codec 0 flags 0x111" in out.splitlines(),
          "trace 2: the instance line")
    check(len(jobs) > 1 and all(re.fullmatch(
        r"Audio trace: Ajm job instance 1 flags 0x[0-9a-f]+ -> result (0|0x[0-9a-f]+) internal 0; "
        r"input \d+/\d+ used, output \d+/\d+ written, frames \d+", l) for l in jobs),
        f"trace 2: a line for each of {len(jobs)} jobs")
    out1, _ = run(args, work, "lame22", 2, {"ZARN_AUDIO_TRACE": "1"})
    jobs1 = [l for l in out1.splitlines() if l.startswith("Audio trace: Ajm job")]
    failed = [l for l in jobs if "-> result 0 " not in l]
    check(jobs1 == failed and len(failed) < len(jobs),
          f"trace 1: only the {len(jobs1)} of {len(jobs)} jobs with a result")
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
