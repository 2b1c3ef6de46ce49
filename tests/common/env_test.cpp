#include <gtest/gtest.h>

#include <cstdlib>

#include "common/env.h"

namespace {

struct EnvCase {
    const char* value; // null: unset
    bool flag;         // default false
    bool flag_on;      // default true
    s64 number;        // default -7
    bool begins_with_one;
};

TEST(EnvSwitches, OneReadingPerValue) {
    const EnvCase cases[] = {
        {nullptr, false, true, -7, false}, {"", false, false, 0, false},
        {"1", true, true, 1, true},        {"true", true, true, 0, false},
        {"yes", true, true, 0, false},     {"0", false, false, 0, false},
        {"no", false, false, 0, false},    {"12abc", true, true, 12, true},
        {"-40", false, false, -40, false}, {" 5", false, false, 5, false},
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
        EXPECT_EQ(Common::EnvNumber(name, -7), c.number);
        EXPECT_EQ(Common::EnvBeginsWith(name, '1'), c.begins_with_one);
    }
    unsetenv(name);
}

} // namespace
