// Guest image descriptors, colour-buffer registers and video-out buffer
// attributes into image descriptions, and the tiling address functions over
// what they describe. A description that is not inert has a layout whose
// every mip lies inside its guest size; tiling and detiling over exactly that
// size stay inside both buffers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "core/libraries/videoout/buffer.h"
#include "descriptor_builders.h"
#include "shader_recompiler/resource.h"
#include "amdgpu/color_buffer.h"
#include "amdgpu/regs_depth.h"
#include "amdgpu/resource.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/tile.h"

namespace {

// Consumes the input front to back: data and size are the caller's, so the next call starts where
// this one stopped. Input that runs short is not an error. With 3 bytes left for a u64, those 3
// are copied and the other 5 stay zero; with none left, the value keeps its initial state.
template <typename T> T Take(const uint8_t*& data, size_t& size) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    const size_t n = std::min(size, sizeof(T));
    if (n) std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

// Small enough to lay out whole in one run.
constexpr u32 MaxCheckedSize = 1u << 20;

// Checks in rising order of cost: each mip's bounds, then 64 sampled element addresses, then a
// full detile and tile. Aborting is how a broken rule is reported to the fuzzer.
void CheckLayout(const VideoCore::ImageInfo& info, u64 probe) {
    if (info.IsInert()) return;
    const u32 levels = info.resources.levels;
    if (levels < 1 || levels > 16) abort();
    for (u32 m = 0; m < levels; ++m) {
        const VideoCore::MipInfo& mip = info.mips_layout[m];
        // Widened before the addition, so that a huge offset cannot wrap around and pass as a
        // small end.
        if (u64{mip.offset} + mip.size > info.guest_size) abort();
    }
    // The size cap bounds the two buffers allocated below, each guest_size bytes long.
    if (!info.props.is_tiled || !VideoCore::HasTilingProgram(info.num_bits) ||
        info.guest_size > MaxCheckedSize || info.guest_size == 0)
        return;
    const VideoCore::TilingParams params =
        VideoCore::MakeTilingParams(info.tile_mode, info.num_bits, info.num_samples, false);
    VideoCore::TilingInfo tiling;
    tiling.bank_swizzle = info.bank_swizzle;
    tiling.micro_tiled_mips = info.macro_fallback_mips;
    tiling.num_mips = levels;
    std::copy(info.mips_layout.begin(), info.mips_layout.end(), tiling.mips.begin());
    const u32 bytes = info.num_bits / 8;
    const u64 elements = info.guest_size / bytes;
    // A size below one element gives no elements, and the test on it keeps the modulo from
    // dividing by zero: 8 bytes at 128 bits per element is 8 / 16 = 0.
    for (u64 i = 0; i < 64 && elements; ++i) {
        // The first round tests the probe itself, the others spread out from it; the unsigned sum
        // may wrap. Probe 12345 over 4096 elements starts at index 57.
        const u64 index = (probe + i * 0x9E3779B97F4A7C15ull) % elements;
        (void)VideoCore::TiledOffset(params, tiling, info.num_bits, index);
    }
    // Sized to the byte, so that an access past guest_size leaves the allocation, where a memory
    // checker can see it. The contents are not compared.
    std::vector<u8> tiled(info.guest_size, 0x5A), linear(info.guest_size);
    VideoCore::DetileElements(params, tiling, info.num_bits, tiled, linear, 0, elements);
    VideoCore::TileElements(params, tiling, info.num_bits, linear, tiled, 0, elements);
}

// Descriptors of the tests' builders, for the seed corpus: the selector
// byte, the probe, then the descriptor.
template <typename T> void Seed(const char* folder, const char* name, u8 selector, const T& value) {
    const std::string path = std::string(folder) + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    const u64 probe = 12345;
    fwrite(&selector, 1, 1, f);
    fwrite(&probe, sizeof probe, 1, f);
    fwrite(&value, sizeof value, 1, f);
    fclose(f);
}

void WriteSeeds(const char* folder) {
    using namespace TestDescriptors;
    Seed(folder, "texture-linear", 0, Texture2D(64, 32).image);
    Seed(folder, "texture-thin1d", 3, Texture2D(100, 60).Tiling(5).Levels(0, 3).image);
    Seed(folder, "texture-thin2d", 0x30, Texture2D(256, 256).Tiling(14).Levels(0, 8).image);
    Seed(folder, "texture-3d", 0,
         Texture2D(32, 32).Tiling(20).Type(AmdGpu::ImageType::Color3D).Extent(32, 32, 8).image);
    Seed(folder, "texture-array", 0x20,
         Texture2D(64, 64).Tiling(13).Layers(0, 5).Type(AmdGpu::ImageType::Color2DArray).image);
    Seed(folder, "texture-bc", 0,
         Texture2D(128, 128)
             .Tiling(13)
             .Format(AmdGpu::DataFormat::FormatBc1, AmdGpu::NumberFormat::Unorm)
             .Levels(0, 7)
             .Pow2()
             .image);
    // One value holds both descriptors, in the order case 1 takes them.
    struct {
        AmdGpu::ColorBuffer cb;
        AmdGpu::CbDbExtent hint;
    } target{CbRegs{}
                 .Address(0x20'0000'0000)
                 .Pitch(1280)
                 .SlicePixels(1280 * 720)
                 .Format(10, 0)
                 .TileMode(14),
             {}};
    Seed(folder, "colour-buffer", 1, target);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const char* folder = getenv("ZARN_FUZZ_SEED")) {
        // The entry point runs once per input, but the seeds are written only on the first call in
        // a process. That input is then checked as usual.
        static bool written = false;
        if (!written) WriteSeeds(folder);
        written = true;
    }
    const u8 selector = Take<u8>(data, size);
    const u64 probe = Take<u64>(data, size);
    switch (selector % 3) {
    case 0: {
        const auto image = Take<AmdGpu::Image>(data, size);
        Shader::ImageResource desc;
        // Only multiples of 3 get here, so the flags depend on the whole byte: 0x12 sets depth
        // alone, 0x21 array alone, 0x30 both.
        desc.is_depth = selector & 0x10;
        desc.is_array = selector & 0x20;
        CheckLayout(VideoCore::ImageInfo{image, desc}, probe);
        break;
    }
    case 1: {
        const auto buffer = Take<AmdGpu::ColorBuffer>(data, size);
        const auto hint = Take<AmdGpu::CbDbExtent>(data, size);
        CheckLayout(VideoCore::ImageInfo{buffer, hint}, probe);
        break;
    }
    default: {
        const auto group = Take<Libraries::VideoOut::BufferAttributeGroup>(data, size);
        // The probe serves twice here, first rounded down to a multiple of 4096: 12345 becomes
        // 12288.
        CheckLayout(VideoCore::ImageInfo{group, probe & ~0xFFFull}, probe);
        break;
    }
    }
    return 0;
}
