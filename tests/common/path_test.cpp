/*
 * These tests check the user data tree: where its root lies, which directories it holds, and what
 * happens when it cannot be made. The tree is built at program start, so most cases run the probe
 * or the real executable with a chosen environment and then inspect the disk and the printed
 * paths. The last two tests call the path functions inside the test process, on that process's own
 * tree and on temporary directories.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "common/path_util.h"
#include "probe_runner.h"

#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using Common::FS::PathType;

// The order here carries no meaning, as the loops only test that each name exists. With the root,
// the 19 names account for the 20 lines the probe prints.
constexpr const char* subdirectories[] = {
    "log",         "screenshots",   "shader",         "temp",     "data",
    "sys_modules", "download",      "captures",       "cheats",   "patches",
    "game_data",   "custom_trophy", "custom_configs", "cache",    "fonts",
    "trophy",      "home",          "custom_modules", "licenses",
};

// A final newline adds no empty last element, so the size equals the number of printed lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream{text};
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// A file that cannot be opened gives an empty string, so callers see a missing file as a size or
// content mismatch.
std::string ReadFile(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
}

TEST(UserTree, DefaultRootIsUserUnderTheWorkingDirectory) {
    const std::string cwd = ProbeTest::MakeTempDir();
    // The explicit nullopt is needed: without it Run points the variable at its own temporary root
    // and the default is never used.
    auto result =
        ProbeTest::Run({"paths"}, {.env = {{"ZARN_GPU_USER_DIR", std::nullopt}}, .cwd = cwd});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 20u);
    const fs::path root = fs::path{cwd} / "user";
    EXPECT_EQ(lines[0], root.string());
    for (const char* name : subdirectories) {
        EXPECT_TRUE(fs::is_directory(root / name)) << name;
    }
    // The probe prints one path per line in PathType order, so the enum value serves as the line
    // index.
    EXPECT_EQ(lines[static_cast<int>(PathType::Cache)], (root / "cache").string());
    const std::string notice = ReadFile(root / "custom_trophy" / "Notice.txt");
    // Size and newline count together pin the text, so any edit to the notice must update both
    // numbers here and the size in the executable's test.
    EXPECT_EQ(notice.size(), 615u);
    EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 17);
    for (const char* word :
         {"bronze.png", "silver.png", "gold.png", "platinum.png", "trophy.mp3"}) {
        EXPECT_NE(notice.find(word), std::string::npos) << word;
    }
}

TEST(UserTree, ConfiguredRootIsCreatedWholeAndTheNoticeRewritten) {
    // None of the parents "a" and "b" exist yet, and the last name is UTF-8 outside ASCII, so one
    // run covers both nested creation and encoding.
    const fs::path root = fs::path{ProbeTest::MakeTempDir()} / "a" / "b" / "\xc3\xa9t\xc3\xa9";
    ASSERT_EQ(ProbeTest::Run({"paths"}, {.env = {{"ZARN_GPU_USER_DIR", root.string()}}}).exit_code,
              0);
    const fs::path notice = root / "custom_trophy" / "Notice.txt";
    const std::string original = ReadFile(notice);
    // The temporary stream closes at the end of this statement, so the edit is on disk before the
    // second run starts.
    std::ofstream{notice, std::ios::trunc} << "edited";
    auto result = ProbeTest::Run({"paths"}, {.env = {{"ZARN_GPU_USER_DIR", root.string()}}});
    ASSERT_EQ(result.exit_code, 0);
    // The notice is rewritten at every start, and an edit made in between does not survive.
    EXPECT_EQ(ReadFile(notice), original);
    EXPECT_EQ(Lines(result.out)[static_cast<int>(PathType::Cache)], root.string() + "/cache");
}

// The executable itself builds the tree before main, whatever it is then
// asked to do (here: nothing, so it prints its usage).
TEST(UserTree, TheExecutableBuildsTheTreeAtStart) {
    const fs::path root = fs::path{ProbeTest::MakeTempDir()} / "gpu user" / "tree";
    // The single quotes keep the space in "gpu user" from splitting the assignment in the shell.
    const std::string command = "ZARN_GPU_USER_DIR='" + root.string() +
                                "' '" ZARN_EXECUTABLE "' >/dev/null 2>&1 </dev/null";
    // std::system returns a wait status, not an exit code, so WIFEXITED must hold before
    // WEXITSTATUS means anything.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    for (const char* name : subdirectories) {
        EXPECT_TRUE(fs::is_directory(root / name)) << name;
    }
    EXPECT_EQ(ReadFile(root / "custom_trophy" / "Notice.txt").size(), 615u);
}

// The switch names both the tree's root and the back end's user directory;
// without it the tree stays under the working directory (it is built before
// start-up runs) while the user directory is the one start-up configures.
TEST(UserTree, TheSwitchOutranksTheConfiguredUserDirectory) {
    const std::string cwd = ProbeTest::MakeTempDir();
    const std::string root = cwd + "/switch";
    const struct {
        const char* what;
        std::optional<std::string> switch_value;
        std::vector<std::string> args;
        // The two expected lines are the switch's value and the user directory in effect. The
        // brackets make an empty path visible as "[]".
        std::vector<std::string> lines;
    } cases[] = {
        {"switch and start-up",
         root,
         {"gpu_user_dir", "/configured"},
         {"[" + root + "]", "[" + root + "]"}},
        {"start-up only", std::nullopt, {"gpu_user_dir", "/configured"}, {"[]", "[/configured]"}},
        {"neither", std::nullopt, {"gpu_user_dir"}, {"[]", "[]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result =
            ProbeTest::Run(c.args, {.env = {{"ZARN_GPU_USER_DIR", c.switch_value}}, .cwd = cwd});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(Lines(result.out), c.lines);
        // Only the switch moves the tree. A directory configured at start-up leaves it under the
        // working directory, even though the second printed line changes.
        EXPECT_TRUE(fs::is_directory(c.switch_value ? root + "/cache" : cwd + "/user/cache"));
    }
}

TEST(UserTree, RootThatCannotBeCreatedStopsWithAMessage) {
    const fs::path blocker = fs::path{ProbeTest::MakeTempDir()} / "file";
    std::ofstream{blocker} << "x";
    // The root is first a regular file itself and then a path below that file, so creation fails
    // at the last component and at a parent.
    for (const fs::path& root : {blocker, blocker / "below"}) {
        auto result = ProbeTest::Run({"paths"}, {.env = {{"ZARN_GPU_USER_DIR", root.string()}}});
        EXPECT_EQ(result.exit_code, 23) << root;
        EXPECT_NE(result.err.find("Cannot create the user data tree at "), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("STOP: GPU library assertion failed"), std::string::npos);
    }
}

TEST(UserTree, LookupsAndValidation) {
    EXPECT_TRUE(fs::is_directory(Common::FS::GetUserPath(PathType::Shader)));
    // The 20 valid values run from 0 to 19, so 20 is the first one out of range.
    EXPECT_THROW(Common::FS::GetUserPath(static_cast<PathType>(20)), std::out_of_range);
    EXPECT_FALSE(Common::FS::ValidatePath(""));
    // The limit lies between these two lengths: 259 units pass and 260 fail.
    EXPECT_FALSE(Common::FS::ValidatePath(std::string(260, 'a')));
    EXPECT_TRUE(Common::FS::ValidatePath(std::string(259, 'a')));
    // Counted in UTF-16 units: 130 two-byte characters are 130 units.
    std::string accented;
    // The result is 260 bytes long, so a check that counted bytes would refuse it like the 260
    // letters above.
    for (int i = 0; i < 130; ++i)
        accented += "\xc3\xa9";
    EXPECT_TRUE(Common::FS::ValidatePath(accented));
    const fs::path missing = fs::path{ProbeTest::MakeTempDir()} / "missing";
    const fs::path before = Common::FS::GetUserPath(PathType::Fonts);
    // Setting a path to a directory that does not exist is ignored, and the earlier path stays in
    // force.
    Common::FS::SetUserPath(PathType::Fonts, missing);
    EXPECT_EQ(Common::FS::GetUserPath(PathType::Fonts), before);
}

TEST(UserTree, FindGameByIDAndDirectorySize) {
    const fs::path base = ProbeTest::MakeTempDir();
    // Each game adds eboot_size bytes plus the 3 bytes of "sfo", which the directory size below
    // relies on.
    auto make_game = [](const fs::path& dir, size_t eboot_size) {
        fs::create_directories(dir / "sce_sys");
        std::ofstream{dir / "sce_sys" / "param.sfo"} << "sfo";
        std::ofstream{dir / "eboot.bin"} << std::string(eboot_size, 'e');
    };
    make_game(base / "games" / "deep" / "CUSA1", 10);
    make_game(base / "games" / "CUSA2.zar", 20);
    make_game(base / "OTHER", 30);
    make_game(base / "OTHER" / "CUSA1", 40);

    using Common::FS::FindGameByID;
    // The last argument bounds the depth: 1 reaches through "deep", while 0 looks only at direct
    // children of the base.
    EXPECT_EQ(FindGameByID(base / "games", "CUSA1", 1),
              base / "games" / "deep" / "CUSA1" / "eboot.bin");
    EXPECT_EQ(FindGameByID(base / "games", "CUSA1", 0), std::nullopt);
    // The folder is called CUSA2.zar, so the ID is matched without the extension.
    EXPECT_EQ(FindGameByID(base / "games", "CUSA2", 0), base / "games" / "CUSA2.zar" / "eboot.bin");
    // A game folder of another name is not searched below.
    EXPECT_EQ(FindGameByID(base / "OTHER", "CUSA1", 3), std::nullopt);

    // The sum is 36 bytes of file content. Directories add nothing, and a missing directory counts
    // as 0 instead of throwing.
    EXPECT_EQ(Common::FS::GetDirectorySize(base / "games"), 10u + 3 + 20 + 3);
    EXPECT_EQ(Common::FS::GetDirectorySize(base / "none"), 0u);
}

} // namespace
