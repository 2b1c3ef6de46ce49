/*
 * Converts text between UTF-8, UTF-16 and wide strings, and lowers or splits byte strings. Both
 * conversions to UTF-8 replace stray surrogates first and then share AppendUTF8, which checks
 * nothing itself. The opposite direction steps an index through DecodeUTF8 until the text is used
 * up.
 */
#include "common/string_util.h"

#include <cctype>
#include <sstream>

namespace Common {

namespace {

constexpr char32_t replacement = 0xFFFD;

// The caller must pass a valid code point: a surrogate would be encoded as three bytes like its
// neighbours. The lead byte carries the top bits and each later byte six more, so U+20AC gives E2
// 82 AC.
void AppendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one code point at text[i] and advances i. A malformed sequence
// (overlong, surrogate, past U+10FFFF, truncated, bad continuation) gives the
// replacement character for its first byte alone and resumes at the next, so
// each of its bytes becomes one U+FFFD and no valid character is swallowed.
char32_t DecodeUTF8(std::string_view text, std::size_t& i) {
    // The index moves on by one at once, so every early return below has consumed the lead byte
    // alone. The caller must pass i below text.size().
    const std::size_t start = i++;
    const auto lead = static_cast<unsigned char>(text[start]);
    if (lead < 0x80) return lead;
    std::size_t extra;
    char32_t c;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
        // Reached by a continuation byte without a lead (80 to BF) and by F8 to FF.
        return replacement;
    }
    // The lead counts among the bytes left, so a four-byte form with three bytes remaining stops
    // here, before the loop could read past the end.
    if (extra >= text.size() - start) return replacement;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[start + k]);
        if ((next & 0xC0) != 0x80) return replacement;
        c = (c << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return replacement;
    i = start + 1 + extra;
    return c;
}

} // namespace

std::string UTF16ToUTF8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // Skips the low half, which would otherwise come round again as an unpaired surrogate.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = replacement;
        }
        AppendUTF8(out, c);
    }
    return out;
}

std::string WideToUTF8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t w : text) {
        auto c = static_cast<char32_t>(w);
        // A negative wchar_t turns into a huge unsigned value in the cast and is caught by the
        // upper bound.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = replacement;
        AppendUTF8(out, c);
    }
    return out;
}

std::u16string UTF8ToUTF16W(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = DecodeUTF8(text, i);
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction: the top ten bits 0x3D give D83D, the
            // low ten 0x200 give DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string_view U8stringToString(std::u8string_view text) {
    // The result borrows the caller's bytes and is valid only as long as they are.
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

std::string ToLower(std::string_view text) {
    std::string out{text};
    ToLowerInPlace(out);
    return out;
}

void ToLowerInPlace(std::string& text) {
    for (char& c : text) {
        // std::tolower is undefined for negative values other than EOF, hence the unsigned cast.
        // It sees single bytes and follows the current C locale.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
}

std::vector<std::string> SplitString(const std::string& text, char delimiter) {
    std::istringstream stream{text};
    std::vector<std::string> pieces;
    std::string piece;
    while (std::getline(stream, piece, delimiter)) {
        pieces.push_back(piece);
    }
    return pieces;
}

} // namespace Common
