/*
 * Checks how runtime_read_options turns named text switches into a RuntimeOptions: numbers, guest
 * arguments and the restart command. The tests go through Read, which refills one shared table and
 * passes a lookup over it, so a switch left out of the table counts as unset. Complaints about bad
 * numbers are compared as exact stderr text. The restart test also stores its options in the
 * runtime, and puts the defaults back at its end.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/runtime_options.h"
#include "runtime/services.h"

namespace {

std::map<std::string, std::string> texts;

// Null means the switch is unset, which differs from set but empty. The pointer leads into texts,
// so it holds until the next Read replaces the table.
const char* lookup(const char* name) {
    const auto found = texts.find(name);
    return found == texts.end() ? nullptr : found->second.c_str();
}

// Replaces the whole table, so no switch from an earlier call remains.
RuntimeOptions Read(std::map<std::string, std::string> switches) {
    texts = std::move(switches);
    return runtime_read_options(lookup);
}

// One trailing letter spoils a number, a leading plus does not, and twenty digits overflow
// int64_t. An empty text keeps the default without a complaint.
TEST(RuntimeOptions, MalformedNumbersSayWhichSwitchAndKeepTheDefault) {
    struct Case {
        const char* name;
        const char* text;
        int64_t RuntimeOptions::*field;
        int64_t expected;
        bool complains;
    } cases[] = {
        {"ZARN_HANG_WATCH", "3x", &RuntimeOptions::hang_watch_s, 0, true},
        {"ZARN_HANG_WATCH", "30", &RuntimeOptions::hang_watch_s, 30, false},
        {"ZARN_LANGUAGE", "x", &RuntimeOptions::language, 1, true},
        {"ZARN_LANGUAGE", "+5", &RuntimeOptions::language, 5, false},
        {"ZARN_FAULT_HOLD", "99999999999999999999", &RuntimeOptions::fault_hold_s, 0, true},
        {"ZARN_FAULT_HOLD", "", &RuntimeOptions::fault_hold_s, 0, false},
    };
    for (const Case& c : cases) {
        // Captured around the one read, so err holds that case's output alone.
        testing::internal::CaptureStderr();
        const RuntimeOptions o = Read({{c.name, c.text}});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(o.*c.field, c.expected) << c.name << "=" << c.text;
        EXPECT_EQ(err, c.complains ? "zarn: " + std::string(c.name) + "=\"" + c.text +
                                         "\" is not a number; it keeps its default " +
                                         std::to_string(c.expected) + "\n"
                                   : "")
            << c.name << "=" << c.text;
    }
}

TEST(RuntimeOptions, GuestArgumentsFromTheCountOrTheWords) {
    // A count takes precedence over ZARN_GUEST_ARGS, and an argument of 300 characters is cut to
    // 255.
    const RuntimeOptions counted = Read({{"ZARN_GUEST_ARG_COUNT", "2"},
                                         {"ZARN_GUEST_ARG_0", "eboot.bin"},
                                         {"ZARN_GUEST_ARG_1", std::string(300, 'a')},
                                         {"ZARN_GUEST_ARGS", "ignored"}});
    EXPECT_TRUE(counted.guest_args_are_argv);
    EXPECT_EQ(counted.guest_args, (std::vector<std::string>{"eboot.bin", std::string(255, 'a')}));
    // Runs of spaces separate words and yield no empty arguments.
    const RuntimeOptions words = Read({{"ZARN_GUEST_ARGS", "  -a  b "}});
    EXPECT_FALSE(words.guest_args_are_argv);
    EXPECT_EQ(words.guest_args, (std::vector<std::string>{"-a", "b"}));
    EXPECT_TRUE(Read({{"ZARN_GUEST_ARG_COUNT", "0"}}).guest_args.empty());
    // A malformed count keeps the default (no arguments) and says so, as
    // every number switch does.
    testing::internal::CaptureStderr();
    const RuntimeOptions malformed = Read(
        {{"ZARN_GUEST_ARG_COUNT", "2x"}, {"ZARN_GUEST_ARG_0", "a"}, {"ZARN_GUEST_ARG_1", "b"}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zarn: ZARN_GUEST_ARG_COUNT=\"2x\" is not a number; it keeps its default 0\n");
    EXPECT_TRUE(malformed.guest_args.empty());
}

// The menu offers a restart only when one can start: an empty command
// would only end the game.
TEST(RuntimeOptions, RestartNeedsACommand) {
    // A null command leaves the switch out altogether.
    for (const auto& [command, available] : std::vector<std::pair<const char*, bool>>{
             {nullptr, false}, {"", false}, {"/bin/true x", true}}) {
        runtime_set_options(command ? Read({{"ZARN_RESTART_COMMAND", command}}) : Read({}));
        EXPECT_EQ(runtime_restart_available(), available) << (command ? command : "unset");
    }
    // The stored options outlive the test, so the defaults go back.
    runtime_set_options(RuntimeOptions{});
}

} // namespace
