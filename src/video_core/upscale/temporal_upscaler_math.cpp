/*
 * Turns numbers and short texts into values the upscaler can use directly: even render sizes,
 * jitter offsets, and parsed presets, sizes and hashes. The decimal parsers share a cursor, `at`,
 * which passes a number only when one was read, so reads can be chained and stopped at the first
 * failure. Nothing is kept between calls, and unusable input gives a default or an empty result.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "video_core/upscale/temporal_upscaler_math.h"

namespace Vulkan::Upscale {

namespace {

bool IsSpace(char c) {
    // The cast is needed because std::isspace is undefined for negative values other than EOF, and
    // bytes above 127 are negative where char is signed.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

void SkipSpace(std::string_view text, std::size_t& at) {
    while (at < text.size() && IsSpace(text[at]))
        ++at;
}

// A decimal number with an optional sign. Saturates rather than wrapping so
// that a huge value stays out of every range.
std::optional<long long> ReadDecimal(std::string_view text, std::size_t& at, bool allow_sign) {
    SkipSpace(text, at);
    std::size_t pos = at;
    bool negative = false;
    if (allow_sign && pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos >= text.size() || !IsDigit(text[pos])) return std::nullopt;
    constexpr long long Limit = std::numeric_limits<long long>::max() / 10 - 10;
    long long value = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        // Digits past the limit are consumed but not added, so value * 10 cannot overflow and the
        // result stays far above any int or u32.
        if (value < Limit) value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    at = pos;
    return negative ? -value : value;
}

u32 HalfRound(u32 size, double scale) {
    const long rounded = std::lround(static_cast<double>(size) / scale / 2.0);
    // Doubling the rounded half keeps the size even and at least 2: 1080 / 1.7 / 2 is 317.6, which
    // rounds to 318 and gives 636.
    return 2 * static_cast<u32>(std::max(1L, rounded));
}

} // namespace

Size RenderSizeFor(Size output, double scale) {
    // Written as a negation so that NaN also falls back to 1.
    if (!(scale > 0.0)) scale = 1.0;
    return {HalfRound(output.width, scale), HalfRound(output.height, scale)};
}

u32 JitterPhaseCount(u32 numerator, u32 denominator) {
    if (numerator == 0 || denominator == 0) return 8;
    const double ratio = static_cast<double>(numerator) / static_cast<double>(denominator);
    // For 1920 over 1280 the ratio is 1.5, and 8 x 2.25 gives 18 phases.
    const double count = std::ceil(8.0 * ratio * ratio);
    return static_cast<u32>(std::clamp(count, 8.0, 256.0));
}

float RadicalInverse(u32 index, u32 base) {
    float result = 0.0f;
    float weight = 1.0f / static_cast<float>(base);
    // Index 6 in base 2 is 110, read from the lowest digit: 0 x 0.5 + 1 x 0.25 + 1 x 0.125 =
    // 0.375. The base must be at least 2; with 1 the index would never shrink.
    while (index > 0) {
        result += static_cast<float>(index % base) * weight;
        index /= base;
        weight /= static_cast<float>(base);
    }
    return result;
}

std::array<float, 2> HaltonJitter(u32 phase) {
    return {RadicalInverse(phase, 2) - 0.5f, RadicalInverse(phase, 3) - 0.5f};
}

PresetFileValues ParsePresetFile(std::string_view text) {
    PresetFileValues values;
    std::size_t at = 0;
    const std::array<std::pair<int, int>, 3> ranges{{{0, 4}, {0, 3}, {0, 5}}};
    const std::array<std::optional<int>*, 3> slots{&values.preset, &values.output_index,
                                                   &values.method};
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::optional<long long> value = ReadDecimal(text, at, true);
        if (!value) break;
        // An out-of-range number leaves its slot empty but does not stop the reading: "2 9 3"
        // gives preset 2, no output index and method 3.
        if (*value >= ranges[i].first && *value <= ranges[i].second) {
            *slots[i] = static_cast<int>(*value);
        }
    }
    return values;
}

std::optional<Size> ParseSize(std::string_view text) {
    std::size_t at = 0;
    const std::optional<long long> width = ReadDecimal(text, at, false);
    // The 'x' must follow the width directly, while white space after it is skipped by the next
    // read.
    if (!width || at >= text.size() || text[at] != 'x') return std::nullopt;
    ++at;
    const std::optional<long long> height = ReadDecimal(text, at, false);
    constexpr long long Max = std::numeric_limits<u32>::max();
    if (!height || *width == 0 || *height == 0 || *width > Max || *height > Max) {
        return std::nullopt;
    }
    return Size{static_cast<u32>(*width), static_cast<u32>(*height)};
}

u64 ParseHash(std::string_view text) {
    std::size_t at = 0;
    SkipSpace(text, at);
    if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        at += 2;
    }
    u64 value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        u64 digit = 0;
        if (IsDigit(c)) {
            digit = static_cast<u64>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<u64>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<u64>(c - 'A' + 10);
        } else {
            break;
        }
        // Each digit shifts the value by four bits, so "0x1F" gives 31 and only the last 16 digits
        // of a longer text remain.
        value = value << 4 | digit;
    }
    return value;
}

float FrameTimeInput(double milliseconds) {
    // NaN fails the first test and gets the default too; exactly 200 is passed on.
    if (!(milliseconds > 0.0) || milliseconds > 200.0) return 16.6f;
    return static_cast<float>(milliseconds);
}

} // namespace Vulkan::Upscale
