#!/usr/bin/env bash
# Runs every fuzz target over its corpus and then for SECONDS of new inputs
# (default 60; 0 replays the corpora only). Builds the targets with clang-14
# into build-fuzz/. Prints per target: executions per second, inputs that
# added coverage, coverage edges, findings; with --coverage also the
# llvm-cov line coverage of the target's parser sources.
#
#   scripts/fuzz.sh [--coverage] [SECONDS] [TARGET...]
#
# New inputs and findings go to build-fuzz/fuzz-work/TARGET/, never into the
# corpus in the repository: a finding is minimised and copied there by hand.
set -euo pipefail
cd "$(dirname "$0")/.."

coverage=0
if [ "${1:-}" = "--coverage" ]; then coverage=1; shift; fi
seconds=${1:-60}
shift || true

if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_FUZZ=ON >/dev/null
fi
# Quiet unless it fails: then the build's own words, which ninja prints on
# its standard output.
if ! ninja -C build-fuzz -j "${ZARN_FUZZ_JOBS:-3}" fuzz_targets >build-fuzz/build.log 2>&1; then
  echo "fuzz: building the targets failed:" >&2
  tail -n 40 build-fuzz/build.log >&2
  exit 1
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in tests/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

# The parser sources each target's coverage is measured on.
parser_sources() {
  case "$1" in
    boot_file) echo src/runtime/boot_file.cpp ;;
    patch_file) echo src/hooks/patch_file.cpp ;;
    settings) echo src/settings/zarn_settings.cpp ;;
    movie_probe) echo src/core/libraries/avplayer/avplayer_file_streamer.cpp src/core/libraries/avplayer/avplayer_source.cpp ;;
    key_icons) echo src/runtime/file_mounts.cpp ;;
    descriptors) echo src/video_core/texture_cache/image_info.cpp src/video_core/texture_cache/tile.cpp ;;
    pm4) echo src/amdgpu/liverpool.cpp src/amdgpu/liverpool_graphics.cpp src/amdgpu/liverpool_compute.cpp src/amdgpu/liverpool_fences.cpp src/amdgpu/liverpool_waits.cpp ;;
    gcn) echo src/shader_recompiler/frontend/decode.cpp src/shader_recompiler/frontend/control_flow_graph.cpp src/shader_recompiler/frontend/structured_control_flow.cpp ;;
    controls) echo src/runtime/input.cpp ;;
    cache_store) echo src/common/cache_storage.cpp src/common/serdes.cpp ;;
    sfo) echo src/runtime/sfo.cpp ;;
    savedata) echo src/runtime/savedata.cpp ;;
    fetch_shader) echo src/shader_recompiler/frontend/fetch_shader.cpp ;;
    shader_records) echo src/shader_recompiler/cache_records.cpp ;;
    pipeline_records) echo src/video_core/draw/pipelines/serialization.cpp \
      src/video_core/draw/pipelines/binaries.cpp ;;
    fsr4_reflect) echo src/video_core/upscale/fsr4/ffx_fsr4_vk_reflect.cpp ;;
    replay_spirv) echo src/video_core/upscale/fsr4/fsr411_reflect.cpp ;;
    shader_translate) echo src/shader_recompiler/recompiler.cpp \
      src/shader_recompiler/frontend/translate/*.cpp src/shader_recompiler/backend/spirv/*.cpp ;;
  esac
}

failed=0
printf '%-16s %10s %8s %8s %9s %s\n' target exec/s new_units edges findings coverage
for t in "${targets[@]}"; do
  exe=build-fuzz/tests/fuzz/fuzz_$t
  work=build-fuzz/fuzz-work/$t
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings" "$work/profile"
  if [ "$seconds" = 0 ]; then limit=(-runs=0); else limit=(-max_total_time="$seconds"); fi
  status=0
  # Only what ends a run is logged: per-input warnings would fill the log.
  ZARN_GPU_LOG=${ZARN_GPU_LOG:-critical} LLVM_PROFILE_FILE="$work/profile/%p.profraw" \
    "$exe" "${limit[@]}" -timeout=1 -rss_limit_mb=2048 -close_fd_mask=1 -print_final_stats=1 \
    -artifact_prefix="$work/findings/" "$work/corpus" "tests/fuzz/corpus/$t" \
    >"$work/log" 2>&1 || status=$?
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -1)
  units=$(sed -n 's/^stat::new_units_added: *//p' "$work/log" | tail -1)
  edges=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2)
  findings=$(find "$work/findings" -type f | wc -l)
  if [ "$status" != 0 ] && [ "$findings" = 0 ]; then findings=1; fi
  cov=-
  if [ "$coverage" = 1 ]; then
    llvm-profdata-14 merge -sparse "$work"/profile/*.profraw -o "$work/merged.profdata"
    cov=$(llvm-cov-14 report "$exe" -instr-profile="$work/merged.profdata" \
            $(parser_sources "$t") | awk '/^TOTAL/ {print $10}')
  fi
  printf '%-16s %10s %8s %8s %9s %s\n' "$t" "${rate:-0}" "${units:-0}" "${edges:-0}" \
    "$findings" "$cov"
  if [ "$findings" != 0 ]; then
    failed=1
    echo "  finding: see $work/log and $work/findings/" >&2
  fi
  rm -rf "$work/profile"
done
exit $failed
