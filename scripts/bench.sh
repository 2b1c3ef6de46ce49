#!/usr/bin/env bash
# Builds and runs the benchmarks; each prints a ratio to its reference.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ninja -C build benchmarks
file=build/bench/boot-1m.bin
[ -f "$file" ] || python3 bench/make_boot.py "$file"
build/bench/bench_boot "$file"
build/zarn build/guests/bench_calls.bin --cpu-only | grep '^calls:'
build/bench/bench_cpu_guest build/zarn build/guests/bench_cpu.bin build/bench/bench_cpu_host
build/bench/bench_memory build/zarn build/guests/bench_touch.bin
build/bench/bench_threads
build/bench/bench_file build/bench/file-tree
build/bench/bench_services build/bench/services-tree
ZARN_GPU_USER_DIR=build/bench/user build/bench/bench_common
build/bench/bench_fault
build/bench/bench_hooks
build/bench/bench_cp
build/bench/bench_shader_ir
build/bench/bench_shader_passes
build/bench/bench_spirv
build/bench/bench_equeue
build/bench/bench_input
movie=build/bench/movie-720p.mp4
[ -f "$movie" ] || ffmpeg -nostdin -y -loglevel error \
  -f lavfi -i testsrc2=size=1280x720:rate=30:duration=30 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 \
  -map 0 -map 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 "$movie"
ZARN_GPU_LOG=error build/bench/bench_avplayer "$movie"
ZARN_GPU_LOG=error build/bench/bench_gnmdriver
build/bench/bench_vulkan
ZARN_GPU_LOG=error build/bench/bench_recording
ZARN_GPU_LOG=error build/bench/bench_draw
ZARN_GPU_LOG=critical build/bench/bench_shader_frontend
ZARN_GPU_LOG=critical build/bench/bench_shader_translate
ZARN_GPU_LOG=error build/bench/bench_tiling
ZARN_GPU_LOG=error build/bench/bench_buffer_cache
build/bench/bench_pipeline_cache
build/bench/bench_audio_codecs build/bench
ZARN_GPU_LOG=error ZARN_READBACKS=2 ZARN_FRAME_STATS=1 build/bench/bench_readback

ZARN_GPU_LOG=error build/bench/bench_shader_entry
ZARN_GPU_LOG=error build/bench/bench_shader_walker
ZARN_GPU_LOG=error build/bench/bench_recompiler
ZARN_GPU_LOG=error build/bench/bench_pipelines
ZARN_GPU_LOG=error build/bench/bench_texture_cache
ZARN_GPU_LOG=error build/bench/bench_draw_pipe
ZARN_GPU_LOG=error build/bench/bench_diagnostics
ZARN_GPU_LOG=error build/bench/bench_motion
ZARN_GPU_LOG=error build/bench/bench_upscaler
ZARN_GPU_LOG=error build/bench/bench_fsr4
ZARN_GPU_LOG=error build/bench/bench_fsr4_v07

# The present benchmark needs a screen of at least 1920x1080.
source scripts/xvfb.sh
zarn_xvfb 2560x1440x24
ZARN_GPU_LOG=error build/bench/bench_present
ZARN_GPU_LOG=error build/bench/bench_overlay
ZARN_GPU_LOG=error ZARN_GPU_USER_DIR=build/bench/user build/bench/bench_game_frame
ZARN_GPU_LOG=error build/bench/bench_pipeline_warmup build/zarn build/guests/pipeline_heavy.bin
build/bench/bench_videoout
