// Data and number formats of the guest's buffer and image descriptors, their
// per-format tables, and the component swizzles of textures and targets.
//
// Every table is indexed by the whole 6-bit (or 4-bit) field, so any value a
// descriptor can hold has an entry; unnamed values have no components and
// all-ones bit counts, and no name.
#pragma once

#include <array>
#include <string_view>

#include "common/enum_names.h"
#include "common/types.h"

namespace AmdGpu {

// Value list that takes another macro X and applies it to each name and number, so the enum below
// is built from one place. The numbers are the raw descriptor field values and must not be
// renumbered. 8 has no entry, so Float at 7 is followed by Srgb at 9.
#define ZARN_NUMBER_FORMATS(X)                                                                     \
    X(Unorm, 0)                                                                                    \
    X(Snorm, 1)                                                                                    \
    X(Uscaled, 2)                                                                                  \
    X(Sscaled, 3)                                                                                  \
    X(Uint, 4)                                                                                     \
    X(Sint, 5)                                                                                     \
    X(SnormNz, 6)                                                                                  \
    X(Float, 7)                                                                                    \
    X(Srgb, 9)                                                                                     \
    X(Ubnorm, 10)                                                                                  \
    X(UbnormNz, 11)                                                                                \
    X(Ubint, 12)                                                                                   \
    X(Unscaled, 13)
ZARN_DEFINE_ENUM(NumberFormat, u32, ZARN_NUMBER_FORMATS)

#define ZARN_DATA_FORMATS(X)                                                                       \
    X(FormatInvalid, 0)                                                                            \
    X(Format8, 1)                                                                                  \
    X(Format16, 2)                                                                                 \
    X(Format8_8, 3)                                                                                \
    X(Format32, 4)                                                                                 \
    X(Format16_16, 5)                                                                              \
    X(Format10_11_11, 6)                                                                           \
    X(Format11_11_10, 7)                                                                           \
    X(Format10_10_10_2, 8)                                                                         \
    X(Format2_10_10_10, 9)                                                                         \
    X(Format8_8_8_8, 10)                                                                           \
    X(Format32_32, 11)                                                                             \
    X(Format16_16_16_16, 12)                                                                       \
    X(Format32_32_32, 13)                                                                          \
    X(Format32_32_32_32, 14)                                                                       \
    X(Format5_6_5, 16)                                                                             \
    X(Format1_5_5_5, 17)                                                                           \
    X(Format5_5_5_1, 18)                                                                           \
    X(Format4_4_4_4, 19)                                                                           \
    X(Format8_24, 20)                                                                              \
    X(Format24_8, 21)                                                                              \
    X(FormatX24_8_32, 22)                                                                          \
    X(FormatGB_GR, 32)                                                                             \
    X(FormatBG_RG, 33)                                                                             \
    X(Format5_9_9_9, 34)                                                                           \
    X(FormatBc1, 35)                                                                               \
    X(FormatBc2, 36)                                                                               \
    X(FormatBc3, 37)                                                                               \
    X(FormatBc4, 38)                                                                               \
    X(FormatBc5, 39)                                                                               \
    X(FormatBc6, 40)                                                                               \
    X(FormatBc7, 41)
ZARN_DEFINE_ENUM(DataFormat, u32, ZARN_DATA_FORMATS)

// Empty for a value without a name.
constexpr std::string_view NameOf(DataFormat format) {
    return EnumName(format);
}
// The number 8, for example, is in no row of the list above and so has no name.
constexpr std::string_view NameOf(NumberFormat format) {
    return EnumName(format);
}

namespace Detail {

// Sizes of one data format. For uncompressed formats a block is a single element and both bit
// counts agree. For the Bc formats a block covers 4x4 texels, so the element count is the block
// count divided by 16: 64 gives 4, and 128 gives 8.
struct FormatSizes {
    u32 components;
    u32 bits_per_block;
    u32 bits_per_element;
};

// Builds the 64 entries in two passes: every slot first gets the unnamed marker, then the named
// rows overwrite theirs. Swapping the passes would wipe the named rows.
constexpr std::array<FormatSizes, 64> MakeFormatSizes() {
    std::array<FormatSizes, 64> sizes{};
    // Value initialisation alone would leave zeros, which is what FormatInvalid holds. The fill
    // keeps an unnamed value such as 15 apart from it: both have 0 components, but 15 has all-ones
    // bit counts.
    for (FormatSizes& entry : sizes) {
        entry = {0, 0xFFFFFFFFu, 0xFFFFFFFFu};
    }
    // Rows are {value, {components, bits per block, bits per element}}, keyed by the numbers in
    // the data format list. The array length of 32 is written by hand: one row too many does not
    // compile, but a format added to the list without a row here silently keeps the unnamed
    // marker.
    constexpr std::array<std::pair<u32, FormatSizes>, 32> named{{
        {0, {0, 0, 0}},    {1, {1, 8, 8}},    {2, {1, 16, 16}},    {3, {2, 16, 16}},
        {4, {1, 32, 32}},  {5, {2, 32, 32}},  {6, {3, 32, 32}},    {7, {3, 32, 32}},
        {8, {4, 32, 32}},  {9, {4, 32, 32}},  {10, {4, 32, 32}},   {11, {2, 64, 64}},
        {12, {4, 64, 64}}, {13, {3, 96, 96}}, {14, {4, 128, 128}}, {16, {3, 16, 16}},
        {17, {4, 16, 16}}, {18, {4, 16, 16}}, {19, {4, 16, 16}},   {20, {2, 32, 32}},
        {21, {2, 32, 32}}, {22, {2, 64, 64}}, {32, {3, 16, 16}},   {33, {3, 16, 16}},
        {34, {4, 32, 32}}, {35, {4, 64, 4}},  {36, {4, 128, 8}},   {37, {4, 128, 8}},
        {38, {1, 64, 4}},  {39, {2, 128, 8}}, {40, {3, 128, 8}},   {41, {4, 128, 8}},
    }};
    // The table below is constexpr, so a row whose value is 64 or more stops the build here
    // instead of writing past the array.
    for (const auto& [value, entry] : named) {
        sizes[value] = entry;
    }
    return sizes;
}

inline constexpr std::array<FormatSizes, 64> FormatSizeTable = MakeFormatSizes();

} // namespace Detail

// One column of the size table, copied into a flat array that can be indexed by the raw field. A
// new format is entered in MakeFormatSizes only; this array and the next two follow from it.
inline constexpr std::array<u32, 64> NUM_COMPONENTS = [] {
    std::array<u32, 64> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = Detail::FormatSizeTable[i].components;
    }
    return table;
}();
inline constexpr std::array<u32, 64> BITS_PER_BLOCK = [] {
    std::array<u32, 64> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = Detail::FormatSizeTable[i].bits_per_block;
    }
    return table;
}();
inline constexpr std::array<u32, 64> BITS_PER_ELEMENT = [] {
    std::array<u32, 64> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = Detail::FormatSizeTable[i].bits_per_element;
    }
    return table;
}();

// The lookups take any value: the field is 6 bits wide.
constexpr u32 NumComponents(DataFormat format) {
    // The mask keeps the index inside the table but does not reject larger values: 74 is read as
    // 10 and gives 4 components.
    return NUM_COMPONENTS[static_cast<u32>(format) & 63];
}
// For a Bc format this is the size of a whole 4x4 block, for example 64 for FormatBc1. An unnamed
// format returns 0xFFFFFFFF, which wraps in u32 arithmetic, so test for it before multiplying.
constexpr u32 NumBitsPerBlock(DataFormat format) {
    return BITS_PER_BLOCK[static_cast<u32>(format) & 63];
}
// FormatBc1 and FormatBc4 give 4 bits, less than a byte, so an integer division by 8 yields 0 for
// them. Sizes of compressed data have to be worked out from the block.
constexpr u32 NumBitsPerElement(DataFormat format) {
    return BITS_PER_ELEMENT[static_cast<u32>(format) & 63];
}

// A range test that relies on the Bc formats holding the unbroken run 35 to 41.
constexpr bool IsBlockCompressed(DataFormat format) {
    return format >= DataFormat::FormatBc1 && format <= DataFormat::FormatBc7;
}

// A descriptor's data format as the host reads it: three orders the host has
// no format for are read as their reversed twin.
constexpr DataFormat RemapDataFormat(DataFormat format) {
    // No result is itself a case here, so applying the remap twice changes nothing more. Keep the
    // raw format for RemapSwizzle, though: a raw Format5_5_5_1 leaves the swizzle alone there,
    // while its twin Format1_5_5_5 exchanges r and b.
    switch (format) {
    case DataFormat::Format11_11_10:
        return DataFormat::Format10_11_11;
    case DataFormat::Format10_10_10_2:
        return DataFormat::Format2_10_10_10;
    case DataFormat::Format5_5_5_1:
        return DataFormat::Format1_5_5_5;
    default:
        return format;
    }
}

// The number format the host reads for a raw (number, data) format pair.
constexpr NumberFormat RemapNumberFormat(NumberFormat format, DataFormat data_format) {
    // The data formats tested below are ones RemapDataFormat leaves unchanged, so the raw and the
    // remapped data format give the same answer.
    switch (format) {
    // Full 32-bit components are read as plain integers, so the format no longer scales them to
    // the range 0 to 1. Narrower formats stay Unorm.
    case NumberFormat::Unorm:
        switch (data_format) {
        case DataFormat::Format32:
        case DataFormat::Format32_32:
        case DataFormat::Format32_32_32:
        case DataFormat::Format32_32_32_32:
            return NumberFormat::Uint;
        default:
            return format;
        }
    case NumberFormat::Uscaled:
        return NumberFormat::Uint;
    // Both signed formats end up as integers, so SnormNz loses its normalisation, while plain
    // Snorm falls to the default and keeps it.
    case NumberFormat::Sscaled:
    case NumberFormat::SnormNz:
        return NumberFormat::Sint;
    case NumberFormat::Ubnorm:
        return NumberFormat::Unorm;
    // There is no 8-bit float, so Format8 is read as its raw integer. Other data formats stay
    // Float, Format8_8 included.
    case NumberFormat::Float:
        return data_format == DataFormat::Format8 ? NumberFormat::Uint : format;
    // Bc4, Bc5 and Bc6 have no sRGB variant and are read as Unorm; the remaining formats keep
    // Srgb.
    case NumberFormat::Srgb:
        switch (data_format) {
        case DataFormat::FormatBc4:
        case DataFormat::FormatBc5:
        case DataFormat::FormatBc6:
            return NumberFormat::Unorm;
        default:
            return format;
        }
    // Snorm, Uint and Sint pass through, and so do UbnormNz, Ubint, Unscaled and unnamed numbers,
    // so a caller can still receive a format that is not an ordinary host one.
    default:
        return format;
    }
}

// The numbers are the raw selector values. Red to Alpha must stay consecutive from 4, because
// Apply subtracts 4 to get the channel index.
enum class CompSwizzle : u8 {
    Zero = 0,
    One = 1,
    Red = 4,
    Green = 5,
    Blue = 6,
    Alpha = 7,
};

// A raw byte cast to the enum can hold any value; 2, 3 and everything above 7 are rejected here.
constexpr bool IsValid(CompSwizzle swizzle) {
    const u8 value = static_cast<u8>(swizzle);
    return value <= 1 || (value >= 4 && value <= 7);
}

// Four selectors r, g, b, a; as a word r is the low byte.
struct CompMapping {
    CompSwizzle r = CompSwizzle::Red;
    CompSwizzle g = CompSwizzle::Green;
    CompSwizzle b = CompSwizzle::Blue;
    CompSwizzle a = CompSwizzle::Alpha;

    // Declared explicitly because the other constructors suppress the implicit one. It yields the
    // identity mapping from the member defaults.
    constexpr CompMapping() = default;
    constexpr CompMapping(CompSwizzle r_, CompSwizzle g_, CompSwizzle b_, CompSwizzle a_)
        : r{r_}, g{g_}, b{b_}, a{a_} {}
    // Raw selector bytes, as descriptors and callers write them.
    constexpr CompMapping(u8 r_, u8 g_, u8 b_, u8 a_)
        : r{CompSwizzle{r_}}, g{CompSwizzle{g_}}, b{CompSwizzle{b_}}, a{CompSwizzle{a_}} {}

    // The casts keep one byte each: 0x07040506 becomes Blue, Green, Red, Alpha. Nothing is
    // checked, so call IsValid when the word may hold other selectors. Word gives the same word
    // back.
    static constexpr CompMapping FromWord(u32 word) {
        return CompMapping{static_cast<u8>(word), static_cast<u8>(word >> 8),
                           static_cast<u8>(word >> 16), static_cast<u8>(word >> 24)};
    }
    // Each selector is widened to u32 before its shift. A plain u8 would be promoted to int, and a
    // value of 0x80 or more shifted by 24 would reach the sign bit.
    constexpr u32 Word() const {
        return u32(static_cast<u8>(r)) | u32(static_cast<u8>(g)) << 8 |
               u32(static_cast<u8>(b)) << 16 | u32(static_cast<u8>(a)) << 24;
    }
    // Index 0 is r; every index from 3 up returns a, without a range check.
    constexpr u8 operator[](std::size_t i) const {
        return static_cast<u8>(i == 0 ? r : i == 1 ? g : i == 2 ? b : a);
    }
    // Red, Green, Blue, Alpha are 4, 5, 6, 7, and with r in the low byte they read as 0x07060504.
    constexpr bool IsIdentity() const { return Word() == 0x07060504u; }
    constexpr bool IsValid() const {
        // The namespace has to be spelled out, since the member of the same name hides the free
        // function.
        return AmdGpu::IsValid(r) && AmdGpu::IsValid(g) && AmdGpu::IsValid(b) && AmdGpu::IsValid(a);
    }

    // Output i is 0 for Zero, 1 for One and input 0 to 3 for Red to Alpha;
    // a selector outside those reads 0.
    std::array<float, 4> Apply(const std::array<float, 4>& input) const;

    constexpr bool operator==(const CompMapping&) const = default;
    // Compares raw selector bytes in the order r, g, b, a, so the bytes {4, 5, 6, 7} equal a
    // default mapping.
    friend constexpr bool operator==(const CompMapping& mapping, const std::array<u8, 4>& bytes) {
        return mapping[0] == bytes[0] && mapping[1] == bytes[1] && mapping[2] == bytes[2] &&
               mapping[3] == bytes[3];
    }
};

inline std::array<float, 4> CompMapping::Apply(const std::array<float, 4>& input) const {
    const auto single = [&input](CompSwizzle swizzle) {
        switch (swizzle) {
        case CompSwizzle::One:
            return 1.0f;
        case CompSwizzle::Red:
        case CompSwizzle::Green:
        case CompSwizzle::Blue:
        case CompSwizzle::Alpha:
            // Only 4 to 7 reach this line, so the index stays within 0 to 3: Blue, 6, reads
            // input[2].
            return input[static_cast<u8>(swizzle) - 4];
        default:
            return 0.0f;
        }
    };
    return {single(r), single(g), single(b), single(a)};
}

// The per-format fix-up of a destination swizzle, by the raw data format.
constexpr CompMapping RemapSwizzle(DataFormat format, CompMapping mapping) {
    // Outside the single-component case the selectors keep their values and only change places
    // among the outputs.
    switch (format) {
    case DataFormat::Format8:
    case DataFormat::Format16:
    case DataFormat::Format32: {
        // A single-component format has no alpha of its own, so Alpha is redirected to the one
        // stored channel: (Zero, Zero, Zero, Alpha) becomes (Zero, Zero, Zero, Red). Green and
        // Blue selectors are left as they are.
        const auto alpha_to_red = [](CompSwizzle s) {
            return s == CompSwizzle::Alpha ? CompSwizzle::Red : s;
        };
        return {alpha_to_red(mapping.r), alpha_to_red(mapping.g), alpha_to_red(mapping.b),
                alpha_to_red(mapping.a)};
    }
    case DataFormat::Format11_11_10:
    case DataFormat::Format5_6_5:
    case DataFormat::Format1_5_5_5:
        // Exchanges the first and third outputs: the identity becomes Blue, Green, Red, Alpha.
        return {mapping.b, mapping.g, mapping.r, mapping.a};
    case DataFormat::Format10_10_10_2:
        // Full reversal, matching the reversed twin RemapDataFormat picks for this format: the
        // identity becomes Alpha, Blue, Green, Red. A descriptor that already holds
        // Format2_10_10_10 takes the default and is unchanged.
        return {mapping.a, mapping.b, mapping.g, mapping.r};
    case DataFormat::Format4_4_4_4:
        // A rotation by one place, not a reversal: the identity becomes Green, Blue, Alpha, Red.
        // Applying it twice does not restore the mapping, so it must run once per descriptor.
        return {mapping.g, mapping.b, mapping.a, mapping.r};
    default:
        return mapping;
    }
}

} // namespace AmdGpu
