/*
 * These tests check which log levels print, how a line looks to the byte, and that lines from many
 * threads stay whole. Some start the probe program through ProbeTest::Run, because the level comes
 * from an environment variable that each case must set for a new process. The others call the
 * logger inside the test process and inspect its captured stderr or its name tables.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "common/log.h"
#include "probe_runner.h"

namespace {

using Common::Log::Class;
using Common::Log::Level;

// Which of the levels Trace..Critical printed, as six characters.
std::string PrintedLevels(const std::string& err) {
    // Position i stands for level digit i, so output holding only levels 3, 4 and 5 gives
    // "---xxx".
    std::string printed(6, '-');
    std::istringstream lines{err};
    std::string line;
    // regex_match needs the whole line to fit, so a line with an extra prefix or suffix leaves its
    // dash in place.
    std::regex pattern{R"(GPU \[Render\] <\w+> common_probe\.cpp:\d+ EmitEveryLevel: level (\d))"};
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, match, pattern)) printed[std::stoi(match[1])] = 'x';
    }
    return printed;
}

TEST(Log, LevelComesFromTheEnvironmentByExactName) {
    const struct {
        std::optional<std::string> value;
        const char* printed;
    } cases[] = {
        {std::nullopt, "---xxx"}, {"", "---xxx"},         {"trace", "xxxxxx"},
        {"debug", "-xxxxx"},      {"info", "--xxxx"},     {"warning", "---xxx"},
        {"error", "----xx"},      {"critical", "-----x"}, {"Trace", "---xxx"},
        {"WARNING", "---xxx"},    {"off", "---xxx"},      {"verbose", "---xxx"},
        {"trace ", "---xxx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        // A nullopt removes the variable from the child, while a string sets it, so unset and
        // unknown values are separate cases that share one expected default.
        auto result = ProbeTest::Run({"log"}, {.env = {{"ZARN_GPU_LOG", c.value}}});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(PrintedLevels(result.err), c.printed);
    }
}

TEST(Log, LineIsExactToTheByte) {
    auto result = ProbeTest::Run({"log_exact"}, {.env = {{"ZARN_GPU_LOG", std::nullopt}}});
    ASSERT_EQ(result.exit_code, 0);
    // The probe's first stdout line supplies the source line number to expect, so editing the
    // probe does not break this comparison.
    const std::string line = result.out.substr(0, result.out.find('\n'));
    EXPECT_EQ(result.err, "GPU [Lib.GnmDriver] <Error> common_probe.cpp:" + line +
                              " sceGnmDebugHardwareStatus: (STUBBED) called\n");
}

TEST(Log, LinesOfManyThreadsNeverInterleave) {
    constexpr int threads = 8, lines = 500;
    auto result = ProbeTest::Run({"log_threads", std::to_string(threads), std::to_string(lines)});
    ASSERT_EQ(result.exit_code, 0);
    // The two raw strings join into one pattern. The 200 trailing x characters make a cut or mixed
    // line fail the match.
    const std::regex pattern{R"(GPU \[Render\] <Warning> common_probe\.cpp:\d+ operator\(\): )"
                             R"(thread (\d+) line (\d+) x{200})"};
    std::set<std::pair<int, int>> seen;
    std::istringstream stream{result.err};
    std::string line;
    std::smatch match;
    while (std::getline(stream, line)) {
        ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
        seen.emplace(std::stoi(match[1]), std::stoi(match[2]));
    }
    // The set drops repeats, so reaching 8 * 500 = 4000 pairs proves that no line was lost or
    // printed twice in place of another.
    EXPECT_EQ(seen.size(), size_t{threads * lines});
}

TEST(Log, SourcePathIsReducedToItsBaseName) {
    const struct {
        const char* path;
        const char* shown;
    } cases[] = {
        {"src/a/b.cpp", "b.cpp"},
        {"src/a\\b.cpp", "b.cpp"},
        {"c:\\src\\a/b.cpp", "b.cpp"},
        {"plain.cpp", "plain.cpp"},
        {"dir/", ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        Common::Log::Log(Class::Render, Level::Info, c.path, 9, "Fn", "m{}", 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("GPU [Render] <Info> ") + c.shown + ":9 Fn: m1\n");
    }
}

TEST(Log, FilteredStatementEvaluatesNoArgument) {
    int evaluated = 0;
    auto count = [&] { return ++evaluated; };
    // Both levels lie below the default threshold, so a single increment would show that arguments
    // are evaluated before the level check.
    LOG_TRACE(Render, "{}", count());
    LOG_DEBUG(Render, "{}", count());
    EXPECT_EQ(evaluated, 0);
}

TEST(Log, ClassNames) {
    EXPECT_EQ(Common::Log::NameOf(Class::Log), "Log");
    EXPECT_EQ(Common::Log::NameOf(Class::Common_Filesystem), "Common.Filesystem");
    EXPECT_EQ(Common::Log::NameOf(Class::Lib_GnmDriver), "Lib.GnmDriver");
    EXPECT_EQ(Common::Log::NameOf(Class::Render_Recompiler), "Render.Recompiler");
    EXPECT_EQ(Common::Log::NameOf(Class::Tty), "Tty");
    EXPECT_EQ(static_cast<int>(Class::Tty), 107);
    EXPECT_EQ(static_cast<int>(Class::Lib_GnmDriver), 21);
    EXPECT_EQ(static_cast<int>(Class::Render), 100);
    EXPECT_EQ(Common::Log::NameOf(Class::Count), "Count");
    // Values without a class must still yield a name, both just past the named ones and at 255.
    EXPECT_EQ(Common::Log::NameOf(static_cast<Class>(109)), "Unknown");
    EXPECT_EQ(Common::Log::NameOf(static_cast<Class>(255)), "Unknown");
}

} // namespace
