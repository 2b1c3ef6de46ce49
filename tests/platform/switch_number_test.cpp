/*
 * Checks the parsing of numeric switches at two levels: parse_switch_number alone, which gives a
 * value or nullopt, and switch_number, which adds a default and a message on stderr. Both tests
 * walk a table of texts, so a new rule needs only a new row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/switch_number.h"

namespace {

TEST(SwitchNumber, NumbersAreWholeBaseTenValuesInRange) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    // The rows next to max and min differ from them by one, so an overflow must give nullopt and
    // not a wrapped or clamped value.
    const struct {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {"3", 3},
        {"-7", -7},
        {"+12", 12},
        {"007", 7},
        {"9223372036854775807", max},
        {"-9223372036854775808", min},
        {"x", std::nullopt},
        {"3x", std::nullopt},
        {"", std::nullopt},
        {" 3", std::nullopt},
        {"3 ", std::nullopt},
        {"-", std::nullopt},
        {"+-3", std::nullopt},
        {"0x10", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::parse_switch_number(c.text), c.value) << '"' << c.text << '"';
    }
}

// Null and empty text count as unset and give the default silently; other bad text gives it with a
// message.
TEST(SwitchNumber, MalformedNumberPrintsOneLineAndKeepsTheDefault) {
    const struct {
        const char* text;
        int64_t result;
        bool line;
    } cases[] = {
        {nullptr, -1, false}, {"", -1, false},  {"3", 3, false},
        {"x", -1, true},      {"3x", -1, true}, {"99999999999999999999", -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        testing::internal::CaptureStderr();
        EXPECT_EQ(platform::switch_number("ZARN_GPU_ID", c.text, -1), c.result);
        const std::string printed = testing::internal::GetCapturedStderr();
        if (!c.line) {
            EXPECT_EQ(printed, "");
            continue;
        }
        EXPECT_NE(printed.find("ZARN_GPU_ID"), std::string::npos) << printed;
        EXPECT_NE(printed.find(c.text), std::string::npos) << printed;
        // The first newline must be the last character, so there is exactly one line. For empty
        // output both sides would equal npos; the name check above catches that.
        EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
    }
}

} // namespace
