// The FSR 4 front end on lavapipe: the capability gates, the load table,
// the v07 network end to end on the build's synthetic assets, and the
// frame slots the front end waits for.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "frontend_fixture.h"

namespace Fsr4FrontendTest {
namespace {

using Vulkan::Fsr4Upscaler;

constexpr const char* FetchHint = " (run tools/fetch_fsr4_assets.sh)";

// Tests compare the whole captured output with this text, so an additional line makes them fail
// too.
std::string Unavailable(const std::string& text) {
    return "Upscaler: FSR 4 unavailable: " + text + "\n";
}

// Tier and size are fixed text, so this fits only tests that keep the fixture's default output of
// 1920x1080.
std::string ModelLine(const char* preset) {
    return std::string{"Upscaler: FSR 4 v07 INT8 "} + preset +
           " model, 1080 tier, output 1920x1080\n";
}

using FrontendGates = FrontendFixture;
using FrontendEndToEnd = FrontendFixture;

TEST_F(FrontendGates, WithoutTheSwitchBothRoadsFailFatallyBeforeReadingAFile) {
    // The fixture's constructor waived the gates; this puts them back for the test.
    Vulkan::Fsr4Testing::WaiveCapabilityGates(false);
    // Files read would fail as missing, after the gates.
    TempDir dir;
    const struct {
        int method;
        const char* text;
    } cases[] = {
        {2, "the GPU lacks INT8 dot product / compute derivative support"},
        {3, "FSR 4.1.1 needs INT8 dot products and VK_VALVE_shader_mixed_float_dot_product"},
    };
    for (const auto& c : cases) {
        ZarnSettings::Get().upscaler = c.method;
        // Each method needs its own upscaler, since the failure is fatal to the one that met it.
        Fsr4Upscaler fsr4{instance, scheduler, AssetsIn(dir.path)};
        bool recorded = true;
        EXPECT_EQ(RecordCaptured(fsr4, MakeFrame(), recorded), Unavailable(c.text));
        EXPECT_FALSE(recorded);
        EXPECT_TRUE(fsr4.Fatal());
        EXPECT_STREQ(fsr4.Problem(), c.text);
        EXPECT_EQ(RecordCaptured(fsr4, MakeFrame(), recorded), "") << "a repeat prints again";
        EXPECT_FALSE(recorded);
    }
}

struct LoadRow {
    const char* name;
    // Asset names (by asset-set entry) moved into opt/, removed, or cut.
    std::vector<u32> in_opt;
    int removed = -1;
    // Size in bytes the file of cut_entry is resized to, which may also be larger than before; -1
    // leaves the files alone.
    int cut_to = -1;
    u32 cut_entry = 0;
    // Null keeps opt/ in use; a value starting with '0' turns it off and also makes the test put
    // broken copies there.
    const char* opt_env = nullptr;
    s32 quality = 1;
};

TEST_F(FrontendGates, LoadTable) {
    const LoadRow rows[] = {
        {"no opt/, a pass missing", {}, 5},
        {"the initializer one byte short", {}, -1, 89215, 14},
        {"the weights over size", {}, -1, 1028, 15},
        {"a shader not whole words", {}, -1, 4095, 2},
        {"opt/ switched off", {0, 1, 2}, -1, -1, 0, "0"},
        {"quality 7 as ultra performance", {}, -1, -1, 0, nullptr, 7},
    };
    for (const LoadRow& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        // Qualities above 4 share the files of preset 4, so the row with quality 7 needs those of
        // ultra performance.
        const u32 preset = static_cast<u32>(std::min(row.quality, 4));
        const std::vector<std::string> set = AssetNames(preset);
        std::vector<std::string> opt;
        for (const u32 entry : row.in_opt)
            opt.push_back(set[entry]);
        const std::string base = dir.path + "/";
        if (row.opt_env != nullptr) {
            // Broken copies in opt/ that loading them would report.
            CopyV07Assets(dir.path, {}, preset);
            fs::create_directories(base + "opt");
            for (const std::string& name : opt) {
                fs::copy_file(base + name, base + "opt/" + name);
                // 4095 bytes are 1023 words and 3 bytes, so loading one of these copies would end
                // in the invalid SPIR-V message instead of the model line.
                fs::resize_file(base + "opt/" + name, 4095);
            }
        } else {
            CopyV07Assets(dir.path, opt, preset);
        }
        if (row.removed >= 0) fs::remove(base + set[row.removed]);
        if (row.cut_to >= 0) fs::resize_file(base + set[row.cut_entry], row.cut_to);
        Vulkan::Fsr4Options options = AssetsIn(dir.path);
        options.optimized_first = row.opt_env == nullptr || row.opt_env[0] != '0';
        Fsr4Upscaler fsr4{instance, scheduler, options};
        bool recorded = false;
        const std::string out = RecordCaptured(fsr4, MakeFrame(row.quality), recorded);
        // The order of the branches matters: both blobs are caught by entry before the general cut
        // case, which is left for shaders. Rows that cut nothing have cut_entry 0 and fall through
        // to the model lines.
        if (row.removed >= 0) {
            EXPECT_EQ(out, Unavailable("missing " + base + set[row.removed] + FetchHint));
        } else if (row.cut_entry == 14 || row.cut_entry == 15) {
            EXPECT_EQ(out, Unavailable("model weights have an unexpected size"));
        } else if (row.cut_to >= 0) {
            EXPECT_EQ(out, Unavailable("invalid SPIR-V asset"));
        } else if (row.quality == 7) {
            EXPECT_EQ(out, ModelLine("ultraperf"));
        } else {
            EXPECT_EQ(out, ModelLine("quality")) << "nothing read from opt/";
        }
        const bool loads = row.removed < 0 && row.cut_to < 0;
        EXPECT_EQ(recorded, loads);
        EXPECT_EQ(fsr4.Fatal(), !loads);
        if (!loads) {
            // Fatal: the next frame neither loads nor prints.
            EXPECT_EQ(RecordCaptured(fsr4, MakeFrame(row.quality), recorded), "");
            EXPECT_FALSE(recorded);
        }
        // The upscaler is destroyed at the end of the row, so the work recorded with it has to be
        // finished before that.
        scheduler.Finish();
    }
}

// The synthetic post-pass copies colour to the output bilinearly: a colour
// that is linear in x and y comes out as the same function of the output
// texel's centre, clamped at the edges.
TEST_F(FrontendEndToEnd, TheSyntheticModelCopiesColourBilinearly) {
    TempDir dir;
    const std::vector<std::string> set = AssetNames(1);
    // Three passes go to opt/, one of them (entry 16) from behind the two blobs, which is the
    // count the status line below must report.
    CopyV07Assets(dir.path, {set[0], set[13], set[16]});

    std::vector<u16> texels(size_t{RenderWidth} * RenderHeight * 4);
    for (u32 y = 0; y < RenderHeight; ++y) {
        for (u32 x = 0; x < RenderWidth; ++x) {
            u16* t = &texels[(size_t{y} * RenderWidth + x) * 4];
            // Red and green hold the texel's index over the size, not its centre, so a filtered
            // value times the size is directly a position in input texels.
            t[0] = UpscalerTest::ToHalf(static_cast<float>(x) / RenderWidth);
            t[1] = UpscalerTest::ToHalf(static_cast<float>(y) / RenderHeight);
            t[2] = UpscalerTest::ToHalf(0.5f);
            t[3] = UpscalerTest::ToHalf(1.0f);
        }
    }
    color.Fill(texels.data(), texels.size() * 2);

    Fsr4Upscaler fsr4{instance, scheduler, AssetsIn(dir.path)};
    bool recorded = false;
    EXPECT_EQ(RecordCaptured(fsr4, MakeFrame(1), recorded),
              "Upscaler: FSR 4, 3 passes from " + dir.path + "/opt/\n" + ModelLine("quality"));
    ASSERT_TRUE(recorded) << fsr4.Problem();
    EXPECT_EQ(fsr4.Problem(), nullptr);
    scheduler.Finish();

    const std::vector<u8> bytes = output.Read(8);
    const auto channel = [&](u32 x, u32 y, u32 c) {
        u16 half;
        // A texel is four 16-bit halves, 8 bytes, and the buffer is made of bytes, hence the copy
        // instead of a cast.
        std::memcpy(&half, &bytes[(size_t{y} * OutputWidth + x) * 8 + c * 2], 2);
        return FromHalf(half);
    };
    // Maps an output texel's centre to an input position. For 1920 from 1280, x = 7 gives 7.5 *
    // 2/3 - 0.5 = 4.5, so 4.5 / 1280 is expected; x = 0 gives about -0.17, which is clamped to 0.
    const auto expected = [](u32 out, u32 out_size, u32 in_size) {
        const float at = (static_cast<float>(out) + 0.5f) * in_size / out_size - 0.5f;
        return std::clamp(at, 0.0f, static_cast<float>(in_size - 1)) / in_size;
    };
    double worst = 0.0;
    for (u32 y = 0; y < OutputHeight; y += 7) {
        for (u32 x = 0; x < OutputWidth; x += 5) {
            // Adding 0.0 turns the float difference into a double, since std::max needs both
            // arguments of one type.
            worst = std::max(
                worst, std::abs(channel(x, y, 0) - expected(x, OutputWidth, RenderWidth)) + 0.0);
            worst = std::max(
                worst, std::abs(channel(x, y, 1) - expected(y, OutputHeight, RenderHeight)) + 0.0);
        }
    }
    // One input texel is a step of 1/1280, about 0.0008, in red and 1/720, about 0.0014, in green,
    // so a shift of two texels in either direction already fails.
    EXPECT_LT(worst, 2e-3);
    EXPECT_NEAR(channel(960, 540, 2), 0.5f, 1e-3);
    EXPECT_NEAR(channel(960, 540, 3), 1.0f, 1e-3);
}

TEST_F(FrontendEndToEnd, OnlyAQualityOrSizeChangeRebuildsTheEngines) {
    TempDir dir;
    for (const u32 preset : {2u, 3u})
        CopyV07Assets(dir.path, {}, preset);
    Fsr4Upscaler fsr4{instance, scheduler, AssetsIn(dir.path)};
    // The model line is printed when engines are built, so an empty output for the repeated
    // quality 2 shows they were kept. Quality -4 is taken as preset 0, whose files were not
    // copied, and so fails on the first of them.
    const struct {
        s32 quality;
        std::string out;
    } frames[] = {{2, ModelLine("balanced")},
                  {2, ""},
                  {3, ModelLine("performance")},
                  {-4, Unavailable("missing " + dir.path + "/" + AssetNames(0)[0] + FetchHint)}};
    for (const auto& f : frames) {
        bool recorded = false;
        EXPECT_EQ(RecordCaptured(fsr4, MakeFrame(f.quality), recorded), f.out) << f.quality;
        EXPECT_EQ(recorded, f.quality >= 0);
        scheduler.Flush();
    }
}

using FrontendSlots = FrontendFixture;

TEST_F(FrontendSlots, AFourthFrameInTheBatchBeingRecordedFailsWithoutSubmittingIt) {
    TempDir dir;
    CopyV07Assets(dir.path);
    Fsr4Upscaler fsr4{instance, scheduler, AssetsIn(dir.path)};
    bool recorded = false;
    // Fills the three frame slots, all in the batch still being recorded.
    for (int i = 0; i < 3; ++i) {
        RecordCaptured(fsr4, MakeFrame(), recorded);
        ASSERT_TRUE(recorded) << fsr4.Problem();
    }
    const u64 tick = scheduler.CurrentTick();
    // Waiting for the frames would submit the batch under the caller, who
    // still records into its command buffer.
    EXPECT_EQ(RecordCaptured(fsr4, MakeFrame(), recorded),
              Unavailable("no free provider frame (1)"));
    EXPECT_FALSE(recorded);
    EXPECT_FALSE(fsr4.Fatal());
    // An unchanged tick shows that the failed call submitted nothing.
    EXPECT_EQ(scheduler.CurrentTick(), tick);
    EXPECT_EQ(RecordCaptured(fsr4, MakeFrame(), recorded), "") << "a repeat prints again";

    // Once the batch is submitted its frames can be waited for, so the next Record gets a slot
    // again.
    scheduler.Flush();
    EXPECT_EQ(RecordCaptured(fsr4, MakeFrame(), recorded), "");
    EXPECT_TRUE(recorded);
    EXPECT_EQ(fsr4.Problem(), nullptr);
    // With the frame just recorded these make three in the new batch, and the next one has no slot
    // once more.
    for (int i = 0; i < 2; ++i)
        RecordCaptured(fsr4, MakeFrame(), recorded);
    EXPECT_EQ(RecordCaptured(fsr4, MakeFrame(), recorded),
              Unavailable("no free provider frame (1)"))
        << "after a success the same failure prints again";
}

TEST_F(FrontendSlots, AFourthFrameWaitsForTheOldestSubmittedFrame) {
    TempDir dir;
    CopyV07Assets(dir.path);
    const vk::Device device = instance.GetDevice();
    // The gate starts at 0 and each batch waits for 1, so none of the three can run on the GPU
    // before the signal.
    const vk::SemaphoreTypeCreateInfo timeline{vk::SemaphoreType::eTimeline, 0};
    const vk::Semaphore gate = device.createSemaphore({{}, &timeline}).value;
    Fsr4Upscaler fsr4{instance, scheduler, AssetsIn(dir.path)};
    bool recorded = false;
    // Three frames in batches the GPU holds until the gate opens.
    for (int i = 0; i < 3; ++i) {
        RecordCaptured(fsr4, MakeFrame(), recorded);
        ASSERT_TRUE(recorded) << fsr4.Problem();
        Vulkan::SubmitInfo info;
        info.AddWait(gate, 1);
        scheduler.Flush(info);
    }
    // The fourth frame may only be recorded once the gate has opened.
    std::atomic<bool> opened{false};
    // The signal has to come from another thread because Record blocks this one. The flag is
    // stored before the signal, so a Record released by it cannot return and still read false.
    std::thread opener{[&] {
        std::this_thread::sleep_for(std::chrono::milliseconds{300});
        opened.store(true);
        (void)device.signalSemaphore({gate, 1});
    }};
    // The checks up to the join are EXPECTs on purpose of control flow: a failing ASSERT would
    // return with the thread still joinable, which ends the program.
    EXPECT_EQ(RecordCaptured(fsr4, MakeFrame(), recorded), "");
    EXPECT_TRUE(opened.load()) << "the fourth frame did not wait for the oldest";
    opener.join();
    EXPECT_TRUE(recorded) << fsr4.Problem();
    // The batches wait on the gate, so they have to be finished before it is destroyed.
    scheduler.Finish();
    device.destroySemaphore(gate);
}

} // namespace
} // namespace Fsr4FrontendTest
