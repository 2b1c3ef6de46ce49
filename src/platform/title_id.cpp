/*
 * Compares each byte with plain ASCII ranges, so the locale plays no part and no terminator is
 * needed: "ab_1" passes, "a/b" stops at the slash.
 */
#include "platform/title_id.h"

namespace platform {

bool title_id_valid(const char* text, size_t length) {
    if (!text || length == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

} // namespace platform
