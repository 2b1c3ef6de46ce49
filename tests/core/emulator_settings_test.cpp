#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "core/emulator_settings.h"

namespace {

TEST(EmulatorSettings, FlagTakesOnlyLowerCaseOneTrueOrYes) {
    const struct {
        const char* value;
        bool expected;
    } cases[] = {{"1", true},    {"t", true},     {"true", true}, {"yes", true},
                 {"y", true},    {"0", false},    {"no", false},  {"on", false},
                 {"Yes", false}, {"True", false}, {"", false},    {" 1", false}};
    for (const auto& c : cases) {
        setenv("ZARN_TEST_FLAG", c.value, 1);
        EXPECT_EQ(EmulatorSettingsImpl::Flag("ZARN_TEST_FLAG", !c.expected), c.expected)
            << '"' << c.value << '"';
    }
    unsetenv("ZARN_TEST_FLAG");
    EXPECT_TRUE(EmulatorSettingsImpl::Flag("ZARN_TEST_FLAG", true));
    EXPECT_FALSE(EmulatorSettingsImpl::Flag("ZARN_TEST_FLAG", false));
}

TEST(EmulatorSettings, NumberParsesLikeAClampedAtoi) {
    const struct {
        const char* value;
        int expected;
    } cases[] = {{"12", 12},
                 {"12abc", 12},
                 {" 7", 7},
                 {"\t-7", -7},
                 {"+5", 5},
                 {"abc", 0},
                 {"", 0},
                 {"-", 0},
                 {"--3", 0},
                 {"2147483647", INT_MAX},
                 {"2147483648", INT_MAX},
                 {"-2147483648", INT_MIN},
                 {"-2147483649", INT_MIN},
                 {"99999999999999999999999999", INT_MAX},
                 {"-99999999999999999999999999", INT_MIN}};
    for (const auto& c : cases) {
        setenv("ZARN_TEST_NUMBER", c.value, 1);
        EXPECT_EQ(EmulatorSettingsImpl::Number("ZARN_TEST_NUMBER", 42), c.expected)
            << '"' << c.value << '"';
    }
    unsetenv("ZARN_TEST_NUMBER");
    EXPECT_EQ(EmulatorSettingsImpl::Number("ZARN_TEST_NUMBER", 42), 42);
}

} // namespace

namespace {

// The accessors keep their first answer for the run; this process sets the
// variables before any accessor is asked.
TEST(EmulatorSettings, ZeroVblankMeans480HzAndAZeroFrameLimitStaysOff) {
    setenv("ZARN_VBLANK_HZ", "0", 1);
    setenv("ZARN_FPS_LIMIT", "0", 1);
    unsetenv("ZARN_READBACKS");
    unsetenv("ZARN_INTERNAL_WIDTH");
    const auto& settings = EmulatorSettingsImpl::Instance();
    EXPECT_EQ(settings.GetVblankFrequency(), 480);
    EXPECT_EQ(settings.GetFrameLimit(), 0);
    EXPECT_EQ(settings.GetReadbacksMode(), 1);
    EXPECT_EQ(settings.GetInternalScreenWidth(), 1920);
    setenv("ZARN_VBLANK_HZ", "75", 1);
    EXPECT_EQ(settings.GetVblankFrequency(), 480);
}

} // namespace
