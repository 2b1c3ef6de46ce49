#!/usr/bin/env python3
"""Audio output through the real executable under SDL's disk driver.

    audio_test.py --zarn ZARN --boot audio.bin --work DIR

Makes the media (ffmpeg's sine source, and 8-channel floats written here),
runs the guest's modes and checks the device's mix (the disk driver's file:
32-bit float stereo at 48 kHz), the ZARN_AUDIO_DUMP file of the port and
the status lines.
"""
import argparse
import math
import os
import shutil
import struct
import subprocess
import sys

FRAMES = 1024
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def ffmpeg_sine(path, frequency, buffers):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency={frequency}:sample_rate=48000:duration=10",
                    "-af", f"atrim=end_sample={buffers * FRAMES}", "-ac", "2",
                    "-f", "s16le", path], check=True)


def run(args, work, mode, env_extra, disk):
    env = dict(os.environ)
    for k in list(env):
        if k.startswith("ZARN_") or k.startswith("SDL_"):
            del env[k]
    env.update({"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": disk,
                "ZARN_GUEST_ARGS": mode, "ZARN_RUN_STATS": "1"})
    env.update(env_extra)
    p = subprocess.run([args.zarn, args.boot, "--cpu-only", "--app0", f"{work}/app0",
                        "--user", f"{work}/user"], env=env, capture_output=True, text=True,
                       timeout=60, stdin=subprocess.DEVNULL)
    if p.returncode != 0:
        print(p.stdout, p.stderr)
    check(p.returncode == 0, f"{mode}: exit code {p.returncode}")
    return p.stdout


def frames_of(data, channels, fmt):
    size = struct.calcsize(fmt)
    values = struct.unpack(f"<{len(data) // size}{fmt}", data[:len(data) // size * size])
    return [values[i:i + channels] for i in range(0, len(values) - channels + 1, channels)]


def unsilent(frames):
    return [f for f in frames if any(v != 0 for v in f)]


def device_frames(disk):
    with open(disk, "rb") as f:
        return frames_of(f.read(), 2, "f")


def stereo(args, work):
    ffmpeg_sine(f"{work}/app0/sine.s16", 440, 48)
    source = open(f"{work}/app0/sine.s16", "rb").read()
    disk = f"{work}/stereo.raw"
    out = run(args, work, "stereo /app0/sine.s16", {"ZARN_AUDIO_DUMP": f"{work}/dump"}, disk)
    for line in ["Runtime: audio backend disk",
                 "Runtime: audio port 0 opened (type 0, 2 ch, s16, 1024 frames; "
                 "Windows output 2 ch)",
                 "volume 0", "port 0x20000000: 48 buffers, output returned 2048",
                 "last output time set", "close 0",
                 "Runtime: audio ports opened=1, buffers output=72"]:
        check(line in out.splitlines(), f"stereo: line {line!r}")
    dump = open(f"{work}/dump.port0.2ch.s16", "rb").read()
    check(dump == source + bytes(24 * FRAMES * 4), "stereo: the dump holds the guest's bytes")
    expected = [(int(l * 16384 / 32768) / 32768, r / 32768)
                for l, r in frames_of(source, 2, "h")]
    got = unsilent(device_frames(disk))
    want = unsilent(expected)
    check(len(got) == len(want) and got == want,
          f"stereo: the mix holds channel 0 halved and channel 1 as given "
          f"({len(got)} of {len(want)} frames)")


def surround(args, work):
    remap = [0, 1, 2, 3, 6, 7, 4, 5]
    frames = []
    for i in range(16 * FRAMES):
        # Multiples of 2^-12: the sums below are exact, each product rounds
        # once, as the single-precision code does.
        frames.append([round(1000 * math.sin(i * (c + 1) * 0.01)) / 4096 for c in range(8)])
    frames[100] = [0.25] * 8  # clamped on both sides
    with open(f"{work}/app0/surround.f32", "wb") as f:
        for fr in frames:
            f.write(struct.pack("<8f", *fr))
    disk = f"{work}/surround.raw"
    out = run(args, work, "surround /app0/surround.f32", {}, disk)
    check("Runtime: audio port 0 opened (type 0, 8 ch, float, 1024 frames, downmixed to "
          "stereo; Windows output 2 ch)" in out.splitlines(), "surround: the port line")
    k = f32(0.70710677)
    want = []
    for fr in frames:
        c = [0.0] * 8
        for j in range(8):
            c[remap[j]] = fr[j]
        left = f32(c[0] + f32(k * (c[2] + c[4] + c[6])))
        right = f32(c[1] + f32(k * (c[2] + c[5] + c[7])))
        want.append((max(-1.0, min(1.0, left)), max(-1.0, min(1.0, right))))
    got = unsilent(device_frames(disk))
    want = unsilent(want)
    check(got == want, f"surround: the mix is the exact downmix ({len(got)} of {len(want)})")


def goertzel(samples, frequency):
    w = 2 * math.pi * frequency / 48000
    coeff = 2 * math.cos(w)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coeff * s1 - s2, s1
    return s1 * s1 + s2 * s2 - coeff * s1 * s2


def two(args, work):
    ffmpeg_sine(f"{work}/app0/low.s16", 600, 40)
    ffmpeg_sine(f"{work}/app0/high.s16", 1500, 40)
    disk = f"{work}/two.raw"
    out = run(args, work, "two /app0/low.s16 /app0/high.s16", {}, disk)
    check("both played" in out.splitlines(), "two: both threads played")
    mono = [l for l, _ in unsilent(device_frames(disk))]
    middle = mono[len(mono) // 4: len(mono) // 4 + 24000]
    low, high, other = (goertzel(middle, f) for f in (600, 1500, 1000))
    check(low > 100 * other and high > 100 * other,
          f"two: both tones in the mix (600 Hz {low:.3g}, 1500 Hz {high:.3g}, "
          f"1000 Hz {other:.3g})")


def timer(args, work):
    out = run(args, work, "timer", {"ZARN_AUDIO": "none"}, f"{work}/timer.raw")
    check("Runtime: audio backend timer (silent)" in out.splitlines(), "timer: the backend line")
    check("Runtime: audio port 0 opened (type 0, 2 ch, s16, 1024 frames; Windows output 0 ch)"
          in out.splitlines(), "timer: the port line")
    check("paced: yes" in out.splitlines(), "timer: outputs are paced by the clock")
    check(not os.path.exists(f"{work}/timer.raw"), "timer: no device was opened")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zarn", required=True)
    parser.add_argument("--boot", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(f"{work}/app0")
    os.makedirs(f"{work}/user")
    for case in (stereo, surround, two, timer):
        case(args, work)
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
