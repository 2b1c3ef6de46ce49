/*
 * Prepares strings and extension lists for the DLSS bridge. Paths are reduced to a directory and
 * widened to UTF-16, and the bridge's required extensions are checked against what is offered
 * before being merged into the caller's list.
 */
#include "video_core/renderer_vulkan/vk_dlss_bridge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Vulkan::DlssBridge {

namespace {

// The bridge's array is outside our control: a name without its NUL stops
// at the field's end.
std::string_view NameOf(const VkExtensionProperties& extension) {
    return {extension.extensionName, strnlen(extension.extensionName, VK_MAX_EXTENSION_NAME_SIZE)};
}

} // namespace

// Only absolute paths are accepted; others give an empty string. "/opt/app" gives "/opt", and
// "/app" gives "/".
std::string ExecutableDirectory(std::string_view executable) {
    if (executable.empty() || executable.front() != '/') {
        return {};
    }
    const std::size_t slash = executable.find_last_of('/');
    return slash == 0 ? std::string("/") : std::string(executable.substr(0, slash));
}

std::u16string ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 0;
        char32_t code = 0;
        // The smallest code point allowed for this length; the bytes C0 80 decode to 0, below
        // 0x80, and are rejected.
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
            minimum = 0x10000;
        }
        bool valid = length != 0 && i + length <= utf8.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are malformed.
        valid = valid && code >= minimum && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        // Only one byte is skipped, so a valid character right after a broken lead byte is still
        // decoded.
        if (!valid) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // Splits into a surrogate pair: U+1F600 becomes 0xF600 after the subtraction, giving D83D
        // and DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

// The pointers added to list point into names, so names must outlive list and stay unchanged. On
// failure list is untouched, but names may be partly filled.
bool CollectExtensions(std::span<const VkExtensionProperties> required,
                       std::span<const VkExtensionProperties> offered,
                       std::vector<std::string>& names, std::vector<const char*>& list) {
    names.clear();
    for (const VkExtensionProperties& need : required) {
        const std::string_view name = NameOf(need);
        const bool found = std::ranges::any_of(offered, [&](const VkExtensionProperties& have) {
            return NameOf(have) == name && have.specVersion >= need.specVersion;
        });
        if (!found) {
            std::printf("DLSS: missing Vulkan extension %.*s\n", static_cast<int>(name.size()),
                        name.data());
            return false;
        }
        names.emplace_back(name);
    }
    // This runs as a second pass because growing names can move its strings and leave earlier
    // pointers dangling.
    for (const std::string& name : names) {
        const bool listed = std::ranges::any_of(
            list, [&](const char* held) { return held != nullptr && name == held; });
        if (!listed) {
            list.push_back(name.c_str());
        }
    }
    return true;
}

} // namespace Vulkan::DlssBridge
