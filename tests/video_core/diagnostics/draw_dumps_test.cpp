// Draw dumps on the device under validation: a triggered draw's target and
// guest memory through the real command processor and rasterizer, dump
// points over captured frames, and the raw files of mip chains, block
// formats, host formats wider than the guest's and multisampled images.
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "frame_fixture.h"
#include "video_core/draw/draw_dumps.h"
#include "video_core/vulkan/instance.h"

namespace DiagnosticsTest {
namespace {

namespace fs = std::filesystem;

// The file the priority thread writes once the GPU passed the copy.
std::vector<u8> WaitForFile(const fs::path& path, u64 size) {
    // Polls every millisecond for at most ten seconds until the file has exactly the expected
    // size; waiting for mere existence could read a file the writer is still filling. While the
    // file is missing, file_size reports through the error code instead of throwing, and the loop
    // goes on. On a timeout the failure is non-fatal and an empty vector comes back, so callers
    // still compare the size.
    const auto end = std::chrono::steady_clock::now() + 10s;
    std::error_code error;
    while (fs::file_size(path, error) != size || error) {
        if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << path << " never reached " << size << " bytes";
            return {};
        }
        std::this_thread::sleep_for(1ms);
    }
    std::ifstream file{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{file}, {}};
}

// Lower-case hex without prefix or leading zeros, as addresses appear in the dump names: 0x40000
// gives "40000".
std::string Hex(u64 value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(value));
    return text;
}

// A fresh directory for each test, named by process id and test name. It has to be created while a
// test is current, since current_test_info() is null otherwise; a fixture member meets that.
// Removing the path first clears what an earlier process with the same id may have left, which
// would upset the file counts.
struct DumpDirectory {
    DumpDirectory() {
        path = fs::temp_directory_path() /
               ("zarn_dumps_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~DumpDirectory() { fs::remove_all(path); }
    std::size_t Files() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator{path}, {}));
    }
    fs::path path;
};

// Frames with draw dumps switched on. The capture source is set through a free function and
// outlives the fixture, so TearDown clears it; otherwise the next test would still see this one's
// captured frame.
struct DumpFrames : FrameFixture {
    // Only the shaders are written here. The build waits for BuildWith, because each test has its
    // own dump options and they are passed in at that point.
    void SetUp() override { WriteShaders(); }
    void TearDown() override {
        FrameFixture::TearDown();
        Vulkan::SetDumpCaptureSource({});
    }
    void BuildWith(const Vulkan::DrawDumpOptions& dumps) {
        Vulkan::RasterizerOptions options = QuietOptions();
        options.pipeline_cache.force_sync_shaders = true;
        options.dumps = dumps;
        // Set after the assignment of dumps, which would otherwise overwrite it. A directory given
        // by the test is replaced by the test's own one.
        options.dumps.directory = dir.path.string();
        Build(true, options);
    }
    // Triangles 0 and 2 of vs_corners cover the whole target in the pixel
    // shader's colour.
    void FullDraw() {
        DrawState();
        Float(0xA10F, Size); // the square's corners on the target's edges
        Float(0xA111, Size);
        DrawAuto(9);
    }
    // Returns what the run printed to stdout. Calls must not nest, as GoogleTest allows one stdout
    // capture at a time.
    std::string Captured(const std::function<void()>& run) {
        testing::internal::CaptureStdout();
        run();
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    DumpDirectory dir;
};

TEST_F(DumpFrames, ATriggerDumpsTheDrawnTargetAndGuestMemoryOnce) {
    const fs::path trigger = dir.path / "trigger";
    BuildWith({.ps_hash = PsHash,
               .trigger = trigger.string(),
               .memory = Vulkan::MemoryDumpRange{OutputAddress, 0x100}});
    std::memset(guest.Bytes(OutputAddress - Base), 0x5A, 256);
    // The temporary stream closes at the end of the statement, so the trigger is on disk before
    // the draw looks for it.
    std::ofstream{trigger}.put('1');

    const std::string first = Captured([&] {
        FullDraw();
        Run();
    });
    const std::string name = "mrt0_000_" + Hex(TargetAddress) + "_fmt37_32bit_64x64.raw";
    // The path goes into the pattern unescaped, so its dots match any character. The flags are
    // left open, while one mip and one layer are required.
    EXPECT_TRUE(
        std::regex_search(first, std::regex{"fhmox: dump " + (dir.path / name).string() +
                                            R"( \(flags 0x[0-9a-f]+, mips 1, layers 1\)\n)"}))
        << first;
    EXPECT_FALSE(fs::exists(trigger)) << "the trigger is consumed";
    const std::vector<u8> pixels = WaitForFile(dir.path / name, Size * Size * 4);
    // 64 * 64 texels of 4 bytes make 16384. The size is asserted first because a timed-out wait
    // returns no bytes, and the texel loop would then pass without checking anything.
    ASSERT_EQ(pixels.size(), 16384u);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        ASSERT_EQ((std::array{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]}),
                  (std::array<u8, 4>{255, 51, 0, 255}))
            << "texel " << i / 4;
    }
    const std::vector<u8> memory =
        WaitForFile(dir.path / ("mem_000_" + Hex(OutputAddress) + ".raw"), 0x100);
    EXPECT_EQ(memory, std::vector<u8>(0x100, 0x5A));

    // Without the file the same draw dumps nothing; a new trigger dumps
    // again under the next index, and unmapped memory is refused.
    const std::size_t files = dir.Files();
    EXPECT_EQ(Captured([&] {
                  FullDraw();
                  Run();
              }),
              "");
    EXPECT_EQ(dir.Files(), files);
    // Replaces the memory range for later dumps. The refusal of this range concerns the memory
    // alone: the target of the same draw is still dumped, as index 001.
    rasterizer->Dumps().SetMemory(Vulkan::MemoryDumpRange{0x1000, 0x100});
    std::ofstream{trigger}.put('1');
    const std::string again = Captured([&] {
        FullDraw();
        Run();
    });
    EXPECT_NE(again.find("mrt0_001_" + Hex(TargetAddress)), std::string::npos) << again;
    EXPECT_NE(again.find("fhmox: memory dump skipped: 0x1000+0x100 is not mapped guest memory"),
              std::string::npos)
        << again;
    WaitForFile(dir.path / ("mrt0_001_" + Hex(TargetAddress) + "_fmt37_32bit_64x64.raw"), 16384);
    EXPECT_FALSE(fs::exists(dir.path / "mem_001_1000.raw"));
}

// The frame number the capture source reports, with 0 meaning that no frame is being captured. It
// is at namespace scope so that the source's capture-less lambdas can read it.
u32 captured_frame = 0;

// "display;<hash>:<a>/<b>+0": a display point, a hash point with two
// addresses and a point of hash 0, which behaves as a display point; each
// fires once in each captured frame, at its first matching draw.
TEST_F(DumpFrames, DumpPointsFireOncePerCapturedFrame) {
    const std::string points =
        "display;" + Hex(PsHash) + ":" + Hex(TargetAddress) + "/" + Hex(TextureAddress) + "+0";
    BuildWith({.capture = points});
    Vulkan::SetDumpCaptureSource(
        {[] { return captured_frame; }, [] { return captured_frame != 0; }});
    const auto frame = [&] {
        return Captured([&] {
            // Four identical draws all match the points, yet the frame must give six lines and not
            // twenty-four.
            for (u32 i = 0; i < 4; ++i) {
                FullDraw();
            }
            Run();
        });
    };
    const std::string target = Hex(TargetAddress) + "_fmt37_32bit_64x64.raw";
    for (const u32 number : {1u, 0u, 2u}) {
        captured_frame = number;
        const std::string text = frame();
        const std::vector<std::string> lines = Lines(text);
        if (number == 0) {
            EXPECT_EQ(text, "") << "no captured frame, no dump point";
            continue;
        }
        const std::string f = "f" + std::to_string(number) + "_";
        // A captured frame uses three indices, one for each point, and the hash point's target and
        // image share theirs. Frame 1 therefore takes 000 to 002, frame 0 takes none and frame 2
        // goes on with 003 to 005.
        const u32 base = number == 1 ? 0 : 3;
        const auto index = [&](u32 i) {
            char text3[8];
            std::snprintf(text3, sizeof(text3), "%03u", base + i);
            return std::string{text3};
        };
        // The lines in printing order. For the hash point the target comes first, then each listed
        // address with the number of images found there: one at the target, which is dumped, and
        // none at the texture, which leaves only its count line.
        const std::vector<std::string> expected = {
            f + "display_mrt0_" + index(0) + "_" + target,
            f + "00007501_mrt0_" + index(1) + "_" + target,
            "fhmox: dump images at 0x" + Hex(TargetAddress) + ": 1",
            f + "00007501_img_" + index(1) + "_" + target,
            "fhmox: dump images at 0x" + Hex(TextureAddress) + ": 0",
            f + "display_mrt0_" + index(2) + "_" + target,
        };
        ASSERT_EQ(lines.size(), expected.size()) << text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
        }
        WaitForFile(dir.path / (f + "display_mrt0_" + index(2) + "_" + target), 16384);
    }
}

TEST(DumpPointGrammar, ItemsKeysAndAddressLists) {
    // Both ';' and '+' separate items, and the empty item between the two semicolons is dropped,
    // which leaves four: display, 0x7501 with its addresses, 0, and nothex with one address.
    const std::vector<Vulkan::CaptureDumpPoint> points =
        Vulkan::ParseDumpPoints("display;0x7501:1000/2000+0;;nothex:3000");
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0].hash, 0u);
    EXPECT_EQ(points[0].images, "");
    EXPECT_EQ(points[1].hash, 0x7501u);
    EXPECT_EQ(points[1].images, "1000/2000");
    EXPECT_EQ(points[2].hash, 0u);
    EXPECT_EQ(points[3].hash, 0u) << "an unreadable key is a display point";
    EXPECT_EQ(points[3].images, "3000");

    // Addresses are hex and only '/' continues the list. "zz/30" stops after a 0 because 'z'
    // follows where a '/' is needed, while the empty first item of "/30" reads as 0 and the list
    // goes on to 0x30.
    EXPECT_EQ(Vulkan::ParseAddressList("1000/2000"), (std::vector<u64>{0x1000, 0x2000}));
    EXPECT_EQ(Vulkan::ParseAddressList("1000;2000"), (std::vector<u64>{0x1000}));
    EXPECT_EQ(Vulkan::ParseAddressList("zz/30"), (std::vector<u64>{0}));
    EXPECT_EQ(Vulkan::ParseAddressList("/30"), (std::vector<u64>{0, 0x30}));

    // A range needs both an address and a length above zero. A null string, as from an unset
    // variable, gives no range either.
    const auto range = Vulkan::ParseMemoryDumpRange("0x10000:0x40");
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->address, 0x10000u);
    EXPECT_EQ(range->length, 0x40u);
    EXPECT_FALSE(Vulkan::ParseMemoryDumpRange("0x10000").has_value());
    EXPECT_FALSE(Vulkan::ParseMemoryDumpRange("0x10000:0").has_value());
    EXPECT_FALSE(Vulkan::ParseMemoryDumpRange(nullptr).has_value());
}

// An unreadable ZARN_DUMP_PS reads as 0: no shader matches it and the
// trigger file stays for a later run.
TEST(DumpPointGrammar, AnUnreadablePixelShaderHashNeverFires) {
    const std::filesystem::path trigger =
        std::filesystem::temp_directory_path() / ("zarn_trigger_" + std::to_string(::getpid()));
    std::ofstream{trigger}.put('1');
    // The variable is set only around the read, so later tests in the process do not see it. The
    // options are then given this test's trigger path.
    setenv("ZARN_DUMP_PS", "not a hash", 1);
    Vulkan::DrawDumpOptions options = Vulkan::ReadDrawDumpOptions();
    unsetenv("ZARN_DUMP_PS");
    options.trigger = trigger.string();
    Vulkan::DrawDumps dumps{options};
    EXPECT_TRUE(dumps.Armed());
    EXPECT_FALSE(dumps.Select(PsHash).has_value());
    EXPECT_FALSE(dumps.Select(std::nullopt).has_value());
    EXPECT_TRUE(std::filesystem::exists(trigger));
    std::filesystem::remove(trigger);
}

// Images made here, dumped straight through the scheduler and the runtime.
struct DumpImages : ::testing::Test {
    // Describes a square image. The guest's bits per texel are passed apart from the host format
    // so that the two can disagree, and the address 0x40000 shows up as "40000" in the file names.
    VideoCore::ImageInfo Info(vk::Format format, u32 bits, u32 size, u32 levels, u32 samples = 1) {
        VideoCore::ImageInfo info;
        info.pixel_format = format;
        info.size = {size, size, 1};
        info.pitch = size;
        info.num_bits = bits;
        info.num_samples = samples;
        info.resources.levels = static_cast<u16>(levels);
        info.guest_address = 0x40000;
        return info;
    }
    // Creates the image, records its dump under index 7 and finishes the scheduler before
    // returning. Finish has to come first: the image is destroyed at the end of the scope, and the
    // GPU must be done with the copy by then.
    std::string Dump(const VideoCore::ImageInfo& info, bool mips) {
        VideoCore::Image image{instance, &runtime, &views, info};
        EXPECT_NE(image.GetImage(), vk::Image{});
        testing::internal::CaptureStdout();
        Vulkan::DumpImage({scheduler, runtime, *instance.GetAllocator()}, image, dir.path.string(),
                          "", "img", 7, mips);
        std::fflush(stdout);
        scheduler.Finish();
        return testing::internal::GetCapturedStdout();
    }

    // The order of these members matters: runtime is built from scheduler and both from instance,
    // and destruction runs the other way, so the directory is removed last.
    DumpDirectory dir;
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, true, VkTest::Road()};
    Vulkan::Runtime runtime{instance, scheduler};
    Common::SlotVector<VideoCore::ImageView> views{Common::SlotVectorHeap{16}};
};

TEST_F(DumpImages, LevelsAreSizedByTheBackingFormatsBlocks) {
    struct Case {
        const char* what;
        vk::Format format;
        u32 guest_bits;
        u32 size;
        u32 levels;
        std::vector<std::pair<std::string, u64>> files;
    };
    // Sizes follow the host format. BC1 at 8x8 is 2x2 blocks of 8 bytes, 32 in all. The 128-bit
    // format at 8x8 takes 64 * 16 = 1024 bytes, where the guest's 16 bits would give only 128.
    const Case cases[] = {
        {"seven levels of 64x64 R8G8B8A8",
         vk::Format::eR8G8B8A8Unorm,
         32,
         64,
         7,
         {{"img_007_40000_fmt37_32bit_64x64.raw", 16384},
          {"img_007_40000_fmt37_32bit_32x32_m1.raw", 4096},
          {"img_007_40000_fmt37_32bit_16x16_m2.raw", 1024},
          {"img_007_40000_fmt37_32bit_8x8_m3.raw", 256},
          {"img_007_40000_fmt37_32bit_4x4_m4.raw", 64},
          {"img_007_40000_fmt37_32bit_2x2_m5.raw", 16},
          {"img_007_40000_fmt37_32bit_1x1_m6.raw", 4}}},
        // Levels below 4x4 still take a whole 8-byte block.
        {"BC1 down to 1x1",
         vk::Format::eBc1RgbaUnormBlock,
         4,
         8,
         4,
         {{"img_007_40000_fmt133_4bit_8x8.raw", 32},
          {"img_007_40000_fmt133_4bit_4x4_m1.raw", 8},
          {"img_007_40000_fmt133_4bit_2x2_m2.raw", 8},
          {"img_007_40000_fmt133_4bit_1x1_m3.raw", 8}}},
        // A 16-bit guest format held in a 128-bit host format.
        {"host format wider than the guest's",
         vk::Format::eR32G32B32A32Sfloat,
         16,
         8,
         2,
         {{"img_007_40000_fmt109_128bit_8x8.raw", 1024},
          {"img_007_40000_fmt109_128bit_4x4_m1.raw", 256}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = Dump(Info(c.format, c.guest_bits, c.size, c.levels), true);
        EXPECT_EQ(Lines(text).size(), c.files.size()) << text;
        for (const auto& [name, bytes] : c.files) {
            EXPECT_NE(text.find("fhmox: dump " + (dir.path / name).string() + " (flags "),
                      std::string::npos)
                << name << "\n"
                << text;
            EXPECT_EQ(WaitForFile(dir.path / name, bytes).size(), bytes) << name;
        }
    }
    // Without ZARN_DUMP_MIPS only level 0.
    EXPECT_EQ(Lines(Dump(Info(vk::Format::eR8G8B8A8Unorm, 32, 16, 5), false)).size(), 1u);
}

TEST_F(DumpImages, MultisampledImagesAndLongPathsAreSkippedWithALine) {
    const std::size_t files = dir.Files();
    const std::string text = Dump(Info(vk::Format::eR8G8B8A8Unorm, 32, 16, 1, 4), true);
    EXPECT_NE(text.find("img_007_40000_fmt37_32bit_16x16.raw skipped: 4 samples, single-sampled "
                        "images only"),
              std::string::npos)
        << text;

    // 500 characters on top of the directory's own path go past the 511 allowed. The directory is
    // never created, since the dump must be refused before any file is opened.
    const std::string deep = dir.path.string() + "/" + std::string(500, 'd');
    VideoCore::Image image{instance, &runtime, &views, Info(vk::Format::eR8G8B8A8Unorm, 32, 16, 1)};
    testing::internal::CaptureStdout();
    Vulkan::DumpImage({scheduler, runtime, *instance.GetAllocator()}, image, deep, "", "img", 7,
                      false);
    std::fflush(stdout);
    scheduler.Finish();
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("fhmox: dump of img skipped: its path under " +
                                                    deep + " is longer than 511 characters"),
        std::string::npos);
    // Dump files are written by another thread after the GPU work, so one made by mistake could
    // appear late. The pause gives it time to show in the count.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(dir.Files(), files);
}

} // namespace
} // namespace DiagnosticsTest
