// Whole frames through the real command processor and rasterizer captured to
// files: a pass of two draws into a scene target, a dispatch and the pass into the
// registered display buffer that ends the frame, compared with golden files
// per switch set; three frames into three files; and the profiler's one
// label for two passes apart only in their targets.
#include <filesystem>
#include <functional>
#include <regex>

#include "../texture_cache/descriptor_builders.h"
#include "frame_fixture.h"
#include "video_core/diagnostics/display_registry.h"
#include "shader_recompiler/info.h"
#include "video_core/draw/constant_ring.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/diagnostics/options.h"
#include "video_core/draw/binding/frame_capture_binding.h"
#include "video_core/vulkan/gpu_profiler.h"

namespace DiagnosticsTest {
namespace {

namespace fs = std::filesystem;

constexpr u64 SceneAddress = Base + 0x120000;

std::string ReadText(const fs::path& path) {
    std::ifstream file{path};
    return {std::istreambuf_iterator<char>{file}, {}};
}

struct CapturedFrames : FrameFixture {
    void SetUp() override {
        // The suite's switches, as the presenter hands them over at start-up.
        Vulkan::FrameCapture::Configure(Vulkan::ReadDiagnosticsOptions().capture);
        dir = std::getenv("ZARN_CAPTURE_DIR");
        fs::remove_all(dir);
        fs::create_directories(dir);
        WriteShaders();
        BuildProcessor();
        Vulkan::FrameCapture::AddDisplayBuffer(TargetAddress);
    }
    void TearDown() override {
        FrameFixture::TearDown();
        delete Vulkan::GpuProfiler::instance_ptr;
        Vulkan::GpuProfiler::instance_ptr = nullptr;
    }

    // scene_passes times a triangle into the scene target (sampling an 8x8
    // texture, or orange) and a dispatch, then an orange triangle into the
    // display buffer.
    void Frame(u32 scene_passes = 1, bool sampled = true) {
        for (u32 i = 0; i < scene_passes; ++i) {
            DrawState(sampled ? PsSampleAddress : PsAddress);
            Ctx(0xA318, static_cast<u32>(SceneAddress >> 8));
            if (sampled) {
                const AmdGpu::Image sharp =
                    TestDescriptors::Texture2D(8, 8).Address(TextureAddress);
                Sh(0x2C0B, 12u << 1); // SPI_SHADER_PGM_RSRC2_PS: twelve user registers
                for (u32 r = 0; r < 8; ++r) {
                    Sh(0x2C0C + r, sharp.raw[r]);
                }
                for (u32 r = 0; r < 4; ++r) {
                    Sh(0x2C14 + r, 0); // point sampling, wrap
                }
            }
            // The first draw of a capture comes before its first pass, which
            // drops what was bound for it: a second draw shows its bindings.
            DrawAuto(3);
            DrawAuto(3);
            Dispatch();
        }
        DrawState();
        DrawAuto(3);
        Run();
    }

    // The suite's options with a change, before the capture is armed.
    static void With(const std::function<void(Vulkan::FrameCapture::CaptureOptions&)>& change) {
        Vulkan::FrameCapture::CaptureOptions options = Vulkan::FrameCapture::ConfiguredOptions();
        change(options);
        Vulkan::FrameCapture::Configure(options);
    }

    // Creates the trigger file and flips the display buffer.
    std::string Arm() {
        std::ofstream{std::getenv("ZARN_CAPTURE_TRIGGER")} << "1";
        testing::internal::CaptureStdout();
        Vulkan::FrameCapture::OnFlip(TargetAddress);
        return testing::internal::GetCapturedStdout();
    }

    std::vector<fs::path> Files() const {
        std::vector<fs::path> files;
        for (const auto& item : fs::directory_iterator{dir})
            files.push_back(item.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    // One frame captured after the trigger; its file against the golden.
    // The dispatch's buffer holds halves of its word indices then.
    void MatchesGolden(const char* golden) {
        for (u32 i = 0; i < 64; ++i) {
            const float half = static_cast<float>(i) / 2.0f;
            std::memcpy(guest.Bytes(OutputAddress - Base + i * 4), &half, 4);
        }
        EXPECT_EQ(Arm(), "Frame capture: armed\n");
        EXPECT_FALSE(fs::exists(std::getenv("ZARN_CAPTURE_TRIGGER")));
        testing::internal::CaptureStdout();
        Frame();
        Frame(); // its display pass ends the captured frame
        const std::string out = testing::internal::GetCapturedStdout();
        const std::vector<fs::path> files = Files();
        ASSERT_EQ(files.size(), 1u) << out;
        const std::string name = files[0].filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex{R"(frame_\d{8}-\d{6}_1\.txt)"})) << name;
        EXPECT_NE(out.find("Frame capture: 2 passes written to " + files[0].string() + "\n"),
                  std::string::npos)
            << out;
        const std::string text = ReadText(files[0]);
        EXPECT_EQ(text, ReadText(fs::path{DIAGNOSTICS_GOLDEN_DIR} / golden)) << "captured:\n"
                                                                             << text;
    }

    std::string dir;
};

TEST_F(CapturedFrames, PlainFileMatchesTheGolden) {
    MatchesGolden("capture_plain.txt");
}

TEST_F(CapturedFrames, PerDrawFileMatchesTheGolden) {
    With([](auto& options) { options.per_draw = true; });
    MatchesGolden("capture_per_draw.txt");
}

TEST_F(CapturedFrames, HexFileMatchesTheGolden) {
    With([](auto& options) { options.hex = true; });
    MatchesGolden("capture_hex.txt");
}

// A frame of a multi-frame capture that follows fewer than 8 passes after
// the last display pass is its tail: these frames have 8 entries each.
TEST_F(CapturedFrames, ThreeFramesIntoThreeFiles) {
    With([](auto& options) { options.frames = 3; });
    EXPECT_EQ(Arm(), "Frame capture: armed\n");
    testing::internal::CaptureStdout();
    for (u32 i = 0; i < 5; ++i)
        Frame(4);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<fs::path> files = Files();
    ASSERT_EQ(files.size(), 3u) << out;
    for (u32 i = 0; i < 3; ++i) {
        const std::string name = files[i].filename().string();
        EXPECT_TRUE(std::regex_match(
            name, std::regex{"frame_\\d{8}-\\d{6}_" + std::to_string(i + 1) + "\\.txt"}))
            << name;
        EXPECT_NE(out.find("Frame capture: 8 passes written to " + files[i].string()),
                  std::string::npos)
            << out;
    }
    EXPECT_EQ(Vulkan::FrameCapture::state.load(), 0u);
    EXPECT_NE(ReadText(files[2]).find("\n#7 COMPUTE dispatches 1, cs 0000000000007502\n"),
              std::string::npos);
}

// Guest buffers the capture must not read whole or at all: past the
// mapping, across its end, at the top of the 40-bit range, and 4 GiB long.
// The file shows zeros for what is not mapped and at most the byte limit;
// the process lives.
TEST_F(CapturedFrames, HostileBufferAddressesAreReportedWithoutReadingThem) {
    struct Case {
        u64 address;
        u32 records;
    };
    const std::array<Case, 4> cases{{{Base + 8 * MiB, 64},
                                     {Base + 4 * MiB - 8, 64},
                                     {0xFF'FFFF'F000ull, 64},
                                     {Base, 0xFFFFFFFFu}}};
    std::memset(guest.Bytes(4 * MiB - 8), 0xAB, 8);
    EXPECT_EQ(Arm(), "Frame capture: armed\n");
    testing::internal::CaptureStdout();
    DrawState();
    Ctx(0xA318, static_cast<u32>(SceneAddress >> 8));
    DrawAuto(3);
    for (const Case& c : cases) {
        // The dispatch's registers with another V#: base, stride 0, records.
        Dispatch();
        stream.resize(stream.size() - 5);
        Sh(0x2E40, static_cast<u32>(c.address));
        Sh(0x2E41, static_cast<u32>(c.address >> 32));
        Sh(0x2E42, c.records);
        stream.insert(stream.end(), {Type3(0x15, 3), 1, 1, 1, 1});
    }
    DrawState();
    DrawAuto(3);
    Run();
    Frame(); // the next frame's display pass ends the captured one
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<fs::path> files = Files();
    ASSERT_EQ(files.size(), 1u) << out;
    const std::string text = ReadText(files[0]);
    const std::string zeros = "            0            0            0            0";
    const auto header = [](const Case& c) {
        return fmt::format("buffer stage 0000000000007502 slot 0 at {:#x} size {}:\n", c.address,
                           c.records);
    };
    EXPECT_NE(text.find(header(cases[0]) + "    [  0]" + zeros + zeros + "\n    [  8]" + zeros +
                        zeros + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(header(cases[1]) + "    [  0] -1.21979e-12 -1.21979e-12" + zeros +
                        "            0            0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(header(cases[2]) + "    [  0]" + zeros + zeros + "\n"), std::string::npos)
        << text;
    const std::size_t huge = text.find(header(cases[3]));
    ASSERT_NE(huge, std::string::npos) << text;
    const std::string rest = text.substr(huge);
    EXPECT_NE(rest.find("\n    [248]"), std::string::npos) << "1024 bytes by default";
    EXPECT_EQ(rest.find("\n    [256]"), std::string::npos);
}

// A stage's flat buffer served from a ring: its copy shows guest memory's
// current word at each leaf, and the leaf filter 7600:2 adds the leaf
// text with the 256 bytes behind flat dwords 2 and 3. Reported between two
// recorded passes, with the recording thread idle.
TEST_F(CapturedFrames, AFlatRingBufferShowsTheLeavesGuestMemoryHoldsNow) {
    const u64 leaf_source = Base + 0x30000;
    const u64 pointed = Base + 0x40000;
    const u32 leaf_word = 0xCAFE;
    std::memcpy(guest.Bytes(leaf_source - Base), &leaf_word, 4);
    for (u32 i = 0; i < 64; ++i) {
        const u32 word = 0x100 + i;
        std::memcpy(guest.Bytes(pointed - Base + i * 4), &word, 4);
    }
    std::vector<u8> ring(0x400, 0x11);
    std::memcpy(ring.data() + 0x100 + 8, &pointed, 8);
    Shader::Info info{};
    info.pgm_hash = 0x7600;
    const Vulkan::RingBinding binding{5, 64, 0x100, 0};
    const Vulkan::LeafCopy leaf{0x104, leaf_source};
    const Vulkan::RingTableEntry entry{&info, &binding, 1, &leaf, 1};
    With([](auto& options) {
        options.hex = true;
        options.leaves = {.on = true, .hash_low = 0x7600, .pointer_index = 2};
    });

    EXPECT_EQ(Arm(), "Frame capture: armed\n");
    testing::internal::CaptureStdout();
    DrawState();
    Ctx(0xA318, static_cast<u32>(SceneAddress >> 8));
    DrawAuto(3);
    Run();
    Vulkan::FrameCapture::CaptureRingFlat(info, 5, binding, {&entry, 1}, ring,
                                          rasterizer->Buffers());
    Vulkan::FrameCapture::Draw(0x7600, 0, 3, 1);
    Frame();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<fs::path> files = Files();
    ASSERT_EQ(files.size(), 1u) << out;
    const std::string text = ReadText(files[0]);
    EXPECT_NE(text.find("  buffer stage 0000000000007600 slot 5 at 0x0 size 64:\n"
                        "    [  0] 11111111 0000cafe " +
                        fmt::format("{:08x} {:08x}", static_cast<u32>(pointed),
                                    static_cast<u32>(pointed >> 32)) +
                        " 11111111 11111111 11111111 11111111\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(fmt::format("    leaves:\n"
                                    "      [  1] src {:#x} ring 11111111 guest 0000cafe\n"
                                    "    flat[2] pointer {:#x}, guest now, not gpu-written:\n"
                                    "      [  0] 00000100 00000101 00000102 00000103 00000104 "
                                    "00000105 00000106 00000107\n",
                                    leaf_source, pointed)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n      [ 56] 00000138 00000139 0000013a 0000013b 0000013c 0000013d "
                        "0000013e 0000013f\n"),
              std::string::npos);
}

TEST_F(CapturedFrames, PassesApartOnlyInTheirTargetsShareOneProfilerLabel) {
    ASSERT_NE(Vulkan::GpuProfiler::instance_ptr, nullptr);
    Frame(1, false);
    std::vector<std::string> passes;
    for (const auto& [label, name] : Vulkan::GpuProfiler::instance_ptr->labels) {
        if (name.rfind("pass ", 0) == 0) passes.push_back(name);
    }
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0],
              "pass 64x64 [R8G8B8A8Unorm ] depth - vs 0000000000007500 ps 0000000000007501");
}

} // namespace
} // namespace DiagnosticsTest
