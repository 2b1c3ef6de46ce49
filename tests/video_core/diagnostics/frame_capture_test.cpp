// The frame capture without a device: passes of synthetic images through its
// states and into its file, the reports of draws, dispatches and bindings
// with their limits, the pass keys and descriptions, and the leaf text over
// a ring and guest memory made here.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "video_core/draw/constant_ring.h"
#include "video_core/diagnostics/display_registry.h"
#include "video_core/diagnostics/dump_file.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/diagnostics/options.h"
#include "video_core/texture_cache/image_info.h"

namespace {

namespace FC = Vulkan::FrameCapture;
namespace fs = std::filesystem;

// Distinct guest addresses that are only compared and printed: nothing here reads memory at them.
// Display alone is registered as a display buffer, so a pass on any other one cannot end a frame.
constexpr u64 Display = 0x10'0000'0000;
constexpr u64 Scene = 0x20'0000'0000;
constexpr u64 Shadow = 0x30'0000'0000;
constexpr u64 DepthA = 0x40'0000'0000;
constexpr u64 DepthB = 0x50'0000'0000;

// Fills in just the fields the reports print: address, format and size. No Vulkan image or device
// stands behind it.
VideoCore::ImageInfo Image(u64 address, vk::Format format = vk::Format::eR8G8B8A8Unorm,
                           u32 width = 64, u32 height = 32) {
    VideoCore::ImageInfo info;
    info.guest_address = address;
    info.pixel_format = format;
    info.size.width = width;
    info.size.height = height;
    return info;
}

// The process's own directory, removed with everything in it at exit.
struct ScratchDir {
    ScratchDir()
        : path{fs::temp_directory_path() / ("frame_capture_test_" + std::to_string(::getpid()))} {
        fs::create_directories(path);
    }
    ~ScratchDir() {
        // The overload with an error code is used because an exception leaving a destructor would
        // end the process.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// The directory is created on the first call and shared by the tests of the process; the static's
// destructor removes it at exit. Tests that count files must therefore clear out those of earlier
// tests.
const fs::path& Dir() {
    static const ScratchDir dir;
    return dir.path;
}

// The options with the files and the trigger in Dir().
FC::CaptureOptions InDir(FC::CaptureOptions options) {
    // Overrides both paths whatever the caller set, so that no test writes to, or watches, a place
    // outside the scratch directory.
    options.directory = Dir().string();
    options.trigger = (Dir() / "trigger").string();
    return options;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream file{path};
    return {std::istreambuf_iterator<char>{file}, {}};
}

// The capture files, oldest number first. The prefix filter leaves out the trigger and raw dumps
// that share the directory.
std::vector<fs::path> Files() {
    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator{Dir()}) {
        if (item.path().filename().string().rfind("frame_", 0) == 0) files.push_back(item.path());
    }
    // Compares the number after the last underscore as an integer. By text, "_10" would sort
    // before "_2", and the date and time in the names can be equal for several files.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        const auto number = [](const fs::path& p) {
            const std::string name = p.stem().string();
            return std::stoul(name.substr(name.rfind('_') + 1));
        };
        return number(a) < number(b);
    });
    return files;
}

// The capture keeps its state outside any object, so SetUp resets it, configures it for the
// scratch directory and registers the display buffer again. Stdout is captured from the end of
// SetUp to TearDown, so a test that wants the text has to take it through Output().
struct FrameCaptureTest : ::testing::Test {
    void SetUp() override {
        Dir();
        for (const fs::path& file : Files())
            fs::remove(file);
        fs::remove(Dir() / "trigger");
        FC::ResetForTest();
        FC::Configure(InDir({}));
        FC::AddDisplayBuffer(Display);
        testing::internal::CaptureStdout();
    }
    // Failures are printed to the captured output: shown when there are any.
    void TearDown() override {
        std::fflush(stdout);
        const std::string text = testing::internal::GetCapturedStdout();
        if (HasFailure()) std::printf("%s", text.c_str());
    }

    // Returns everything printed since SetUp, not just since the last call: the text is added to
    // out. The capture is started again at once because TearDown expects one to be active.
    std::string Output() {
        std::fflush(stdout);
        out += testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        return out;
    }

    // Reports a pass only while the capture is not idle, as Draw and Dispatch below do. A null
    // entry stands for an unbound target. The array holds eight targets, and a longer list would
    // be copied past its end.
    void Pass(std::vector<const VideoCore::ImageInfo*> colors,
              const VideoCore::ImageInfo* depth = nullptr) {
        std::array<const VideoCore::ImageInfo*, 8> array{};
        std::copy(colors.begin(), colors.end(), array.begin());
        if (FC::state.load() != 0) FC::BeginPass(array, static_cast<u32>(colors.size()), depth);
    }
    void DisplayPass() { Pass({&display}); }
    void ScenePass(const VideoCore::ImageInfo* depth = nullptr) { Pass({&scene}, depth); }
    void Draw(u64 vs = 0xA, u64 ps = 0xB, u32 indices = 3, u32 instances = 1) {
        if (FC::state.load() != 0) FC::Draw(vs, ps, indices, instances);
    }
    void Dispatch(u64 cs, u32 x = 1) {
        if (FC::state.load() != 0) FC::Dispatch(cs, x, 1, 1);
    }
    void Trigger() { std::ofstream{Dir() / "trigger"} << "x"; }

    VideoCore::ImageInfo display = Image(Display, vk::Format::eB8G8R8A8Unorm, 1920, 1080);
    VideoCore::ImageInfo scene = Image(Scene);
    VideoCore::ImageInfo shadow = Image(Shadow, vk::Format::eR16G16B16A16Sfloat);
    VideoCore::ImageInfo depth_a = Image(DepthA, vk::Format::eD32Sfloat);
    VideoCore::ImageInfo depth_b = Image(DepthB, vk::Format::eD32Sfloat);
    std::string out;
};

TEST_F(FrameCaptureTest, TriggerFileArmsAndTheFrameEndsAtTheDisplayPass) {
    // The state goes 0 idle, 1 armed, 2 capturing, 3 finished and back to 0. A flip arms it, the
    // first pass starts the frame, the display pass finishes it, and one more pass returns it to
    // idle.
    FC::OnFlip(Display);
    EXPECT_EQ(FC::state.load(), 0u) << "no trigger, no request";
    Trigger();
    // A flip of address 0 still arms, and the file's first line then reads "presented buffer 0".
    FC::OnFlip(0);
    EXPECT_FALSE(fs::exists(Dir() / "trigger"));
    EXPECT_EQ(FC::state.load(), 1u);
    FC::Note("\n  dropped: no entry yet");
    ScenePass(&depth_a);
    EXPECT_EQ(FC::DumpFrame(), 1u);
    // Zero instances count as one in the index total: 6 * 1 here and 3 * 2 in the next draw give
    // the 12 in the file. Shader 0xA is used by both draws but listed once.
    Draw(0xA, 0xB, 6, 0);
    ScenePass(&depth_a); // the same targets continue the entry
    Draw(0xA, 0xC, 3, 2);
    FC::Note("\n  blend on");
    ScenePass(&depth_b); // another depth target: a new entry
    Draw();
    // Consecutive dispatches of one shader share an entry, and its note keeps the groups of the
    // first: 4x1x1, not 9x1x1. The third dispatch has another shader and so opens its own entry.
    Dispatch(0xC5, 4);
    Dispatch(0xC5, 9);
    Dispatch(0xC6);
    ScenePass(&depth_b); // after a dispatch: a new entry
    // The unbound first target is printed as "-" and keeps its place, so the shadow image stays
    // color1.
    Pass({nullptr, &shadow});
    Pass({&display, &shadow}); // two targets: not a display pass
    DisplayPass();
    EXPECT_EQ(FC::state.load(), 3u);
    EXPECT_TRUE(FC::InDisplayPass());
    // The pass after the display pass only returns the state to idle. Neither of the two gets an
    // entry, which is why the file ends at #6 and the message counts seven passes.
    ScenePass();
    EXPECT_EQ(FC::state.load(), 0u);
    EXPECT_EQ(FC::DumpFrame(), 0u);

    const std::vector<fs::path> files = Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(files[0].filename().string(), std::regex{R"(frame_\d{8}-\d{6}_1\.txt)"}));
    EXPECT_EQ(ReadFile(files[0]), R"(presented buffer 0

#0 PASS draws 2 (indices 12), vs/ps 000000000000000a 000000000000000b 000000000000000c
  color0 0x2000000000 R8G8B8A8Unorm 64x32
  depth  0x4000000000 D32Sfloat 64x32
  note: 
  blend on

#1 PASS draws 1 (indices 3), vs/ps 000000000000000a 000000000000000b
  color0 0x2000000000 R8G8B8A8Unorm 64x32
  depth  0x5000000000 D32Sfloat 64x32

#2 COMPUTE dispatches 2, cs 00000000000000c5
  note: groups 4x1x1

#3 COMPUTE dispatches 1, cs 00000000000000c6
  note: groups 1x1x1

#4 PASS draws 0 (indices 0), vs/ps
  color0 0x2000000000 R8G8B8A8Unorm 64x32
  depth  0x5000000000 D32Sfloat 64x32

#5 PASS draws 0 (indices 0), vs/ps
  color0 -
  color1 0x3000000000 R16G16B16A16Sfloat 64x32
  depth  -

#6 PASS draws 0 (indices 0), vs/ps
  color0 0x1000000000 B8G8R8A8Unorm 1920x1080
  color1 0x3000000000 R16G16B16A16Sfloat 64x32
  depth  -
)");
    const std::string text = Output();
    EXPECT_NE(text.find("Frame capture: armed\n"), std::string::npos) << text;
    const std::string written = "Frame capture: 7 passes written to " + files[0].string() + "\n";
    EXPECT_NE(text.find(written), std::string::npos) << text;
    EXPECT_NE(text.find("Frame capture: Frame captured (7 passes): " + files[0].string()),
              std::string::npos);
    EXPECT_EQ(FC::LastResult(), "Frame captured (7 passes): " + files[0].string());
}

TEST_F(FrameCaptureTest, ARequestDuringACaptureWaitsForIdleAndKeepsTheTriggerFile) {
    FC::Request();
    EXPECT_EQ(FC::LastResult(), "Capturing the next frame...");
    FC::OnFlip(Display);
    ASSERT_EQ(FC::state.load(), 1u);
    ScenePass();
    // This request comes while a frame is being captured. It is kept through the flips in states 2
    // and 3 and used by the first flip that finds the state idle.
    FC::Request();
    FC::OnFlip(Display);
    EXPECT_EQ(FC::state.load(), 2u) << "a flip while capturing does not re-arm";
    DisplayPass();
    EXPECT_EQ(FC::state.load(), 3u);
    FC::OnFlip(Display);
    EXPECT_EQ(FC::state.load(), 3u) << "finished is not idle";
    ScenePass();
    ASSERT_EQ(FC::state.load(), 0u);
    // The trigger file and the waiting request are now both present. The request is used up first
    // and the file is left alone, so each of them gets a capture of its own.
    Trigger();
    FC::OnFlip(Display);
    EXPECT_EQ(FC::state.load(), 1u) << "the waiting request arms";
    EXPECT_TRUE(fs::exists(Dir() / "trigger")) << "not examined while a request is pending";
    ScenePass();
    DisplayPass();
    ScenePass();
    FC::OnFlip(Display);
    EXPECT_EQ(FC::state.load(), 1u) << "now the trigger file arms";
    EXPECT_FALSE(fs::exists(Dir() / "trigger"));
    EXPECT_EQ(Files().size(), 2u);
    const std::string text = Output();
    EXPECT_NE(text.find("Frame capture: Capturing the next frame...\n"), std::string::npos);
    // The first 30 characters are the whole first line with its newline: 17 for "presented buffer
    // ", 12 for the address and the line end.
    EXPECT_EQ(ReadFile(Files()[0]).substr(0, 30), "presented buffer 0x1000000000\n");
}

// A trigger that cannot be removed (here a directory with a file in it)
// never arms: it would arm at every return to idle and fill the disk. One
// line says so, and the path is watched no more.
TEST_F(FrameCaptureTest, ATriggerThatCannotBeRemovedNeverArms) {
    // A directory with something in it cannot be removed by a plain remove, which gives the same
    // failure without depending on the permissions of the user running the tests.
    fs::create_directories(Dir() / "trigger");
    std::ofstream{Dir() / "trigger" / "inside"} << "x";
    for (int flip = 0; flip < 3; ++flip) {
        FC::OnFlip(Display);
        EXPECT_EQ(FC::state.load(), 0u) << flip;
    }
    const std::string text = Output();
    const std::string line = "Frame capture: the trigger " + (Dir() / "trigger").string() +
                             " cannot be removed (Directory not empty); it is no longer watched\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    // The first and the last occurrence are the same position, so the line was printed once over
    // three flips.
    EXPECT_EQ(text.find(line), text.rfind(line)) << "said once";
    EXPECT_EQ(text.find("armed"), std::string::npos) << text;
    // Has to be cleaned up here: SetUp uses plain fs::remove on this path, which would throw on a
    // directory that is not empty and fail the next test.
    fs::remove_all(Dir() / "trigger");
}

// A raw dump cut short by the disk (here a 64 KiB file size limit) is
// removed with a line rather than left looking whole; one that fits stays.
TEST(DumpFiles, ADumpCutShortIsRemovedWithALine) {
    constexpr rlim_t Limit = 64 << 10;
    const std::vector<char> bytes(Limit + 4096, 'd');
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with EFBIG instead, the "File too large" in the expected line. The
    // old handler is put back at the end.
    const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // 100 bytes stay far below the limit of 65536; the other size, 65536 + 4096 = 69632, goes past
    // it.
    for (const std::size_t size : {std::size_t{100}, bytes.size()}) {
        SCOPED_TRACE(size);
        const fs::path path = Dir() / "mem_000_1000.raw";
        testing::internal::CaptureStdout();
        rlimit limited = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged
        // process can raise the soft one again afterwards.
        limited.rlim_cur = Limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        bool whole = false;
        {
            Vulkan::DiagnosticFiles::DumpFile file{path.string()};
            ASSERT_TRUE(file.IsOpen());
            // Written in pieces of up to 1000 bytes, and the loop goes on even after a piece no
            // longer fits. The caller learns of a failed write from Finish(), not from each Write.
            for (std::size_t done = 0; done < size; done += 1000) {
                file.Write(bytes.data() + done, std::min<std::size_t>(1000, size - done));
            }
            whole = file.Finish();
        }
        // Restored before anything else is checked, because the limit holds for every file the
        // process writes. The file object's scope has already closed by then, so its whole life
        // was under the limit.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        const bool fits = size < Limit;
        EXPECT_EQ(whole, fits);
        EXPECT_EQ(fs::exists(path), fits);
        EXPECT_EQ(out.find("Dump: " + path.string() +
                           " was not written whole (File too large); "
                           "removed\n") != std::string::npos,
                  !fits)
            << out;
        if (fits) {
            EXPECT_EQ(fs::file_size(path), size);
        }
        fs::remove(path);
    }
    std::signal(SIGXFSZ, ignored);
}

TEST_F(FrameCaptureTest, FramesOfAMultiFrameCaptureAndTheShortTailsSkipped) {
    // Asks for three frames from one request. The passes below make four stretches between display
    // passes, one of which is too short to count as a frame.
    FC::ConfigureFrames(3);
    FC::Request();
    FC::OnFlip(Display);
    // The first pass after arming is the display pass: the frame begins
    // with it and has no frame number until the next frame.
    DisplayPass();
    EXPECT_EQ(FC::DumpFrame(), 0u);
    EXPECT_FALSE(FC::InDisplayPass());
    // Eight rounds of a scene pass and a dispatch make 16 entries, since a dispatch between them
    // keeps the scene passes from merging. With the leading display pass that is 17, numbered #0
    // to #16.
    for (u32 i = 0; i < 8; ++i) {
        ScenePass();
        Dispatch(0xC5);
    }
    DisplayPass();
    EXPECT_TRUE(FC::InDisplayPass());
    ScenePass();
    EXPECT_EQ(FC::DumpFrame(), 1u);
    Dispatch(0xC5);
    // The third entry since the last display pass, after a scene pass and a dispatch. Such a short
    // stretch is dropped with a line and does not use up one of the three frames, so the next file
    // still has the number 2.
    ScenePass();
    DisplayPass(); // three passes after the last display pass: its tail
    EXPECT_FALSE(FC::InDisplayPass());
    for (u32 i = 0; i < 8; ++i) {
        ScenePass();
        Dispatch(0xC5);
    }
    EXPECT_EQ(FC::DumpFrame(), 1u) << "the skipped tail took the frame's number";
    DisplayPass();
    // Four rounds give eight entries, and this stretch is written as the third frame where the one
    // of three was skipped.
    for (u32 i = 0; i < 4; ++i) {
        ScenePass();
        Dispatch(0xC6);
    }
    // The third written frame ends here, so the capture is finished; after the earlier display
    // passes it went straight on to the next frame.
    DisplayPass();
    EXPECT_EQ(FC::state.load(), 3u);
    ScenePass();
    EXPECT_EQ(FC::state.load(), 0u);

    const std::vector<fs::path> files = Files();
    ASSERT_EQ(files.size(), 3u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::regex_match(
            files[i].filename().string(),
            std::regex{"frame_\\d{8}-\\d{6}_" + std::to_string(i + 1) + "\\.txt"}));
    }
    const std::string first = ReadFile(files[0]);
    EXPECT_NE(first.find("#0 PASS draws 0 (indices 0), vs/ps\n  color0 0x1000000000 "),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("\n#16 COMPUTE"), std::string::npos);
    const std::string text = Output();
    EXPECT_NE(text.find("Frame capture: 17 passes written to"), std::string::npos) << text;
    EXPECT_NE(text.find("Frame capture: skipped 3 passes after the display pass\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Frame capture: 16 passes written to"), std::string::npos);
    EXPECT_NE(text.find("Frame capture: 8 passes written to"), std::string::npos);
}

TEST(FrameCaptureSettings, FramesAndLimitsReadFromTheirVariables) {
    // Malformed values print one line naming the switch.
    const auto warned = [](const char* name) {
        // Taking the captured text also ends the capture. Each check below therefore starts a new
        // capture first and then calls exactly one of warned and quiet.
        const std::string err = testing::internal::GetCapturedStderr();
        return std::count(err.begin(), err.end(), '\n') == 1 &&
               err.find(std::string{name} + "=") != std::string::npos;
    };
    const auto quiet = [] { return testing::internal::GetCapturedStderr().empty(); };
    // Values that are unset, empty or readable but out of range fall back to one frame without a
    // message.
    const std::pair<const char*, u32> frame_cases[]{
        {nullptr, 1}, {"", 1}, {"0", 1}, {"3", 3}, {"-2", 1}, {"2000000", 1},
    };
    for (const auto& [value, frames] : frame_cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(FC::ParseCaptureFrames(value), frames) << (value ? value : "unset");
        EXPECT_TRUE(quiet()) << (value ? value : "unset");
    }
    // No number at all, text after the number, and a number too large for 64 bits. These count as
    // malformed: the result is still one frame, but a line names the variable.
    for (const char* value : {"three", "3x", "99999999999999999999"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(FC::ParseCaptureFrames(value), 1u) << value;
        EXPECT_TRUE(warned("ZARN_CAPTURE_FRAMES")) << value;
    }

    struct Case {
        const char* name;
        const char* value;
        FC::CaptureOptions expected;
        bool malformed = false;
    };
    const FC::CaptureOptions defaults{};
    // Builds an expected result from the defaults with one change, so that each case also proves
    // the other options were left alone.
    const auto with = [&](auto change) {
        FC::CaptureOptions options = defaults;
        change(options);
        return options;
    };
    // Numbers out of range are moved to the nearest limit without a message: 2 bytes become 4,
    // 100000 become 4096 and 0 lines become 1. Malformed ones give the default and a warning. The
    // first case has an empty name, which matches no variable, so everything reads as unset.
    const std::vector<Case> cases{
        {"", "", defaults},
        {"ZARN_CAPTURE_BYTES", "2", with([](auto& o) { o.bytes = 4; })},
        {"ZARN_CAPTURE_BYTES", "5", with([](auto& o) { o.bytes = 5; })},
        {"ZARN_CAPTURE_BYTES", "100000", with([](auto& o) { o.bytes = 4096; })},
        {"ZARN_CAPTURE_LINES", "1", with([](auto& o) { o.lines = 1; })},
        {"ZARN_CAPTURE_LINES", "0", with([](auto& o) { o.lines = 1; })},
        {"ZARN_CAPTURE_LINES", "3", with([](auto& o) { o.lines = 3; })},
        {"ZARN_CAPTURE_LINES", "", defaults},
        {"ZARN_CAPTURE_LINES", "3x", defaults, true},
        {"ZARN_CAPTURE_LINES", "x", defaults, true},
        {"ZARN_CAPTURE_BYTES", "5x", defaults, true},
        {"ZARN_CAPTURE_BYTES", "99999999999999999999", defaults, true},
        {"ZARN_CAPTURE_PER_DRAW", "1", with([](auto& o) { o.per_draw = true; })},
        {"ZARN_CAPTURE_PER_DRAW", "0", defaults},
        {"ZARN_CAPTURE_HEX", "1yes", with([](auto& o) { o.hex = true; })},
        {"ZARN_CAPTURE_DIR", "/tmp/c d", with([](auto& o) { o.directory = "/tmp/c d"; })},
        {"ZARN_CAPTURE_DIR", "", defaults},
        {"ZARN_CAPTURE_TRIGGER", "t", with([](auto& o) { o.trigger = "t"; })},
        {"ZARN_CAPTURE_TRIGGER", "", defaults},
        {"ZARN_CAPTURE_FRAMES", "3", with([](auto& o) { o.frames = 3; })},
        {"ZARN_CAPTURE_FRAMES", "3x", defaults, true},
        {"ZARN_CAPTURE_LEAVES", "7503:2",
         with([](auto& o) { o.leaves = {.on = true, .hash_low = 0x7503, .pointer_index = 2}; })},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // The lookup is passed in, so the cases need not change the process environment. It
        // answers for one name and returns null, meaning unset, for the rest.
        const FC::CaptureOptions read = FC::ReadCaptureOptions(
            [&](const char* name) { return std::strcmp(name, c.name) == 0 ? c.value : nullptr; });
        EXPECT_TRUE(c.malformed ? warned(c.name) : quiet()) << c.name << "=" << c.value;
        // Bytes and lines are compared on their own first because their values are then printed on
        // a mismatch; the whole comparison after them only says that something differs.
        EXPECT_EQ(read.bytes, c.expected.bytes) << c.name << "=" << c.value;
        EXPECT_EQ(read.lines, c.expected.lines) << c.name << "=" << c.value;
        EXPECT_TRUE(read == c.expected) << c.name << "=" << c.value;
    }
}

// The dump directory is taken as given when set and not empty; the capture's
// switches come with it.
TEST(DiagnosticsOptions, DumpDirectoryAndTheCaptureFromOneLookup) {
    // Unset and empty both give the default directory. Otherwise the text is kept exactly, with
    // its blanks and a trailing slash.
    const std::pair<const char*, std::string> cases[]{
        {nullptr, "out/dump"}, {"", "out/dump"}, {"rel/dir", "rel/dir"}, {"/a b/", "/a b/"}};
    for (const auto& [value, directory] : cases) {
        const Vulkan::DiagnosticsOptions read =
            Vulkan::DiagnosticsOptionsFrom([&](const char* name) {
                return std::strcmp(name, "ZARN_DUMP_DIR") == 0 ? value : nullptr;
            });
        EXPECT_EQ(read.dump_directory, directory) << (value ? value : "unset");
        EXPECT_EQ(read.dump_trigger, "");
        EXPECT_TRUE(read.capture == FC::CaptureOptions{});
    }
    // One lookup fills both the capture's switches and the dump trigger, so neither part reads its
    // variables from elsewhere.
    const Vulkan::DiagnosticsOptions read = Vulkan::DiagnosticsOptionsFrom([](const char* name) {
        return std::strcmp(name, "ZARN_CAPTURE_HEX") == 0    ? "1"
               : std::strcmp(name, "ZARN_DUMP_TRIGGER") == 0 ? "/a trigger"
                                                             : nullptr;
    });
    EXPECT_TRUE(read.capture.hex);
    EXPECT_EQ(read.dump_trigger, "/a trigger");
}

// Reports go into the entry of the draw or dispatch that follows them.
struct FrameCaptureReports : FrameCaptureTest {
    // Leaves the capture in the middle of a frame with a scene pass open as entry #0. The options
    // have to be set before the request and the flip, and the state must be idle, or the flip
    // would not arm.
    void Begin(FC::CaptureOptions options) {
        FC::Configure(InDir(options));
        FC::Request();
        FC::OnFlip(Display);
        ScenePass();
    }
    // The display pass finishes the frame and writes the file, so it can be read at once. Anything
    // but exactly one file gives an empty text, which the callers' expectations then reject.
    std::string End() {
        DisplayPass();
        const std::vector<fs::path> files = Files();
        return files.size() == 1 ? ReadFile(files[0]) : "";
    }
    static std::vector<u8> Words(std::vector<u32> words) {
        std::vector<u8> bytes(words.size() * 4);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        return bytes;
    }
};

TEST_F(FrameCaptureReports, BufferWordsAsFloatsOrHexCutToTheLimit) {
    // 40 bytes are ten words, so the 48-byte buffer below is printed without its last two, 11 and
    // 12. Its header still gives the full size.
    Begin({.bytes = 40});
    const std::vector<u8> twelve =
        Words({0x3F800000, 0xC0000000, 0x7F800000, 1, 0, 0, 0, 0, 0x41100000, 0x41200000, 11, 12});
    // Six bytes hold one whole word; the two left over are not printed.
    FC::Buffer(0xB, 2, 0x1234, {twelve.data(), 6}, 6);
    FC::Buffer(0xB, 3, 0x2000, twelve, 48);
    // No bytes are given although the buffer is 1 << 20 = 1048576 bytes long. The header is
    // printed with that size and a remark in place of the words.
    FC::Buffer(0xB, 4, 0x3000, {}, 1 << 20);
    Draw();
    // Options changed in the middle of a frame apply to the reports that follow: the limit of 8
    // bytes leaves two words, now in hex, in the same entry as the floats before.
    FC::Configure(InDir({.bytes = 8, .hex = true}));
    FC::Buffer(0xB, 5, 0x4000, twelve, 48);
    Draw();
    EXPECT_EQ(End(), R"(presented buffer 0x1000000000

#0 PASS draws 2 (indices 6), vs/ps 000000000000000a 000000000000000b
  color0 0x2000000000 R8G8B8A8Unorm 64x32
  depth  -
  buffer stage 000000000000000b slot 2 at 0x1234 size 6:
    [  0]            1
  buffer stage 000000000000000b slot 3 at 0x2000 size 48:
    [  0]            1           -2          inf   1.4013e-45            0            0            0            0
    [  8]            9           10
  buffer stage 000000000000000b slot 4 at 0x3000 size 1048576: (no CPU copy)
  buffer stage 000000000000000b slot 5 at 0x4000 size 48:
    [  0] 3f800000 c0000000
)");
}

TEST_F(FrameCaptureReports, ImagesAndSamplersAreCappedAndListedOnce) {
    Begin({.per_draw = true});
    // 65 images at 0x1000 to 0x41000. At most 64 wait for one draw, so the last is dropped, and
    // the pass entry keeps only 32 of those.
    std::vector<VideoCore::ImageInfo> images;
    for (u32 i = 0; i < 65; ++i)
        images.push_back(Image(0x1000 * (i + 1)));
    for (const VideoCore::ImageInfo& image : images)
        FC::Sampled(image, false, "v");
    for (u32 i = 0; i < 33; ++i)
        FC::SamplerState("smp" + std::to_string(i));
    Draw();
    // The same image once sampled and once written: two separate lines for the second draw, so the
    // sampled lines add up to 64 + 1 = 65. The sampler is already in the entry and appears again
    // only in the draw's own lines.
    FC::Sampled(images[0], false, "v");
    FC::Sampled(images[0], true, "v");
    FC::SamplerState("smp0");
    Draw();
    const std::string text = End();
    // Counts occurrences of a text. The line break and indentation in the searched text tell the
    // two places apart: two blanks for a line of the entry, four for a line under a draw.
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    // Entry: 32 images of the first draw; the second's written image is
    // beyond the cap too. Draw lines: 64 of the first draw, 2 of the second.
    EXPECT_EQ(count("\n  samples 0x"), 32u) << text;
    EXPECT_EQ(count("\n    samples 0x"), 65u) << text;
    EXPECT_EQ(count("\n    writes  0x1000 "), 1u);
    EXPECT_EQ(count("0x41000 "), 0u) << "the 65th image is dropped";
    EXPECT_EQ(count("\n  smp"), 32u) << "32 distinct samplers in the entry";
    EXPECT_EQ(count("\n    smp"), 33u) << "32 pending, then one, in the draw lines";
    EXPECT_NE(text.find("\n  samples 0x1000 R8G8B8A8Unorm 64x32, v\n"), std::string::npos);
}

TEST_F(FrameCaptureReports, BufferTextsOfTheFifthDrawOnlyInItsLineCutToTheLineLimit) {
    // With one line for each buffer text and lines for each draw. The pass entry holds the buffers
    // of its first four draws, while the draw lines go on, so the fifth buffer can only be found
    // there.
    Begin({.per_draw = true, .lines = 1});
    const std::vector<u8> bytes = Words(std::vector<u32>(16, 0));
    for (u32 draw = 1; draw <= 5; ++draw) {
        FC::Buffer(0xB, draw, 0x1000 * draw, bytes, bytes.size());
        // Attaches to the buffer reported just before it. In the draw line it follows the header
        // directly, and the limit of one line leaves its heading and cuts the leaf below.
        FC::BufferText("    leaves:\n      [  1] leaf");
        Draw(0xA, 0xB, 3, 0);
    }
    // Both dispatches fall into one entry whose note shows only the first one's groups, 2x1x1. The
    // second one's 3x1x1 is visible just because lines for each dispatch are on.
    Dispatch(0xC5, 2);
    Dispatch(0xC5, 3);
    const std::string text = End();
    EXPECT_NE(text.find("#0 PASS draws 5 (indices 15)"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n  buffer stage 000000000000000b slot 5"), std::string::npos)
        << "the fifth draw's buffer is not in the entry";
    EXPECT_NE(text.find("\n  buffer stage 000000000000000b slot 4 at 0x4000 size 64:\n    [  0]"),
              std::string::npos);
    EXPECT_NE(text.find("  draw 5 vs 000000000000000a ps 000000000000000b indices 3 instances 0\n"
                        "    buffer stage 000000000000000b slot 5 at 0x5000 size 64:\n"
                        "      leaves:\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  draw 1 vs 000000000000000a ps 000000000000000b indices 3 instances 0\n"
                        "    buffer stage 000000000000000b slot 1 at 0x1000 size 64:\n"
                        "      leaves:\n  draw 2 "),
              std::string::npos)
        << "each buffer text cut to one line";
    EXPECT_NE(text.find("#1 COMPUTE dispatches 2, cs 00000000000000c5\n  note: groups 2x1x1\n"
                        "  dispatch 1 cs 00000000000000c5 groups 2x1x1\n"
                        "  dispatch 2 cs 00000000000000c5 groups 3x1x1\n"),
              std::string::npos)
        << text;
}

TEST(PassDescriptions, KeysAndNamesOfPasses) {
    FC::PassShape none;
    none.width = 1920;
    none.height = 1080;
    none.vs = 0x1234;
    EXPECT_EQ(FC::PassDescription(none),
              "pass 1920x1080 [] depth - vs 0000000000001234 ps 0000000000000000");

    FC::PassShape two = none;
    two.num_colors = 2;
    // The first target is unbound but still counted, so it is described as "-" and the bound one
    // keeps its place as number 1.
    two.bound = {false, true};
    two.colors[1] = vk::Format::eR8G8B8A8Unorm;
    two.has_depth = true;
    two.depth = vk::Format::eD32Sfloat;
    two.ps = 0xABC;
    EXPECT_EQ(FC::PassDescription(two), "pass 1920x1080 [- R8G8B8A8Unorm ] depth D32Sfloat vs "
                                        "0000000000001234 ps 0000000000000abc");
    const std::array<u64, 14> key = FC::PassKey(two);
    // Width is in the low half and height in the high half. A bound colour is stored as its format
    // plus one, which keeps 0 free for an unbound target, as key[4] shows, and for those past
    // num_colors, as in key[6].
    EXPECT_EQ(key[0], 1920u | (1080ull << 32));
    EXPECT_EQ(key[3], static_cast<u64>(vk::Format::eD32Sfloat));
    EXPECT_EQ(key[4], 0u);
    EXPECT_EQ(key[5], static_cast<u64>(vk::Format::eR8G8B8A8Unorm) + 1);
    EXPECT_EQ(key[6], 0u);

    FC::PassShape other = two;
    other.colors[1] = vk::Format::eB8G8R8A8Unorm;
    EXPECT_NE(FC::PassLabel(other), FC::PassLabel(two));
    FC::PassShape odd = none;
    odd.num_colors = 1;
    odd.bound[0] = true;
    // A value that is no known format must still give a readable description: Vulkan-Hpp's
    // to_string names it as invalid with its hex value.
    odd.colors[0] = static_cast<vk::Format>(0x3b9b0000);
    EXPECT_NE(FC::PassDescription(odd).find("[invalid ( 3b9b0000 ) ]"), std::string::npos)
        << FC::PassDescription(odd);
}

// A ring of 1 KiB whose bytes are their offsets' low bytes, guest memory that
// answers with the address's low word and counts its reads.
struct LeafFixture : ::testing::Test {
    LeafFixture() {
        // With these bytes a printed word tells where it was read: offset 0x104 holds 04 05 06 07,
        // which is 07060504 as a little-endian word.
        for (u32 i = 0; i < ring.size(); ++i)
            ring[i] = static_cast<u8>(i);
        sources.lists = lists;
        sources.ring = ring;
        // Fills the destination word by word, so the size asked for must be a multiple of four.
        // The counter lets a test prove that a pointer was not followed.
        sources.read_guest = [this](u64 address, u8* destination, u64 size) {
            ++reads;
            for (u64 i = 0; i < size; i += 4) {
                const u32 word = static_cast<u32>(address + i);
                std::memcpy(destination + i, &word, 4);
            }
        };
        sources.gpu_written = [](u64 address, u64) -> const char* {
            return address == 0x5000 ? "GPU-written buffer range" : nullptr;
        };
    }
    // Builds the bytes of the bound buffer as the guest has them now: 0xFEED in dword 1, the
    // pointer in dwords 2 and 3 and zero elsewhere. The length must be at least 16 to hold the
    // pointer. The shader hash has bits above the low 32 on purpose, since the filter is compared
    // with the low half.
    std::string Text(const char* filter, u64 pointer, u32 length = 64) {
        data.assign(length, 0);
        std::memcpy(data.data() + 8, &pointer, 8);
        const u32 now = 0xFEED;
        std::memcpy(data.data() + 4, &now, 4);
        return FC::LeafText(FC::ParseLeafFilter(filter), 0x99'0000'7503, binding, data, sources);
    }

    std::array<u8, 1024> ring{};
    // The binding below covers 64 bytes of the ring from 0x100. Offset 0x104 is its dword 1 and
    // 0x13C its dword 15, the last one. 0x140 is just past the end and 0xFC just before the start,
    // so those two must not be listed.
    std::array<Vulkan::LeafCopy, 4> leaves{
        {{0x104, 0x5000}, {0x13C, 0x6000}, {0x140, 0x7000}, {0xFC, 0x8000}}};
    std::array<FC::LeafList, 1> lists{{{leaves.data(), 4}}};
    FC::LeafSources sources;
    Vulkan::RingBinding binding{0, 64, 0x100, 0};
    std::vector<u8> data;
    u32 reads = 0;
};

TEST_F(LeafFixture, LeavesInsideTheBindingAndTheChosenPointer) {
    // Index 2 in the filter selects the pointer in dwords 2 and 3. 64 dwords are read from it in a
    // single call, from 0x9000 up to 0x90fc. The leaf from 0x5000 shows three things at once: the
    // ring's word, the guest's differing word of now and the reason it counts as GPU-written.
    EXPECT_EQ(Text("7503:2", 0x9000), "    leaves:\n"
                                      "      [  1] src 0x5000 ring 07060504 guest 0000feed "
                                      "gpu-written GPU-written buffer range\n"
                                      "      [ 15] src 0x6000 ring 3f3e3d3c guest 00000000\n"
                                      "    flat[2] pointer 0x9000, guest now, not gpu-written:\n"
                                      "      [  0] 00009000 00009004 00009008 0000900c 00009010 "
                                      "00009014 00009018 0000901c\n"
                                      "      [  8] 00009020 00009024 00009028 0000902c 00009030 "
                                      "00009034 00009038 0000903c\n"
                                      "      [ 16] 00009040 00009044 00009048 0000904c 00009050 "
                                      "00009054 00009058 0000905c\n"
                                      "      [ 24] 00009060 00009064 00009068 0000906c 00009070 "
                                      "00009074 00009078 0000907c\n"
                                      "      [ 32] 00009080 00009084 00009088 0000908c 00009090 "
                                      "00009094 00009098 0000909c\n"
                                      "      [ 40] 000090a0 000090a4 000090a8 000090ac 000090b0 "
                                      "000090b4 000090b8 000090bc\n"
                                      "      [ 48] 000090c0 000090c4 000090c8 000090cc 000090d0 "
                                      "000090d4 000090d8 000090dc\n"
                                      "      [ 56] 000090e0 000090e4 000090e8 000090ec 000090f0 "
                                      "000090f4 000090f8 000090fc");
    EXPECT_EQ(reads, 1u);
}

TEST_F(LeafFixture, PointersNotFollowedAndFiltersThatDoNotChoose) {
    struct Case {
        const char* filter;
        u64 pointer;
        u32 length;
        std::string tail;
    };
    const std::string leaves_only = "      [ 15] src 0x6000 ring 3f3e3d3c guest 00000000";
    // A null pointer and one at 1 << 40 are printed but not followed. Index 15 does not fit a
    // 64-bit pointer into 64 bytes, so its line is missing. In the last case the filter's low 32
    // bits are 0x7503, and 16 bytes hold only dwords 0 to 3, so leaf 15 disappears and leaf 1 ends
    // the text.
    const std::vector<Case> cases{
        {"7503:2", 0, 64, leaves_only + "\n    flat[2] pointer 0x0"},
        {"7503:2", u64{1} << 40, 64, leaves_only + "\n    flat[2] pointer 0x10000000000"},
        {"7503:15", 0x9000, 64, leaves_only}, // 15 * 4 + 8 > 64
        {"7503:15", 0, 64, leaves_only},
        {"990000007503", 0x9000, 16, "guest 0000feed gpu-written GPU-written buffer range"},
    };
    for (const Case& c : cases) {
        reads = 0;
        const std::string text = Text(c.filter, c.pointer, c.length);
        EXPECT_EQ(reads, 0u) << c.filter;
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), c.tail.size())), c.tail)
            << c.filter << ": " << text;
    }
    // A dword at the binding's end is inside it; one past it is not.
    EXPECT_EQ(Text("7503:2", 0, 60).find("[ 15]"), std::string::npos);
    // An empty filter is off, and a filter for another shader does not match; both give no text at
    // all.
    EXPECT_EQ(Text("", 0x9000), "");
    EXPECT_EQ(Text("7504", 0x9000), "");
    // A filter that cannot be read is still on, with hash and index 0, so it does not fall back to
    // matching every shader. Leaving out the index altogether gives 16 instead.
    const FC::LeafFilter bad = FC::ParseLeafFilter("zz:x");
    EXPECT_TRUE(bad.on);
    EXPECT_EQ(bad.hash_low, 0u);
    EXPECT_EQ(bad.pointer_index, 0u);
    EXPECT_EQ(FC::ParseLeafFilter("7503").pointer_index, 16u);
}

// The presentation thread arms with the frame count; the recording thread,
// which sees the armed state, reads that count when the frame ends. Under
// ThreadSanitizer the count must arrive with the state.
TEST(FrameCaptureHandOver, TheFrameCountArrivesWithTheArmedState) {
    // The directory is named by process id, which a busy machine reuses:
    // files an earlier process left are not this test's.
    for (const fs::path& file : Files())
        fs::remove(file);
    FC::ResetForTest();
    FC::Configure(InDir({.frames = 2}));
    FC::AddDisplayBuffer(Display);
    const VideoCore::ImageInfo display = Image(Display);
    const VideoCore::ImageInfo scene = Image(Scene);
    constexpr u32 Rounds = 40;
    // Rounds the recording thread has completed. Like the loads of state in this test it is
    // relaxed, so that the test's own waiting adds no ordering that could hide a missing one in
    // the capture.
    std::atomic<u32> finished{0};
    std::thread recording{[&] {
        for (u32 round = 0; round < Rounds; ++round) {
            while (FC::state.load(std::memory_order_relaxed) == 0)
                std::this_thread::yield();
            std::array<const VideoCore::ImageInfo*, 8> passes[2]{{&scene}, {&display}};
            // Scene and display passes until the capture is finished, then
            // one more scene pass to idle it.
            while (FC::state.load(std::memory_order_relaxed) != 3) {
                // Four scene passes with a dispatch after each make eight entries, long enough to
                // be written as a frame and not skipped as a short tail.
                for (u32 i = 0; i < 4; ++i) {
                    FC::BeginPass(passes[0], 1, nullptr);
                    FC::Dispatch(0xC5, 1, 1, 1);
                }
                FC::BeginPass(passes[1], 1, nullptr);
            }
            // The state has to be idle again before finished is raised; otherwise the next round's
            // flips would find the capture still in state 3 and could not arm it yet.
            FC::BeginPass(passes[0], 1, nullptr);
            finished.store(round + 1, std::memory_order_relaxed);
        }
    }};
    testing::internal::CaptureStdout();
    for (u32 round = 0; round < Rounds; ++round) {
        // Until this first request the recording thread only waits, so nothing has been printed
        // before the stdout capture above begins.
        FC::Request();
        // The recording thread may run from armed back to idle between two looks at the state.
        // Checking finished as well ends the loop in that case, where waiting for a nonzero state
        // alone would never end.
        while (FC::state.load(std::memory_order_relaxed) == 0 &&
               finished.load(std::memory_order_relaxed) == round) {
            FC::OnFlip(Display);
        }
        while (finished.load(std::memory_order_relaxed) == round)
            std::this_thread::yield();
    }
    recording.join();
    const std::string text = testing::internal::GetCapturedStdout();
    // 40 rounds of two frames make 80 files. A count read too early or too late by the recording
    // thread would change the number.
    EXPECT_EQ(Files().size(), 2u * Rounds);
    for (const fs::path& file : Files())
        fs::remove(file);
}

} // namespace
