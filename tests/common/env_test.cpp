#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "common/env.h"
#include "common/stats.h"

namespace {

struct EnvCase {
    const char* value; // null: unset
    bool flag;         // default false
    bool flag_on;      // default true
    s64 number;        // default -7
    bool begins_with_one;
};

// The readers themselves: the one place a test sets the environment.
TEST(EnvSwitches, OneReadingPerValue) {
    const EnvCase cases[] = {
        {nullptr, false, true, -7, false}, {"", false, false, -7, false},
        {"1", true, true, 1, true},        {"true", true, true, -7, false},
        {"yes", true, true, -7, false},    {"0", false, false, 0, false},
        {"no", false, false, -7, false},   {"12abc", true, true, -7, true},
        {"-40", false, false, -40, false}, {" 5", false, false, -7, false},
    };
    constexpr const char* name = "ZARN_ENV_TEST_SWITCH";
    for (const EnvCase& c : cases) {
        if (c.value) {
            setenv(name, c.value, 1);
        } else {
            unsetenv(name);
        }
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(Common::EnvFlag(name, false), c.flag);
        EXPECT_EQ(Common::EnvFlag(name, true), c.flag_on);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Common::EnvNumber(name, -7), c.number);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(Common::EnvBeginsWith(name, '1'), c.begins_with_one);
        // The switches several rooms read keep each of these readings.
        const ZarnStats::SharedSwitch shared = ZarnStats::ReadSharedSwitch(name);
        EXPECT_EQ(shared.set, c.value != nullptr);
        EXPECT_EQ(shared.begins_with_one, c.begins_with_one);
        EXPECT_EQ(shared.flag, c.flag);
    }
    unsetenv(name);
}

TEST(EnvSwitches, NumbersAreWholeBaseTenValuesInRange) {
    constexpr s64 max = std::numeric_limits<s64>::max();
    constexpr s64 min = std::numeric_limits<s64>::min();
    const struct {
        const char* text;
        std::optional<s64> value;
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
        EXPECT_EQ(Common::ParseSwitchNumber(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(EnvSwitches, MalformedNumberPrintsOneLineAndKeepsTheDefault) {
    const struct {
        const char* text;
        s64 result;
        bool line;
    } cases[] = {
        {nullptr, -1, false}, {"", -1, false},  {"3", 3, false},
        {"x", -1, true},      {"3x", -1, true}, {"99999999999999999999", -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        testing::internal::CaptureStderr();
        EXPECT_EQ(Common::SwitchNumber("ZARN_GPU_ID", c.text, -1), c.result);
        const std::string printed = testing::internal::GetCapturedStderr();
        if (!c.line) {
            EXPECT_EQ(printed, "");
            continue;
        }
        EXPECT_NE(printed.find("ZARN_GPU_ID"), std::string::npos) << printed;
        EXPECT_NE(printed.find(c.text), std::string::npos) << printed;
        EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
    }
}

} // namespace
