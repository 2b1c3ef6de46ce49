// Texts the draw path builds for the profiler and the capture: the name of a
// pass, from which only its shape counts, and the leaves of a chosen
// shader's flat buffer with what guest memory holds behind them now.
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include "common/xxhash.h"

#include "video_core/draw/constant_ring.h"
#include "video_core/diagnostics/frame_capture.h"

namespace Vulkan::FrameCapture {

namespace {

// First address past the 40-bit range that LeafText will read; a pointer at or above it is printed
// but not followed.
constexpr u64 GuestAddressEnd = u64{1} << 40;
constexpr u32 PointerBytes = 256;

// Reads four bytes at any alignment. An offset that leaves fewer than four bytes gives 0, so a
// zero in the leaf text can also mean that the place lies outside the span. The size is compared
// before the subtraction, which would otherwise wrap.
u32 WordAt(std::span<const u8> bytes, u64 offset) {
    u32 word = 0;
    if (offset <= bytes.size() && bytes.size() - offset >= 4) {
        std::memcpy(&word, bytes.data() + offset, 4);
    }
    return word;
}

} // namespace

// Packs the shape into fixed words, with unused ones left zero so that equal shapes hash alike.
// The number of colours is not stored: two colours with the second unbound give the same key as
// one colour.
std::array<u64, 14> PassKey(const PassShape& shape) {
    std::array<u64, 14> key{};
    key[0] = shape.width | (u64{shape.height} << 32);
    key[1] = shape.vs;
    key[2] = shape.ps;
    key[3] =
        shape.has_depth ? static_cast<u64>(static_cast<s64>(static_cast<s32>(shape.depth))) : 0;
    for (u32 i = 0; i < std::min<u32>(shape.num_colors, 8); ++i) {
        // The added 1 keeps a bound target whose format value is 0 apart from an unbound slot,
        // which stores 0.
        key[4 + i] = shape.bound[i] ? static_cast<u64>(static_cast<s32>(shape.colors[i])) + 1 : 0;
    }
    return key;
}

// Hashes all 112 bytes of the key, the zero words included, so a change in the key's layout
// changes every label.
u64 PassLabel(const PassShape& shape) {
    const std::array<u64, 14> key = PassKey(shape);
    return XXH3_64bits(key.data(), sizeof(key));
}

std::string PassDescription(const PassShape& shape) {
    std::string colors;
    for (u32 i = 0; i < std::min<u32>(shape.num_colors, 8); ++i) {
        colors += shape.bound[i] ? vk::to_string(shape.colors[i]) : "-";
        colors += ' ';
    }
    const std::string depth = shape.has_depth ? vk::to_string(shape.depth) : "-";
    return fmt::format("pass {}x{} [{}] depth {} vs {:016x} ps {:016x}", shape.width, shape.height,
                       colors, depth, shape.vs, shape.ps);
}

// Takes a hexadecimal hash, then optionally a colon and a decimal index: "1234abcd:12" gives
// hash_low 0x1234abcd and pointer_index 12. A malformed part becomes 0 while the filter stays on.
// Only the low 32 bits of a longer hash are kept.
LeafFilter ParseLeafFilter(const char* text) {
    LeafFilter filter;
    if (text == nullptr || *text == '\0') return filter;
    filter.on = true;
    char* end = nullptr;
    const unsigned long long hash = std::strtoull(text, &end, 16);
    filter.hash_low = end != text && (*end == '\0' || *end == ':') ? static_cast<u32>(hash) : 0;
    if (const char* colon = std::strchr(text, ':')) {
        char* number_end = nullptr;
        const unsigned long index = std::strtoul(colon + 1, &number_end, 10);
        filter.pointer_index =
            number_end != colon + 1 && *number_end == '\0' && index <= 0xFFFFFFFFul
                ? static_cast<u32>(index)
                : 0;
    }
    return filter;
}

// Lists the leaves that fall inside this binding, then follows one pointer held in the flat data.
// Empty when the filter is off or the low half of the shader hash differs.
std::string LeafText(const LeafFilter& filter, u64 shader_hash, const RingBinding& binding,
                     std::span<const u8> data, const LeafSources& sources) {
    if (!filter.on || static_cast<u32>(shader_hash) != filter.hash_low) return {};
    const u64 start = binding.ring_offset;
    const u64 length = data.size();
    std::string text = "    leaves:";
    for (const LeafList& list : sources.lists) {
        for (u32 i = 0; i < list.count; ++i) {
            const LeafCopy& leaf = list.leaves[i];
            if (leaf.destination < start || leaf.destination - start > length ||
                length - (leaf.destination - start) < 4) {
                continue;
            }
            // Leaf destinations count from the start of the ring, data from the start of the
            // binding. With the binding at 0x100 and 16 bytes long, destination 0x10C is byte 12
            // and prints as [3]; 0x110 has no bytes left and is skipped.
            const u64 at = leaf.destination - start;
            const char* written = sources.gpu_written(leaf.address, 4);
            text += fmt::format("\n      [{:3}] src {:#x} ring {:08x} guest {:08x}{}{}", at / 4,
                                leaf.address, WordAt(sources.ring, leaf.destination),
                                WordAt(data, at), written != nullptr ? " gpu-written " : "",
                                written != nullptr ? written : "");
        }
    }
    // The index counts dwords but the pointer takes two: index 12 reads bytes 48 to 55, so the
    // data must hold at least 56 bytes.
    const u64 pointer_at = u64{filter.pointer_index} * 4;
    if (length < pointer_at + 8) return text;
    u64 pointer = 0;
    std::memcpy(&pointer, data.data() + pointer_at, 8);
    text += fmt::format("\n    flat[{}] pointer {:#x}", filter.pointer_index, pointer);
    if (pointer == 0 || pointer >= GuestAddressEnd) return text;
    // Starts as zeros, so words that read_guest leaves alone print as 0. The 64 words make eight
    // rows of eight.
    std::array<u32, PointerBytes / 4> words{};
    sources.read_guest(pointer, reinterpret_cast<u8*>(words.data()), PointerBytes);
    const char* written = sources.gpu_written(pointer, PointerBytes);
    text +=
        fmt::format(", guest now{}{}:", written != nullptr ? ", gpu-written " : ", not gpu-written",
                    written != nullptr ? written : "");
    for (u32 i = 0; i < words.size(); ++i) {
        if (i % 8 == 0) text += fmt::format("\n      [{:3}]", i);
        text += fmt::format(" {:08x}", words[i]);
    }
    return text;
}

} // namespace Vulkan::FrameCapture
