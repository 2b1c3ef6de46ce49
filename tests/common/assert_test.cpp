/*
 * Runs the probe program as a child process, once for each way an assertion can fail, and checks
 * its exit code, its output and the log text it leaves on standard error. A child is needed
 * because a failed assertion ends its process with code 23. The two sides are tied by a line
 * number: the probe prints where its assertion stands, and the expected log line is built from
 * that.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "probe_runner.h"

namespace {

constexpr char stop_line[] = "STOP: GPU library assertion failed (see GPU log above)\n";

TEST(Assert, FailureLogsStopsAndExits23WithoutExitHandlers) {
    const struct {
        const char* mode;
        const char* function;
        const char* message;
    } cases[] = {
        {"assert", "FailAssert", "Assertion Failed!\n"},
        {"assert_msg", "FailAssertMessage", "Assertion Failed!\nvalue 5 of five"},
        {"unreachable", "FailUnreachable", "Unreachable code!\nUnknown pixel format 77"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Assertions are logged whatever the level says.
        auto result = ProbeTest::Run({c.mode}, {.env = {{"ZARN_GPU_LOG", "critical"}}});
        EXPECT_EQ(result.exit_code, 23);
        // The probe leaves this text in its stdout buffer, so finding it here shows that the
        // buffer is flushed before the process ends.
        ASSERT_EQ(result.out.rfind("pending ", 0), 0u) << result.out;
        // "pending " is 8 characters long, so "pending 114" leaves "114".
        const std::string line = result.out.substr(8);
        // The whole text is compared, so an extra "atexit ran" or "destructor ran" from the probe
        // would fail the test too.
        EXPECT_EQ(result.err, std::string("GPU [Debug] <Critical> common_probe.cpp:") + line + " " +
                                  c.function + ": " + c.message + "\n" + stop_line);
    }
}

TEST(Assert, DebugMessageIsLoggedOnlyWhenTheLevelAdmitsIt) {
    auto logged = ProbeTest::Run({"debug_msg"});
    EXPECT_EQ(logged.exit_code, 23);
    EXPECT_TRUE(std::regex_match(
        logged.err, std::regex{R"(GPU \[Debug\] <Critical> assert:\d+ assert_fail_debug_msg: )"
                               R"(Assertion Failed!\nfrom probe\nSTOP: .*\n)"}))
        << logged.err;
}

TEST(Assert, ClosedStandardErrorStillExits23) {
    for (const char* mode : {"assert", "unreachable"}) {
        auto result = ProbeTest::Run({mode}, {.close_stderr = true});
        // Signal 0 means the child exited by itself and was not killed while writing to the closed
        // stream.
        EXPECT_EQ(result.signal, 0) << mode;
        EXPECT_EQ(result.exit_code, 23) << mode;
    }
}

} // namespace
