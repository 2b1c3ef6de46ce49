/*
 * Decodes the two clear words of a colour target into the four component words of a Vulkan clear
 * value. ColorBufferClearValue picks a decoder by data format: PackedFields for equal treatment of
 * bit fields, RawWords for 32-bit components, and FixedLayout for formats that ignore the number
 * type. Each decoder writes into a Color and returns false for a combination it does not handle,
 * upon which the caller logs and goes back to a default colour. The words then pass through the
 * target's swizzle, which moves them without converting between float and integer.
 */
#include <array>
#include <bit>

#include "common/log.h"
#include "common/number_utils.h"
#include "amdgpu/color_buffer.h"
#include "video_core/vulkan/liverpool_to_vk.h"

namespace Vulkan::LiverpoolToVK {

namespace {

using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;
using namespace NumberUtils;

// Bits(0xABCD, 4, 8) shifts to 0xABC and masks to 0xBC. Both first and count must be below 32,
// since a shift by 32 is undefined; whole 32-bit components are handled by RawWords.
constexpr u32 Bits(u32 value, u32 first, u32 count) {
    return (value >> first) & ((1u << count) - 1);
}

// The four result words: floats as their bits, integers as they are.
struct Color {
    std::array<u32, 4> words{};

    void Float(u32 i, f32 value) { words[i] = std::bit_cast<u32>(value); }
    void Int(u32 i, u32 value) { words[i] = value; }
};

void Unsupported(NumberFormat number, DataFormat data) {
    LOG_ERROR(Render_Vulkan, "Unsupported number type {} for format {}", AmdGpu::NameOf(number),
              AmdGpu::NameOf(data));
}

// Fields of `widths` bits each from the low bit of w0 up, by number format.
// `word1_from` is the first field read from w1 (the 16-bit four-component
// layout); 4 when every field is in w0.
bool PackedFields(Color& color, NumberFormat number, const std::array<u32, 4>& widths, u32 count,
                  u32 w0, u32 w1, u32 word1_from, bool srgb_ok) {
    u32 shift = 0;
    for (u32 i = 0; i < count; ++i) {
        // With four 16-bit fields the shifts are 0 and 16 in w0, then 0 and 16 again in w1.
        // Without the reset the third field would be shifted by 32.
        if (i == word1_from) {
            shift = 0;
        }
        const u32 word = i >= word1_from ? w1 : w0;
        const u32 width = widths[i];
        const u32 field = Bits(word, shift, width);
        shift += width;
        switch (number) {
        case NumberFormat::Uint:
        case NumberFormat::Sint:
            color.Int(i, field);
            break;
        case NumberFormat::Snorm:
            // The last branch takes any width other than 2, 8 or 10 as 16, so a new width needs
            // its own case here and under Unorm.
            color.Float(i, width == 2    ? S2ToSnorm(static_cast<s8>(field))
                           : width == 8  ? S8ToSnorm(static_cast<s8>(field))
                           : width == 10 ? S10ToSnorm(static_cast<s16>(field))
                                         : S16ToSnorm(static_cast<s16>(field)));
            break;
        case NumberFormat::Srgb:
            // The callers allow Srgb just for layouts made of 8-bit components.
            if (!srgb_ok) {
                return false;
            }
            [[fallthrough]];
        case NumberFormat::Unorm:
            color.Float(i, width == 2    ? U2ToUnorm(static_cast<u8>(field))
                           : width == 8  ? U8ToUnorm(static_cast<u8>(field))
                           : width == 10 ? U10ToUnorm(static_cast<u16>(field))
                                         : U16ToUnorm(static_cast<u16>(field)));
            break;
        case NumberFormat::Float:
            if (width != 16) {
                return false;
            }
            color.Float(i, Uf16ToF32(static_cast<u16>(field)));
            break;
        default:
            return false;
        }
    }
    return true;
}

// The formats whose value does not depend on the number format.
bool FixedLayout(Color& color, DataFormat data, u32 w0) {
    // Format names list the fields from the top bit down, while components are filled from the low
    // bit up. Format10_11_11 therefore reads 11 bits at 0, 11 at 11 and 10 at 22. Components a
    // layout lacks keep what the caller put there.
    switch (data) {
    case DataFormat::Format10_11_11:
        color.Float(0, Uf11ToF32(static_cast<u16>(Bits(w0, 0, 11))));
        color.Float(1, Uf11ToF32(static_cast<u16>(Bits(w0, 11, 11))));
        color.Float(2, Uf10ToF32(static_cast<u16>(Bits(w0, 22, 10))));
        return true;
    case DataFormat::Format11_11_10:
        color.Float(0, Uf10ToF32(static_cast<u16>(Bits(w0, 0, 10))));
        color.Float(1, Uf11ToF32(static_cast<u16>(Bits(w0, 10, 11))));
        color.Float(2, Uf11ToF32(static_cast<u16>(Bits(w0, 21, 11))));
        return true;
    case DataFormat::Format5_6_5:
        color.Float(0, U5ToUnorm(static_cast<u8>(Bits(w0, 0, 5))));
        color.Float(1, U6ToUnorm(static_cast<u8>(Bits(w0, 5, 6))));
        color.Float(2, U5ToUnorm(static_cast<u8>(w0 >> 11)));
        return true;
    case DataFormat::Format1_5_5_5:
        color.Float(0, U5ToUnorm(static_cast<u8>(Bits(w0, 0, 5))));
        color.Float(1, U5ToUnorm(static_cast<u8>(Bits(w0, 5, 5))));
        color.Float(2, U5ToUnorm(static_cast<u8>(Bits(w0, 10, 5))));
        color.Float(3, w0 >= 0x8000 ? 1.0f : 0.0f);
        return true;
    case DataFormat::Format5_5_5_1:
        color.Float(0, (w0 & 1) != 0 ? 1.0f : 0.0f);
        color.Float(1, U5ToUnorm(static_cast<u8>(Bits(w0, 1, 5))));
        color.Float(2, U5ToUnorm(static_cast<u8>(Bits(w0, 6, 5))));
        color.Float(3, U5ToUnorm(static_cast<u8>(Bits(w0, 11, 5))));
        return true;
    case DataFormat::Format4_4_4_4:
        color.Float(0, U4ToUnorm(static_cast<u8>(Bits(w0, 0, 4))));
        color.Float(1, U4ToUnorm(static_cast<u8>(Bits(w0, 4, 4))));
        color.Float(2, U4ToUnorm(static_cast<u8>(Bits(w0, 8, 4))));
        color.Float(3, U4ToUnorm(static_cast<u8>(w0 >> 12)));
        return true;
    default:
        return false;
    }
}

// The raw-word formats: 32-bit components copied for integer and float
// targets, every other number format unsupported.
bool RawWords(Color& color, DataFormat data, NumberFormat number, u32 w0, u32 w1) {
    // Float targets qualify as well, because the clear word already holds the float's bit pattern
    // and needs no conversion.
    const bool raw = number == NumberFormat::Uint || number == NumberFormat::Sint ||
                     number == NumberFormat::Float;
    if (!raw) {
        return false;
    }
    switch (data) {
    case DataFormat::Format32:
        color.Int(0, w0);
        return true;
    case DataFormat::Format32_32:
        color.Int(0, w0);
        color.Int(1, w1);
        return true;
    // Two registers cannot hold four separate 32-bit values: the first three components share w0
    // and the fourth takes w1. Any format other than the three the caller passes would land here
    // too.
    default: // Format32_32_32_32
        color.Int(0, w0);
        color.Int(1, w0);
        color.Int(2, w0);
        color.Int(3, w1);
        return true;
    }
}

std::array<u32, 4> Swizzled(const std::array<u32, 4>& words, const AmdGpu::CompMapping& mapping) {
    std::array<u32, 4> out{};
    for (u32 i = 0; i < 4; ++i) {
        // Selectors 4 to 7 pick words 0 to 3. A mapping of 6, 5, 4, 7 thus swaps the first and
        // third components and leaves the others in place.
        const u8 selector = mapping[i];
        out[i] = selector == 1                    ? std::bit_cast<u32>(1.0f)
                 : selector >= 4 && selector <= 7 ? words[selector - 4]
                                                  : 0u;
    }
    return out;
}

} // namespace

vk::ClearColorValue ColorBufferClearValue(const AmdGpu::ColorBuffer& buffer) {
    const DataFormat data = buffer.RawDataFormat();
    const u32 type = buffer.NumberType();
    // Code 6 is mapped by hand; the other codes are cast, so they must equal the NumberFormat
    // values.
    const NumberFormat number = type == 6 ? NumberFormat::Srgb : static_cast<NumberFormat>(type);
    const u32 w0 = buffer.clear_word0;
    const u32 w1 = buffer.clear_word1;
    const bool integer = number == NumberFormat::Uint || number == NumberFormat::Sint;

    Color color;
    // The default is (0, 0, 0, 1) in the target's own number type. result starts as a copy, so a
    // format with fewer than four components keeps that fourth value, while color stays untouched
    // for the fallbacks below.
    color.words[3] = integer ? 1u : std::bit_cast<u32>(1.0f);
    Color result = color;
    bool done = true;
    switch (data) {
    case DataFormat::Format8:
    case DataFormat::Format16: {
        const u32 width = data == DataFormat::Format8 ? 8 : 16;
        if (integer) {
            result.Int(0, w0);
        } else if (number == NumberFormat::Float && width == 8) {
            done = false;
        } else {
            done = PackedFields(result, number, {width}, 1, w0, w1, 4, width == 8);
        }
        break;
    }
    case DataFormat::Format8_8:
        done = PackedFields(result, number, {8, 8}, 2, w0, w1, 4, true) &&
               number != NumberFormat::Float;
        break;
    case DataFormat::Format16_16:
        done = PackedFields(result, number, {16, 16}, 2, w0, w1, 4, false);
        break;
    case DataFormat::Format10_10_10_2:
        // The 2-bit field sits in the low bits here and in the top bits for Format2_10_10_10.
        // There, Unorm with w0 = 0xC00003FF reads 0x3FF, 0, 0 and 3, which gives (1, 0, 0, 1).
        done = number != NumberFormat::Float &&
               PackedFields(result, number, {2, 10, 10, 10}, 4, w0, w1, 4, false);
        break;
    case DataFormat::Format2_10_10_10:
        done = number != NumberFormat::Float &&
               PackedFields(result, number, {10, 10, 10, 2}, 4, w0, w1, 4, false);
        break;
    case DataFormat::Format8_8_8_8:
        done = number != NumberFormat::Float &&
               PackedFields(result, number, {8, 8, 8, 8}, 4, w0, w1, 4, true);
        break;
    case DataFormat::Format16_16_16_16:
        // The 2 makes the third and fourth fields come from w1.
        done = PackedFields(result, number, {16, 16, 16, 16}, 4, w0, w1, 2, false);
        break;
    case DataFormat::Format32:
    case DataFormat::Format32_32:
    case DataFormat::Format32_32_32_32:
        done = RawWords(result, data, number, w0, w1);
        break;
    default:
        // done stays true on this path, so an unknown format is logged once and not again as an
        // unsupported number type.
        if (!FixedLayout(result, data, w0)) {
            LOG_ERROR(Render_Vulkan, "Unsupported color buffer format: {}", AmdGpu::NameOf(data));
            result = color;
        }
        break;
    }
    if (!done) {
        Unsupported(number, data);
        result = color;
    }
    vk::ClearColorValue value;
    // The members of the clear value union share storage, so writing uint32 also carries float bit
    // patterns over unchanged.
    value.uint32 = Swizzled(result.words, buffer.Swizzle());
    return value;
}

} // namespace Vulkan::LiverpoolToVK
