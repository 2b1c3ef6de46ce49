/*
 * Checks that a failed Vulkan result ends the process with exit code 23 and an exact message, and
 * that a successful one hands its value back. The death tests run over one table of results, once
 * without an operation text and once with it. Both build their expected standard error through the
 * same helper, so a change to the log format is made in one place.
 */
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "video_core/vulkan/platform.h"

namespace {

// Puts a backslash before each regex metacharacter; $& stands for the matched character. "invalid
// ( ffffcfc7 )" becomes "invalid \( ffffcfc7 \)", so the brackets match literally.
std::string Escape(const std::string& text) {
    static const std::regex special{R"([.^$|()\[\]{}*+?\\])"};
    return std::regex_replace(text, special, R"(\$&)");
}

// The whole of standard error, line number aside.
std::string CheckStderr(const std::string& message) {
    // The anchors at both ends make additional output before or after the message fail the match.
    return "^GPU \\[Debug\\] <Critical> platform\\.h:[0-9]+ Check: " +
           Escape("Assertion Failed!\n" + message + "\n") +
           Escape("STOP: GPU library assertion failed (see GPU log above)\n") + "$";
}

struct CheckCase {
    vk::Result result;
    const char* name;
};

// Positive codes such as eIncomplete and eTimeout are fatal here just like the negative errors.
// The last value has no enumerator, so its name is the 32-bit pattern of -12345 in hex.
constexpr CheckCase Cases[]{
    {vk::Result::eIncomplete, "Incomplete"},
    {vk::Result::eSuboptimalKHR, "SuboptimalKHR"},
    {vk::Result::eTimeout, "Timeout"},
    {vk::Result::eNotReady, "NotReady"},
    {vk::Result::eErrorDeviceLost, "ErrorDeviceLost"},
    {vk::Result::eErrorOutOfDeviceMemory, "ErrorOutOfDeviceMemory"},
    {vk::Result::eErrorOutOfDateKHR, "ErrorOutOfDateKHR"},
    {static_cast<vk::Result>(-12345), "invalid ( ffffcfc7 )"},
};

class CheckDeathTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckDeathTest, EmptyTextEndsWithResultName) {
    const CheckCase c = GetParam();
    EXPECT_EXIT(Vulkan::Check(c.result), ::testing::ExitedWithCode(23),
                ::testing::ContainsRegex(CheckStderr(std::string("vk::Result=") + c.name)));
}

TEST_P(CheckDeathTest, OperationTextNamesTheOperation) {
    const CheckCase c = GetParam();
    EXPECT_EXIT(Vulkan::Check<"create side queue fence">(vk::ResultValue<vk::Fence>{c.result, {}}),
                ::testing::ExitedWithCode(23),
                ::testing::ContainsRegex(CheckStderr(
                    std::string("Failed to create side queue fence: vk::Result=") + c.name)));
}

INSTANTIATE_TEST_SUITE_P(Results, CheckDeathTest, ::testing::ValuesIn(Cases));

TEST(Check, SuccessPassesTheValueThrough) {
    Vulkan::Check(vk::Result::eSuccess);
    // The handle is only compared, not passed to Vulkan, so an arbitrary number will do.
    auto fence = vk::Fence{reinterpret_cast<VkFence>(0x1234)};
    EXPECT_EQ(Vulkan::Check<"create side queue fence">(
                  vk::ResultValue<vk::Fence>{vk::Result::eSuccess, fence}),
              fence);
}

} // namespace
