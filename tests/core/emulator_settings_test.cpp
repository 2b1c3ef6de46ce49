/*
 * Checks how switches get from environment variables to settings. Flag and Number are tried alone;
 * then ReadEmulatorSwitches takes one reading of the environment into an EmulatorSwitches value,
 * and EmulatorSettingsImpl answers from that value. The environment is shared by the whole
 * process, so tests unset their scratch names or let ScopedEnv put the former values back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
        // The default passed is the opposite of the expected answer, so a value that fell through
        // to the default fails its row. A set but unrecognized value, even an empty one, therefore
        // reads as false whatever the default.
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
    // Clamping and refusing differ: 2147483648 is one above INT_MAX and becomes INT_MAX in
    // silence, while the long run of nines is refused like text, with a message and the default
    // 42. An empty value gives 42 without a message. The space in " 7" is refused, though strtol
    // would skip it.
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

// Sets (or, for null, unsets) variables for one scope and restores what was
// there before: the reader's own tests only.
class ScopedEnv {
  public:
    // Each old value is saved just before its variable changes. If a name stood twice, say A=1
    // then A=2 with A unset at first, the saved entries would be nullopt and "1".
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name);
            // Copied into a string because the setenv below may invalidate the pointer from
            // getenv. nullopt keeps a variable that was unset apart from one that was empty.
            saved.push_back({name, old ? std::optional<std::string>{old} : std::nullopt});
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // Undoing backwards puts the oldest value back last: with A listed twice as above, A
        // returns to "1" and is then unset. Forwards it would end as "1".
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                setenv(it->first, it->second->c_str(), 1);
            else
                unsetenv(it->first);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // The names are bare pointers used again in the destructor, so they must outlive the object,
    // as string literals do.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

// The vblank rate and the frame limit follow the two readings together.
// Without SDL's video the display's rate is 60.
TEST(EmulatorSettings, VblankAndFrameLimitFollowTheirReadings) {
    const std::optional<s32> none;
    // A vblank reading of 0 or below gives 480 Hz and, with no frame limit reading, a limit of 60;
    // an explicit 0 beside it keeps the limit at 0. A frame limit of -1 counts as set but brings
    // no limit of its own: the result is 0 at 60 Hz and 60 at 480 Hz.
    const struct {
        std::optional<s32> vblank, fps;
        s32 hz, limit;
        bool set;
    } cases[] = {
        {none, none, 60, 0, false}, {75, none, 75, 0, false}, {0, none, 480, 60, false},
        {-5, none, 480, 60, false}, {0, 0, 480, 0, true},     {75, 30, 75, 30, true},
        {none, -1, 60, 0, true},    {0, -1, 480, 60, true},
    };
    for (const auto& c : cases) {
        // 999 marks an unset reading in the failure trace; no row uses it as a value.
        SCOPED_TRACE(testing::Message()
                     << "vblank " << c.vblank.value_or(999) << " fps " << c.fps.value_or(999));
        EmulatorSwitches switches;
        switches.vblank_hz = c.vblank;
        switches.fps_limit = c.fps;
        const EmulatorSettingsImpl settings{switches};
        EXPECT_EQ(settings.GetVblankFrequency(), c.hz);
        EXPECT_EQ(settings.GetFrameLimit(), c.limit);
        EXPECT_EQ(settings.IsFrameLimitSet(), c.set);
    }
}

// Unset, every switch keeps its default; set, each is taken by its own rule:
// most of the processor's only for a leading '1', the markers, copies and
// statistics as flags, the retired-work wait off only for a leading '0', and
// the occlusion step in any base.
TEST(EmulatorSettings, ReaderTakesEachSwitchByItsRule) {
    {
        // Unsetting the names keeps values inherited from the shell from passing for defaults. The
        // two empty strings must read as unset numbers, and "1" leaves the retired-work wait on.
        // The block ends before the second reading, so each reading has its own environment.
        const ScopedEnv env{{"ZARN_READBACKS", nullptr},          {"ZARN_VBLANK_HZ", nullptr},
                            {"ZARN_FPS_LIMIT", nullptr},          {"ZARN_INTERNAL_WIDTH", nullptr},
                            {"ZARN_INTERNAL_HEIGHT", ""},         {"ZARN_CMD_INORDER", nullptr},
                            {"ZARN_COMPUTE_PIPE", nullptr},       {"ZARN_HLE_INORDER", nullptr},
                            {"ZARN_COMPUTE_DRAIN_LAZY", nullptr}, {"ZARN_ACB_FENCE_NOTE", nullptr},
                            {"ZARN_INDIRECT_IB_FIX", nullptr},    {"ZARN_FRAME_GATE", nullptr},
                            {"ZARN_TIMESTAMP_DIAG", nullptr},     {"ZARN_PREP_TRUST_A1", nullptr},
                            {"ZARN_VO_SKIP_DRAIN", nullptr},      {"ZARN_VK_MARKERS", nullptr},
                            {"ZARN_COPY_GPU_BUFFERS", nullptr},   {"ZARN_DCB_STATS", nullptr},
                            {"ZARN_WORK_RETIRED", "1"},           {"ZARN_OCCLUSION_STEP", ""}};
        const EmulatorSwitches s = ReadEmulatorSwitches();
        EXPECT_EQ(s.readbacks_mode, 1);
        EXPECT_FALSE(s.vblank_hz);
        EXPECT_FALSE(s.fps_limit);
        EXPECT_EQ(s.internal_width, 1920);
        EXPECT_EQ(s.internal_height, 1080);
        const auto& o = s.command_processor;
        EXPECT_TRUE(!o.in_order_commands && !o.compute_pipe && !o.compute_in_order &&
                    !o.compute_drain_lazy && !o.note_compute_fences && !o.indirect_ib_fix &&
                    !o.frame_gate && !o.timestamp_intervals && !o.srt_trust_ranges &&
                    !o.vo_skip_drain && !o.guest_markers && !o.copy_gpu_buffers && !o.dcb_stats);
        EXPECT_TRUE(o.wait_work_retired);
        EXPECT_EQ(o.occlusion_step, 0x2FFFFFFu);
    }
    // "yes" goes to two switches with different rules: ZARN_COMPUTE_DRAIN_LAZY needs a leading '1'
    // and stays off, while ZARN_VK_MARKERS is a flag and goes on. "0x10" is taken as hexadecimal,
    // so the step is 16.
    const ScopedEnv env{{"ZARN_READBACKS", "2"},
                        {"ZARN_VBLANK_HZ", "0"},
                        {"ZARN_FPS_LIMIT", "0"},
                        {"ZARN_INTERNAL_WIDTH", "1280"},
                        {"ZARN_INTERNAL_HEIGHT", "720"},
                        {"ZARN_CMD_INORDER", "1"},
                        {"ZARN_COMPUTE_PIPE", "1"},
                        {"ZARN_HLE_INORDER", "1"},
                        {"ZARN_COMPUTE_DRAIN_LAZY", "yes"},
                        {"ZARN_ACB_FENCE_NOTE", "1"},
                        {"ZARN_INDIRECT_IB_FIX", "1"},
                        {"ZARN_FRAME_GATE", "1"},
                        {"ZARN_TIMESTAMP_DIAG", "1"},
                        {"ZARN_PREP_TRUST_A1", "1"},
                        {"ZARN_VO_SKIP_DRAIN", "1"},
                        {"ZARN_VK_MARKERS", "yes"},
                        {"ZARN_COPY_GPU_BUFFERS", "t"},
                        {"ZARN_DCB_STATS", "1"},
                        {"ZARN_WORK_RETIRED", "0"},
                        {"ZARN_OCCLUSION_STEP", "0x10"}};
    const EmulatorSwitches s = ReadEmulatorSwitches();
    EXPECT_EQ(s.readbacks_mode, 2);
    // An optional equals 0 only when it holds a value, so this also shows that a reading of 0 is
    // kept apart from an unset one.
    EXPECT_EQ(s.vblank_hz, 0);
    EXPECT_EQ(s.fps_limit, 0);
    EXPECT_EQ(s.internal_width, 1280);
    EXPECT_EQ(s.internal_height, 720);
    const auto& o = s.command_processor;
    EXPECT_TRUE(o.in_order_commands && o.compute_pipe && o.compute_in_order &&
                o.note_compute_fences && o.indirect_ib_fix && o.frame_gate &&
                o.timestamp_intervals && o.srt_trust_ranges && o.vo_skip_drain && o.guest_markers &&
                o.copy_gpu_buffers && o.dcb_stats);
    EXPECT_FALSE(o.compute_drain_lazy);
    EXPECT_FALSE(o.wait_work_retired);
    EXPECT_EQ(o.occlusion_step, 0x10u);
    // The settings answer from the reading alone, whatever the environment
    // says later.
    const EmulatorSettingsImpl settings{s};
    // Destroyed before env, so the variables step back through the second reading's values to the
    // original ones.
    const ScopedEnv later{{"ZARN_INTERNAL_WIDTH", "640"}, {"ZARN_COPY_GPU_BUFFERS", nullptr}};
    EXPECT_EQ(settings.GetInternalScreenWidth(), 1280);
    EXPECT_EQ(settings.GetInternalScreenHeight(), 720);
    EXPECT_TRUE(settings.IsCopyGpuBuffers());
    EXPECT_TRUE(settings.CommandProcessorOptions().copy_gpu_buffers);
    EXPECT_EQ(settings.GetReadbacksMode(), 2);
}

// A malformed number says so once, at the reading, and keeps its default:
// both caches' views of ZARN_READBACKS then agree, and asking again is
// silent.
TEST(EmulatorSettings, MalformedNumbersSayItOnceAtTheReading) {
    const ScopedEnv env{{"ZARN_READBACKS", "2x"},
                        {"ZARN_VBLANK_HZ", "fast"},
                        {"ZARN_FPS_LIMIT", "3o"},
                        {"ZARN_INTERNAL_WIDTH", "wide"},
                        {"ZARN_INTERNAL_HEIGHT", nullptr}};
    testing::internal::CaptureStderr();
    const EmulatorSwitches s = ReadEmulatorSwitches();
    // The lines follow the order of reading: readbacks, vblank rate, frame limit, width. The unset
    // height is no error and prints nothing. "3o" ends in a letter, and its leading 3 is not
    // salvaged.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zarn: ZARN_READBACKS=\"2x\" is not a number; it keeps its default 1\n"
              "zarn: ZARN_VBLANK_HZ=\"fast\" is not a number; it keeps its default 60\n"
              "zarn: ZARN_FPS_LIMIT=\"3o\" is not a number; it keeps its default 0\n"
              "zarn: ZARN_INTERNAL_WIDTH=\"wide\" is not a number; it keeps its default 1920\n");
    // A fresh capture spans the construction and every getter below, so a repeated message from
    // either would show in the last comparison.
    testing::internal::CaptureStderr();
    const EmulatorSettingsImpl settings{s};
    EXPECT_EQ(settings.GetReadbacksMode(), 1);
    EXPECT_EQ(settings.GetStrictReadbacksMode(), 1);
    EXPECT_EQ(settings.GetReadbacksMode(), 1);
    // Set, though malformed: the switch still fixes the limit, at 0.
    EXPECT_EQ(settings.GetVblankFrequency(), 60);
    EXPECT_TRUE(settings.IsFrameLimitSet());
    EXPECT_EQ(settings.GetFrameLimit(), 0);
    EXPECT_EQ(settings.GetInternalScreenWidth(), 1920);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
