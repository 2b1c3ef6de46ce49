// The one include of the Vulkan bindings for the back end.
#pragma once

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.hpp>

namespace Vulkan {

// Runs a two-call Vulkan enumeration (count, then data) until the list is
// complete: the count may grow between the two calls.
template <typename T, typename Query> vk::Result Enumerate(std::vector<T>& out, Query&& query) {
    vk::Result result;
    do {
        std::uint32_t count = 0;
        result = query(&count, static_cast<T*>(nullptr));
        if (result != vk::Result::eSuccess) {
            return result;
        }
        out.resize(count);
        result = query(&count, out.data());
        out.resize(count);
    } while (result == vk::Result::eIncomplete);
    return result;
}

} // namespace Vulkan
