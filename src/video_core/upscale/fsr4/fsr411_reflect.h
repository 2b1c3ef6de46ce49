// What a replay pass shader declares: its entry point, work-group size and
// the descriptor bindings it reads by name. The module is outside input:
// every id, word count and string is checked before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Fsr411 {

struct Binding {
    std::uint32_t binding = 0;
    // A VkDescriptorType.
    std::uint32_t type = 0;
    std::string name;
};

struct Reflection {
    std::string entry_point = "main";
    std::uint32_t local_size[3] = {1, 1, 1};
    std::vector<Binding> bindings;
};

enum class ReflectResult {
    Ok,
    // 16 bytes or less, or another magic number.
    NotSpirv,
    // A word count of 0, an instruction past the end, an operand missing, an
    // id outside the module's bound or a string without its terminator.
    Malformed,
};

// `out` is filled only on Ok.
ReflectResult Reflect(const std::uint32_t* words, std::size_t word_count, Reflection& out);

} // namespace Fsr411
