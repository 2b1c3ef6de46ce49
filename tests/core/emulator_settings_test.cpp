#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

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

// The number rule of every switch: a malformed value prints one line naming
// the switch and keeps the default.
TEST(EmulatorSettings, NumberIsAWholeBaseTenValueClampedTo32Bits) {
    const struct {
        const char* value;
        int expected;
        bool complains;
    } cases[] = {{"12", 12, false},
                 {"+5", 5, false},
                 {"-7", -7, false},
                 {"", 42, false},
                 {"12abc", 42, true},
                 {" 7", 42, true},
                 {"abc", 42, true},
                 {"--3", 42, true},
                 {"2147483647", INT_MAX, false},
                 {"2147483648", INT_MAX, false},
                 {"-2147483649", INT_MIN, false},
                 {"99999999999999999999999999", 42, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{'"'} + c.value + '"');
        setenv("ZARN_TEST_NUMBER", c.value, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(EmulatorSettingsImpl::Number("ZARN_TEST_NUMBER", 42), c.expected);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.complains ? "zarn: ZARN_TEST_NUMBER=\"" + std::string{c.value} +
                                         "\" is not a number; it keeps its default 42\n"
                                   : "");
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
    // Set, even to 0: video out keeps the limit for the run.
    EXPECT_TRUE(settings.IsFrameLimitSet());
    EXPECT_EQ(settings.GetReadbacksMode(), 1);
    EXPECT_EQ(settings.GetInternalScreenWidth(), 1920);
    setenv("ZARN_VBLANK_HZ", "75", 1);
    unsetenv("ZARN_FPS_LIMIT");
    EXPECT_EQ(settings.GetVblankFrequency(), 480);
    EXPECT_TRUE(settings.IsFrameLimitSet());
    unsetenv("ZARN_VBLANK_HZ");
}

} // namespace

namespace {

// The command processor's record takes each switch by its own rule: most only
// for a leading '1', the markers, copies and statistics as flags, the
// retired-work wait off only for a leading '0', and the occlusion step in any
// base. Read once per process, so each case runs in a child.
bool OptionsFollowTheSetSwitches() {
    for (const char* name :
         {"ZARN_CMD_INORDER", "ZARN_COMPUTE_PIPE", "ZARN_HLE_INORDER", "ZARN_ACB_FENCE_NOTE",
          "ZARN_INDIRECT_IB_FIX", "ZARN_FRAME_GATE", "ZARN_TIMESTAMP_DIAG", "ZARN_PREP_TRUST_A1"}) {
        setenv(name, "1", 1);
    }
    setenv("ZARN_COMPUTE_DRAIN_LAZY", "yes", 1);
    setenv("ZARN_VK_MARKERS", "yes", 1);
    setenv("ZARN_COPY_GPU_BUFFERS", "t", 1);
    setenv("ZARN_DCB_STATS", "1", 1);
    setenv("ZARN_WORK_RETIRED", "0", 1);
    setenv("ZARN_OCCLUSION_STEP", "0x10", 1);
    const auto o = EmulatorSettingsImpl::Instance().CommandProcessorOptions();
    return o.in_order_commands && o.compute_pipe && o.compute_in_order && o.note_compute_fences &&
           o.indirect_ib_fix && o.frame_gate && o.timestamp_intervals && o.srt_trust_ranges &&
           !o.compute_drain_lazy && o.guest_markers && o.copy_gpu_buffers && o.dcb_stats &&
           !o.wait_work_retired && o.occlusion_step == 0x10;
}

bool OptionsKeepTheirDefaultsUnset() {
    for (const char* name :
         {"ZARN_CMD_INORDER", "ZARN_COMPUTE_PIPE", "ZARN_HLE_INORDER", "ZARN_COMPUTE_DRAIN_LAZY",
          "ZARN_ACB_FENCE_NOTE", "ZARN_INDIRECT_IB_FIX", "ZARN_FRAME_GATE", "ZARN_TIMESTAMP_DIAG",
          "ZARN_PREP_TRUST_A1", "ZARN_VK_MARKERS", "ZARN_COPY_GPU_BUFFERS", "ZARN_DCB_STATS"}) {
        unsetenv(name);
    }
    setenv("ZARN_WORK_RETIRED", "1", 1);
    setenv("ZARN_OCCLUSION_STEP", "", 1);
    const auto o = EmulatorSettingsImpl::Instance().CommandProcessorOptions();
    return !o.in_order_commands && !o.compute_pipe && !o.compute_in_order &&
           !o.compute_drain_lazy && !o.note_compute_fences && !o.indirect_ib_fix && !o.frame_gate &&
           !o.timestamp_intervals && !o.srt_trust_ranges && !o.guest_markers &&
           !o.copy_gpu_buffers && !o.dcb_stats && o.wait_work_retired &&
           o.occlusion_step == 0x2FFFFFF;
}

// One reading of ZARN_READBACKS, which both caches take: "2x" is no whole
// number, so both keep the default, and it is said once.
bool ReadbackModesShareOneReading() {
    setenv("ZARN_READBACKS", "2x", 1);
    const auto& settings = EmulatorSettingsImpl::Instance();
    const bool first = settings.GetReadbacksMode() == 1 && settings.GetStrictReadbacksMode() == 1;
    setenv("ZARN_READBACKS", "0", 1);
    return first && settings.GetReadbacksMode() == 1 && settings.GetStrictReadbacksMode() == 1;
}

TEST(EmulatorSettingsDeathTest, ReadbackModesShareOneReading) {
    EXPECT_EXIT(std::_Exit(ReadbackModesShareOneReading() ? 0 : 1), ::testing::ExitedWithCode(0),
                "^zarn: ZARN_READBACKS=\"2x\" is not a number; it keeps its default 1\n$");
}

TEST(EmulatorSettingsDeathTest, CommandProcessorOptionsComeFromTheEnvironment) {
    EXPECT_EXIT(std::_Exit(OptionsFollowTheSetSwitches() ? 0 : 1), ::testing::ExitedWithCode(0),
                "");
    EXPECT_EXIT(std::_Exit(OptionsKeepTheirDefaultsUnset() ? 0 : 1), ::testing::ExitedWithCode(0),
                "");
}

} // namespace
