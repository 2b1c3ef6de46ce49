// Text conversions and small string utilities.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Common {

// Ill-formed input becomes U+FFFD, as the host conversions of the other
// platform do: an unpaired surrogate, a wide value that is no code point, and
// each byte of a malformed UTF-8 sequence.
std::string UTF16ToUTF8(std::u16string_view text);
// Wide text is UTF-32 on this host.
std::string WideToUTF8(std::wstring_view text);
std::u16string UTF8ToUTF16W(std::string_view text);

std::string_view U8stringToString(std::u8string_view text);

std::string ToLower(std::string_view text);
void ToLowerInPlace(std::string& text);

// Pieces between delimiters, read as lines: "a,b,,c" gives a, b, "", c;
// "a,b," gives a and b; "" gives nothing.
std::vector<std::string> SplitString(const std::string& text, char delimiter);

} // namespace Common
