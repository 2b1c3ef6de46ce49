// The DLSS front end: its pure rules as tables, and every road of start-up
// through a copy of dlss_child beside the test bridge (or without it), run
// as a child process with lavapipe as its device.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/shared_library.h"
#include "video_core/vulkan/dlss.h"
#include "video_core/vulkan/dlss_bridge.h"

// POSIX leaves this declaration to the program; RunChild copies the environment from it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Vulkan::Dlss;
namespace Bridge = Vulkan::DlssBridge;

// The pairs sit on both sides of each limit: 2.9, 1.95 and 1.65 belong to the higher quality
// number, while 1.01 itself still gives 0 and 1.011 gives 1. Scales below 1 also give 0. The
// child's expected create record depends on 2.0 giving 3.
TEST(DlssRules, QualityForScale) {
    const struct {
        float scale;
        s32 quality;
    } cases[] = {{3.0f, 4},   {2.9f, 4},  {2.89f, 3}, {2.0f, 3},  {1.95f, 3},
                 {1.94f, 2},  {1.7f, 2},  {1.65f, 2}, {1.64f, 1}, {1.5f, 1},
                 {1.011f, 1}, {1.01f, 0}, {1.0f, 0},  {0.5f, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(Dlss::QualityForScale(c.scale), c.quality) << c.scale;
    }
}

// Nothing is ever looked for by a bare or relative name.
TEST(DlssRules, TheExecutableDirectoryIsAbsoluteOrNothing) {
    // A program directly under the root has "/" as its directory, which must not collapse into the
    // empty answer that stands for no usable directory.
    const struct {
        const char* executable;
        const char* directory;
    } cases[] = {{"/opt/zarn/build/zarn", "/opt/zarn/build"},
                 {"/zarn", "/"},
                 {"", ""},
                 {"zarn", ""},
                 {"build/zarn", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(Bridge::ExecutableDirectory(c.executable), c.directory) << c.executable;
    }
}

TEST(DlssRules, LibrariesOpenOnlyByAbsolutePathOfARegularFile) {
    const void* base = nullptr;
    const char* libc = nullptr;
    // The address of a C library function leads to the path of a library that is certainly loaded.
    // The assertions stop the test if the path is not found or not absolute, as the checks below
    // are built from it.
    ASSERT_TRUE(platform::module_of(reinterpret_cast<const void*>(&::strlen), &base, &libc));
    ASSERT_EQ(libc[0], '/');
    EXPECT_NE(platform::library_open(libc), nullptr);
    // The loader would find this one by name: it is loaded already.
    const std::string name = fs::path{libc}.filename().string();
    EXPECT_EQ(platform::library_open(name.c_str()), nullptr);
    EXPECT_EQ(platform::library_open(("./" + name).c_str()), nullptr);
    // An absolute path alone is not enough: this one names a directory, so it has to be refused as
    // well.
    EXPECT_EQ(platform::library_open(fs::path{libc}.parent_path().c_str()), nullptr);
    EXPECT_EQ(platform::library_open(nullptr), nullptr);
    const std::string self = platform::executable_path();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self.front(), '/');
    // Compared as files, not as text, since /proc/self/exe is a link and its own name says nothing
    // about the program's path.
    EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));
}

TEST(DlssRules, PathsGoToTheBridgeAsUtf16) {
    // The later rows are malformed UTF-8: a stray byte, a cut-off sequence, an overlong form and
    // an encoded surrogate. Each bad byte in them becomes one U+FFFD, so C0 AF gives two and ED A0
    // 80 gives three. The literal with \xFF is split because the b after it would otherwise be
    // read as another hex digit.
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"/opt/zarn", u"/opt/zarn"},
        {"/tmp/\xC3\xBC", u"/tmp/\u00FC"},
        {"\xE6\x97\xA5", u"\u65E5"},
        {"\xF0\x9D\x84\x9E", u"\U0001D11E"},
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"\xC3", u"\uFFFD"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Bridge::ToUtf16(c.utf8) == c.utf16) << c.utf8;
    }
}

VkExtensionProperties Ext(const char* name, u32 version) {
    VkExtensionProperties extension{};
    std::snprintf(extension.extensionName, sizeof extension.extensionName, "%s", name);
    extension.specVersion = version;
    return extension;
}

TEST(DlssRules, CollectAppendsEachOfferedNameOnce) {
    const std::vector<VkExtensionProperties> offered{Ext("VK_A", 2), Ext("VK_B", 1),
                                                     Ext("VK_C", 5)};
    // An extension passes if its name is offered in at least the required version and is added
    // unless the list has it. One failure leaves the list as it was: in the row with VK_C and
    // VK_D, VK_C is offered but still not added.
    const struct {
        const char* what;
        std::vector<VkExtensionProperties> required;
        bool result;
        std::vector<std::string> list; // after, starting from {"VK_B"}
        std::string printed;
    } cases[] = {
        {"new and already enabled", {Ext("VK_A", 1), Ext("VK_B", 1)}, true, {"VK_B", "VK_A"}, ""},
        {"asked twice", {Ext("VK_C", 5), Ext("VK_C", 3)}, true, {"VK_B", "VK_C"}, ""},
        {"an older version offered",
         {Ext("VK_A", 3)},
         false,
         {"VK_B"},
         "DLSS: missing Vulkan extension VK_A\n"},
        {"not offered",
         {Ext("VK_C", 1), Ext("VK_D", 1)},
         false,
         {"VK_B"},
         "DLSS: missing Vulkan extension VK_D\n"},
        {"nothing", {}, true, {"VK_B"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The vector starts with an old entry, so the result may not depend on it being empty. It
        // also has to stay alive while the list is read, because the list holds bare pointers.
        std::vector<std::string> names{"stale"};
        std::vector<const char*> list{"VK_B"};
        // The message about a missing extension goes to standard output. The capture has to be
        // ended for each row before the next one starts a new capture.
        testing::internal::CaptureStdout();
        EXPECT_EQ(Bridge::CollectExtensions(c.required, offered, names, list), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), c.list);
    }
    // A name that fills its field without a NUL ends at the field.
    VkExtensionProperties unterminated{};
    // Fills the whole array and leaves no room for a terminator, so the length expected below is
    // the full size of the field.
    std::memset(unterminated.extensionName, 'X', sizeof unterminated.extensionName);
    std::vector<std::string> names;
    std::vector<const char*> list;
    EXPECT_TRUE(Bridge::CollectExtensions({&unterminated, 1}, {&unterminated, 1}, names, list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::strlen(list[0]), std::size_t{VK_MAX_EXTENSION_NAME_SIZE});
}

// Where the bridge files lie for a road.
enum class Files { None, BridgeOnly, Both, BridgeIsADirectory, RuntimeIsADirectory };

// What is left of one run: how it ended, what it printed and where its files lie.
struct Child {
    // A raw wait status. If the process could not be started it stays at -1, which does not count
    // as a normal exit, so ExpectCleanExit fails.
    int status = -1;
    std::string output;
    // Every "DLSS: " line, in order.
    std::vector<std::string> dlss;
    // Reads the file at the moment of the call, so it has to be used before the directory is
    // removed. A missing file gives an empty string, which is what the roads that never load the
    // bridge expect.
    std::string Calls() const;
    fs::path dir;
};

std::string Child::Calls() const {
    std::ifstream file{dir / "calls.txt"};
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A fresh directory whose name needs more than one UTF-16 unit per
// character, so the bridge's paths show the conversion.
fs::path MakeDirectory() {
    std::string name =
        (fs::temp_directory_path() / "dlss \xC3\xBC \xF0\x9D\x84\x9E XXXXXX").string();
    // mkdtemp replaces the six X characters inside the string itself, so the string must be
    // writable and end with them. On failure the empty path makes the callers' assertions stop the
    // test.
    if (mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return {};
    }
    return name;
}

// The program is copied beside the bridge files because start-up looks for them in the directory
// of the executable. A separate copy for each road keeps the roads apart.
void Place(const fs::path& dir, Files files) {
    const fs::path child = dir / "dlss_child";
    fs::copy_file(DLSS_CHILD, child);
    fs::permissions(child, fs::perms::owner_all);
    if (files == Files::BridgeIsADirectory) {
        fs::create_directory(dir / Bridge::BridgeFile);
    } else if (files != Files::None) {
        fs::copy_file(DLSS_DOUBLE, dir / Bridge::BridgeFile);
    }
    // When the bridge is a directory the runtime is still a regular file, and when the runtime is
    // a directory the bridge is a real copy. Each of these roads thus has a single reason to fail.
    if (files == Files::RuntimeIsADirectory) {
        fs::create_directory(dir / Bridge::RuntimeFile);
    } else if (files == Files::Both || files == Files::BridgeIsADirectory) {
        std::ofstream{dir / Bridge::RuntimeFile} << "stand-in";
    }
}

// Runs the copy in its directory with the environment changed as given
// (no value: removed); standard output and error together.
Child RunChild(const fs::path& dir,
               const std::map<std::string, std::optional<std::string>>& changes) {
    // A map, so that a changed variable replaces the inherited one instead of standing beside it.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // Splits at the first equals sign, as a value may contain more of them. An entry without
        // one is left out.
        const char* eq = std::strchr(*e, '=');
        if (eq != nullptr) env[std::string(static_cast<const char*>(*e), eq)] = eq + 1;
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    // Set after the changes, so it always points at the directory whose files are checked.
    env["DLSS_DOUBLE_DIR"] = dir.string();
    std::vector<std::string> texts;
    for (const auto& [name, value] : env)
        texts.push_back(name + "=" + value);
    // Pointers are taken after all the texts are in place; a vector that grew later would move its
    // strings and leave the pointers dangling.
    std::vector<char*> envp;
    for (auto& text : texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    // These strings and arrays are made before the fork, so the forked process has nothing to
    // allocate between fork and execve.
    const std::string program = (dir / "dlss_child").string();
    const std::string where = dir.string();
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};

    Child child;
    child.dir = dir;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "pipe";
        return child;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Both streams share one pipe, so the messages of the layers land in the same text as the
        // reports.
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        if (chdir(where.c_str()) == 0) execve(program.c_str(), argv, envp.data());
        // Reached when the directory change or the start fails. _exit leaves without running the
        // test program's exit handlers or flushing its copied buffers, and 127 makes the
        // clean-exit check fail.
        _exit(127);
    }
    // The parent has to give up its own write end, or the read below would never see the end of
    // the output.
    close(pipe_fds[1]);
    char buffer[4096];
    ssize_t n;
    // Reads to the end before waiting: a process that filled the pipe would block, and waiting for
    // it first would then never end. A read interrupted by a signal is tried again.
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) child.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    waitpid(pid, &child.status, 0);
    std::istringstream lines{child.output};
    for (std::string line; std::getline(lines, line);) {
        // Keeps the front end's own lines and passes over the "child: " reports and anything the
        // driver or the layers print.
        if (line.starts_with("DLSS: ")) child.dlss.push_back(line);
    }
    return child;
}

// Exit 0 and, when the layers run, no error of theirs.
void ExpectCleanExit(const Child& child) {
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    // Matches the log's error mark, one word without spaces and the name of the debug callback, so
    // error lines from other places do not count.
    EXPECT_FALSE(std::regex_search(child.output, std::regex{"<Error> [^ ]+ DebugUtilsCallback"}))
        << child.output;
}

using Env = std::map<std::string, std::optional<std::string>>;
// No value means that RunChild removes the variable, which is not the same as setting it to an
// empty text.
const std::optional<std::string> Unset{};

// The two messages the test bridge logs when it is configured. Each road that gets past that step
// starts with them.
const std::vector<std::string> Configured{"DLSS: double configured", "DLSS: warning: double warns"};

// Takes the left side by value, so Configured itself stays unchanged for the next row.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What each road leaves: the "DLSS: " lines, the bridge's calls (with
// <dir> for the directory), the child's report.
TEST(DlssRoads, EachStartUpRoadEndsWithItsLine) {
    const std::string nvidia = "10de";
    // Each string extends the one before it by a further step of start-up, so a row's calls show
    // how far it came. On lavapipe the device query is absent, because the vendor is refused
    // before the bridge is asked.
    const std::string base_calls = "loaded\nget_api\nconfigure <dir>|<dir>/dlss\n";
    const std::string instance_calls = base_calls + "get_instance_extensions\n";
    const std::string device_calls = instance_calls + "get_device_extensions\n";
    const struct {
        const char* what;
        Files files;
        Env env;
        // Compared as a whole, so an additional "DLSS: " line fails the row just as a missing one
        // does.
        std::vector<std::string> lines;
        // Also compared as a whole. Once the table is accepted a failing road ends with the
        // child's release_feature; shutdown follows only where initialize was called, even if that
        // call failed. With table version 2 nothing beyond get_api may be called.
        std::string calls;
        // Searched for as parts of the output, so a row can list just the reports that matter to
        // it. external_memory_fd x1 after a failed initialisation shows that the device had
        // already been made with the bridge's extensions, while x0 marks a road that gave up
        // earlier.
        std::vector<std::string> reports;
    } cases[] = {
        {"no files", Files::None, {}, {}, "", {"child: get=0"}},
        {"only the bridge", Files::BridgeOnly, {}, {}, "", {"child: get=0"}},
        {"ZARN_DLSS=0", Files::Both, {{"ZARN_DLSS", "0"}}, {}, "", {"child: get=0"}},
        {"a directory named like the bridge",
         Files::BridgeIsADirectory,
         {},
         {},
         "",
         {"child: get=0"}},
        {"a directory named like the runtime",
         Files::RuntimeIsADirectory,
         {},
         {},
         "",
         {"child: get=0"}},
        {"table version 2",
         Files::Both,
         {{"DLSS_DOUBLE_MODE", "version2"}},
         {"DLSS: unavailable (libzarn_dlss.so is missing or from another version)"},
         "loaded\nget_api\n",
         {"child: get=1 available=0 problem=[libzarn_dlss.so is missing or from another "
          "version]",
          "child: early evaluate=0", "child: create while unavailable=0"}},
        {"failing configure",
         Files::Both,
         {{"DLSS_DOUBLE_MODE", "configure_fails"}},
         {"DLSS: unavailable (bridge configuration failed)"},
         base_calls + "release_feature\n",
         {"child: get=1 available=0 problem=[bridge configuration failed]"}},
        {"failing instance query",
         Files::Both,
         {{"DLSS_DOUBLE_MODE", "instance_query_fails"}},
         Configured +
             std::vector<std::string>{"DLSS: unavailable (instance extension query failed)"},
         instance_calls + "release_feature\n",
         {"child: get=1 available=0"}},
        {"a too-new instance extension version",
         Files::Both,
         {{"DLSS_DOUBLE_MODE", "new_extension"}},
         Configured +
             std::vector<std::string>{
                 "DLSS: missing Vulkan extension VK_KHR_get_physical_device_properties2",
                 "DLSS: unavailable (required Vulkan instance extensions are missing)"},
         instance_calls + "release_feature\n",
         {"child: get=1 available=0"}},
        {"lavapipe",
         Files::Both,
         {{"ZARN_DLSS", "1"}},
         Configured + std::vector<std::string>{"DLSS: unavailable (not an NVIDIA GPU)"},
         instance_calls + "release_feature\n",
         {"child: get=1 available=0 problem=[not an NVIDIA GPU]",
          "child: device extensions external_memory_fd x0 push_descriptor x1"}},
        {"an NVIDIA GPU without DLSS",
         Files::Both,
         {{"DLSS_CHILD_VENDOR", nvidia}, {"DLSS_DOUBLE_MODE", "device_query_fails"}},
         Configured + std::vector<std::string>{"DLSS: unavailable (this GPU or driver does not "
                                               "support DLSS (GeForce RTX needed))"},
         device_calls + "release_feature\n",
         {"child: device extensions external_memory_fd x0 push_descriptor x1"}},
        {"a missing device extension",
         Files::Both,
         {{"DLSS_CHILD_VENDOR", nvidia}, {"DLSS_DOUBLE_MODE", "missing_device_extension"}},
         Configured +
             std::vector<std::string>{
                 "DLSS: missing Vulkan extension VK_NVX_binary_import",
                 "DLSS: unavailable (required Vulkan device extensions are missing)"},
         device_calls + "release_feature\n",
         {"child: device extensions external_memory_fd x0 push_descriptor x1"}},
        {"failing initialisation",
         Files::Both,
         {{"DLSS_CHILD_VENDOR", nvidia}, {"DLSS_DOUBLE_MODE", "initialize_fails"}},
         Configured + std::vector<std::string>{"DLSS: unavailable (NVIDIA NGX initialization "
                                               "failed (update the GPU driver))"},
         device_calls + "initialize\nrelease_feature\nshutdown\n",
         {"child: device extensions external_memory_fd x1 push_descriptor x1",
          "child: create while unavailable=0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = MakeDirectory();
        ASSERT_FALSE(dir.empty());
        Place(dir, c.files);
        Env env = c.env;
        // emplace leaves an existing key alone, so a row's own value wins: ZARN_DLSS=0 stays.
        // Variables the row does not mention are removed, which keeps the tester's environment
        // from changing the road.
        env.emplace("ZARN_DLSS", Unset);
        env.emplace("ZARN_GPU_USER_DIR", Unset);
        env.emplace("DLSS_DOUBLE_MODE", Unset);
        env.emplace("DLSS_CHILD_VENDOR", Unset);
        const Child child = RunChild(dir, env);
        ExpectCleanExit(child);
        EXPECT_EQ(child.dlss, c.lines) << child.output;
        std::string calls = c.calls;
        // Replaces the five characters of the mark until none is left; the configure line has two.
        // The loop ends because the directory's name does not contain the mark.
        for (std::size_t at; (at = calls.find("<dir>")) != std::string::npos;) {
            calls.replace(at, 5, dir.string());
        }
        EXPECT_EQ(child.Calls(), calls);
        for (const std::string& report : c.reports) {
            EXPECT_NE(child.output.find(report), std::string::npos) << report << "\n"
                                                                    << child.output;
        }
        // The data directory is made once the bridge is configured.
        EXPECT_EQ(fs::is_directory(dir / "dlss"), calls.find("configure") != std::string::npos);
        // Comes last, since the checks above still read calls.txt and look for the data directory.
        fs::remove_all(dir);
    }
}

// With a vendor override (tests only) the bridge initialises on lavapipe,
// and one frame's records reach it byte for byte; its blit is read back.
TEST(DlssRoads, ReadyBridgeCreatesAndEvaluatesOneFeature) {
    const fs::path dir = MakeDirectory();
    ASSERT_FALSE(dir.empty());
    Place(dir, Files::Both);
    // Setting ZARN_GPU_USER_DIR moves the data directory from <dir>/dlss to <dir>/home/dlss, which
    // both the configure line and the directory check below confirm.
    const Child child = RunChild(dir, {{"ZARN_DLSS", Unset},
                                       {"DLSS_DOUBLE_MODE", Unset},
                                       {"DLSS_CHILD_VENDOR", "10de"},
                                       {"ZARN_GPU_USER_DIR", (dir / "home").string()}});
    ExpectCleanExit(child);
    EXPECT_EQ(child.dlss, Configured + std::vector<std::string>{"DLSS: ready"}) << child.output;
    const std::string d = dir.string();
    // The evaluation tried before any feature existed must not show up here: the single evaluate
    // comes after create_feature. Release and shutdown also appear once each, in that order.
    EXPECT_EQ(child.Calls(), "loaded\nget_api\nconfigure " + d + "|" + d +
                                 "/home/dlss\nget_instance_extensions\nget_device_extensions\n"
                                 "initialize\ncreate_feature\nevaluate\nrelease_feature\n"
                                 "shutdown\n");
    EXPECT_TRUE(fs::is_directory(dir / "home" / "dlss"));
    // The count of 32 is the 8 x 4 output, and none of its texels may be wrong. Both records must
    // match exactly, which ties the child's hand-built bytes to what crossed the bridge.
    for (const char* report :
         {"child: get=1 available=1 problem=[]",
          "child: device extensions external_memory_fd x1 push_descriptor x1",
          "child: early evaluate=0", "child: created=1 has=1 other=0 evaluated=1",
          "child: create record exact", "child: evaluate record exact",
          "child: output texels wrong 0 of 32", "child: after release has=0"}) {
        EXPECT_NE(child.output.find(report), std::string::npos) << report << "\n" << child.output;
    }
    fs::remove_all(dir);
}

} // namespace
