// Text conversions of the text-entry dialog, between the guest's UTF-16 and
// the window's UTF-8. Invalid input of either kind (a stray or missing
// continuation byte, an overlong form, a code point above U+10FFFF, an
// unpaired surrogate) becomes U+FFFD; a surrogate pair is never split.
#pragma once

#include <cstddef>
#include <cstdint>

// Converts at most length units of source, stopping at a 0 unit, into
// destination, stopping early while fewer than 5 bytes are left there;
// always NUL-terminated (nothing when size is 0). A null source gives an
// empty string. Returns the bytes written, the NUL excluded.
size_t utf16_to_utf8(const uint16_t* source, size_t length, char* destination, size_t size);
// Converts the NUL-terminated text into at most max_units units (no
// terminator written); returns the units written.
size_t utf8_to_utf16(const char* text, uint16_t* destination, size_t max_units);
