/*
 * Prepares what the DLSS front end hands to the bridge: the directory to search, UTF-16 paths and
 * the extension names to enable. The functions keep no state; results go back by value or into the
 * caller's vectors.
 */
#include "video_core/vulkan/dlss_bridge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/string_util.h"

namespace Vulkan::DlssBridge {

namespace {

// The bridge's array is outside our control: a name without its NUL stops
// at the field's end.
std::string_view NameOf(const VkExtensionProperties& extension) {
    return {extension.extensionName, strnlen(extension.extensionName, VK_MAX_EXTENSION_NAME_SIZE)};
}

} // namespace

std::string ExecutableDirectory(std::string_view executable) {
    if (executable.empty() || executable.front() != '/') {
        return {};
    }
    const std::size_t slash = executable.find_last_of('/');
    // "/opt/app/run" gives "/opt/app". For "/run" the cut would be empty, which means no
    // directory, so the root is returned explicitly.
    return slash == 0 ? std::string("/") : std::string(executable.substr(0, slash));
}

std::u16string ToUtf16(std::string_view utf8) {
    return Common::UTF8ToUTF16W(utf8);
}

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
    // Pointers are taken only once names has stopped growing, because growth can move the strings.
    // Waiting also leaves list untouched when a requirement is missing.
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
