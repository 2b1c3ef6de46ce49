#!/usr/bin/env python3
"""Makes the movie player's test media with the ffmpeg tool, and ffmpeg's own
decode of them to compare against.

    make_media.py DIR

DIR/app0 receives the movies, DIR/ref the references: per movie NAME the
NV12 frame MD5s (NAME.framemd5) and the signed 16-bit audio (NAME.s16)."""
import os
import shutil
import subprocess
import sys


def ffmpeg(*args):
    """Runs ffmpeg with args, the last of them the output, on two threads:
    the suite runs beside other tests."""
    *options, output = args
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", *options,
                    "-threads", "2", output], check=True)


def video(size, seconds=2):
    return ["-f", "lavfi", "-i", f"testsrc2=size={size}:rate=30:duration={seconds}"]


def tone(rate, frequency=440, seconds=2):
    return ["-f", "lavfi", "-i", f"sine=frequency={frequency}:sample_rate={rate}:duration={seconds}"]


H264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p"]
AAC = ["-c:a", "aac", "-ac", "2"]


def main():
    root = sys.argv[1]
    app0 = os.path.join(root, "app0")
    ref = os.path.join(root, "ref")
    os.makedirs(app0, exist_ok=True)
    os.makedirs(ref, exist_ok=True)
    movie = os.path.join(app0, "movie.mp4")

    # B-frames (libx264's default) make the decoder hold the last pictures
    # back until it is drained.
    ffmpeg(*video("320x240"), *tone(48000), "-map", "0", "-map", "1", *H264, *AAC, movie)
    ffmpeg(*video("200x120"), *tone(48000), "-map", "0", "-map", "1", *H264, *AAC,
           os.path.join(app0, "small.mp4"))
    ffmpeg(*video("320x240"), *tone(44100, 300), *tone(32000, 600),
           "-map", "0", "-map", "1", "-map", "2", *H264, *AAC,
           "-metadata:s:a:0", "language=fra", "-metadata:s:a:1", "language=eng",
           os.path.join(app0, "lang.mp4"))
    ffmpeg(*video("320x240"), "-map", "0", *H264, os.path.join(app0, "video.mp4"))
    ffmpeg(*tone(48000), "-map", "0", *AAC, os.path.join(app0, "audio.m4a"))
    ffmpeg(*video("320x240"), *tone(48000), "-map", "0", "-map", "1", "-c:v", "mpeg4",
           "-c:a", "libmp3lame", os.path.join(app0, "mpeg4.mp4"))
    shutil.copyfile(movie, os.path.join(app0, "movie.m4v"))
    # The index sits at the end of the file: half of it cannot be opened.
    with open(movie, "rb") as f:
        data = f.read()
    with open(os.path.join(app0, "truncated.mp4"), "wb") as f:
        f.write(data[: len(data) // 2])
    # The picture grows halfway: its second half does not fit the buffers
    # made for the first.
    parts = []
    for i, size in enumerate(("160x120", "320x240")):
        part = os.path.join(root, f"grow{i}.ts")
        ffmpeg(*video(size, 1), *H264, "-bsf:v", "h264_mp4toannexb", "-f", "mpegts", part)
        parts.append(part)
    joined = os.path.join(root, "grow.ts")
    with open(joined, "wb") as out:
        for part in parts:
            with open(part, "rb") as f:
                out.write(f.read())
    ffmpeg("-i", joined, "-c", "copy", os.path.join(app0, "grow.mp4"))
    with open(os.path.join(app0, "garbage.mp4"), "wb") as f:
        f.write(bytes((i * 7919 + 13) % 251 for i in range(65536)))

    for name, audio_map in (("movie.mp4", "0:a:0"), ("small.mp4", "0:a:0"),
                            ("lang.mp4", "0:a:1")):
        source = os.path.join(app0, name)
        stem = os.path.splitext(name)[0]
        ffmpeg("-i", source, "-map", "0:v:0", "-fps_mode", "passthrough", "-pix_fmt", "nv12",
               "-f", "framemd5", os.path.join(ref, stem + ".framemd5"))
        ffmpeg("-i", source, "-map", audio_map, "-f", "s16le", "-c:a", "pcm_s16le",
               os.path.join(ref, stem + ".s16"))


if __name__ == "__main__":
    main()
