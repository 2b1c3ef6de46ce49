/*
 * Runs SPIRV-Tools over a module and hands the outcome back as a string, so a test can compare it
 * directly and print it on a mismatch.
 */
#include "spirv_test_support.h"

#include <spirv-tools/libspirv.hpp>

namespace SpirvTest {

std::string Validate(const std::vector<u32>& words) {
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    std::string messages;
    tools.SetMessageConsumer(
        [&](spv_message_level_t, const char*, const spv_position_t& position, const char* message) {
            messages += "word " + std::to_string(position.index) + ": " + message + "\n";
        });
    // An empty result means valid to callers, so a rejection that came without a message still has
    // to produce some text.
    if (!tools.Validate(words) && messages.empty()) {
        messages = "invalid module\n";
    }
    return messages;
}

std::string Disassemble(const std::vector<u32>& words) {
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    std::string text;
    if (!tools.Disassemble(words, &text,
                           SPV_BINARY_TO_TEXT_OPTION_NO_HEADER |
                               SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES)) {
        return "<cannot disassemble>";
    }
    return text;
}

} // namespace SpirvTest
