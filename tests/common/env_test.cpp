/*
 * Puts one environment variable through a table of values and checks that each reader gives its
 * documented answer, with the defaults chosen so that a fallback shows. The shared switch must
 * agree with the separate readers for the same value. The test changes the environment of its own
 * process, so it removes the variable at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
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
    // An unset variable yields the default, while an empty one counts as false even when the
    // default is true. "12abc" is a true flag that begins with 1, yet it is no number and falls
    // back to -7.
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
            // The previous case may have left a value behind, so the unset case has to remove it.
            unsetenv(name);
        }
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(Common::EnvFlag(name, false), c.flag);
        EXPECT_EQ(Common::EnvFlag(name, true), c.flag_on);
        // Anything EnvNumber writes to stderr is captured and thrown away, to keep it out of the
        // test output.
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

} // namespace
