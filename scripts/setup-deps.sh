#!/usr/bin/env bash
# Installs every Debian 12 package the project builds, tests and runs with.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential g++ cmake ninja-build ccache pkg-config python3 git clang-format
  # tests
  libgtest-dev googletest libgmock-dev
  # GCN assembler for the shader front end's fixtures (llvm-mc-14, llvm-objcopy-14)
  llvm-14
  # fuzz targets: libFuzzer and the sanitizers (scripts/fuzz.sh)
  clang-14 libclang-rt-14-dev
  # window, input and audio
  libsdl2-dev
  # Vulkan: loader, headers, lavapipe, layers, shader tools
  libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers vulkan-tools
  glslang-tools spirv-headers spirv-tools
  # media
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  # foundation libraries
  libzydis-dev libxxhash-dev libboost-dev libboost-system-dev libfmt-dev
  robin-map-dev libxbyak-dev libimgui-dev
  # overlay font and pictures
  fonts-dejavu-core libpng-dev
  # display for window tests
  xvfb xauth
)

# --demo: only what scripts/demo.sh builds and runs with; the test script
# installs the rest (the fuzz compiler, the formatter, the validation layers).
if [ "${1:-}" = "--demo" ]; then
  demo_skips=" git clang-format clang-14 libclang-rt-14-dev vulkan-validationlayers vulkan-tools "
  demo_packages=()
  for p in "${packages[@]}"; do
    [[ "$demo_skips" == *" $p "* ]] || demo_packages+=("$p")
  done
  packages=("${demo_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
