// The upscaler's frame and present dumps: which calls dump and how they are
// numbered, and the raw files the recorded copies leave behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device_image.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/upscale/upscaler_dumps.h"

namespace {

namespace fs = std::filesystem;
using namespace UpscalerTest;
using Vulkan::UpscalerDumpImage;

// Checks when frame and present dumps start, how they are numbered, how their counts are read from
// the environment, and what the copied images look like on disk. The schedule tests touch a
// trigger file in a directory of their own and read the numbers that Next() hands out, where -1
// means no dump. The file tests record copies on a scheduler, finish it, then poll for the raw
// files, because these are written on another thread after the submit. Each temporary directory is
// named from the process id and a running serial, so parallel runs do not meet, and is removed
// with its object.
struct TempDir {
    TempDir() {
        path = fs::temp_directory_path() /
               ("upscaler_dumps_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string File(const std::string& name) const { return (path / name).string(); }
    // The unnamed stream is closed at the end of the statement, so an empty file is on disk before
    // the next call to Next().
    void Touch(const std::string& name) const { std::ofstream{File(name)}; }
    fs::path path;
    static inline int serial = 0;
};

// The writer runs on the scheduler's priority thread once the GPU is done.
std::vector<u8> WaitForFile(const std::string& path, u64 size) {
    // Up to 500 rounds of 10 ms, about five seconds. The size is checked as well as the name,
    // since a file can exist before its last byte is written. On a timeout the caller gets
    // whatever is there, or an empty vector, and its comparison fails instead of the test hanging.
    for (int i = 0; i < 500; ++i) {
        // The error_code overloads do not throw, so a file that is not there yet just means
        // another round.
        std::error_code error;
        if (fs::exists(path, error) && fs::file_size(path, error) == size) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream file{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{file}, {}};
}

// The trigger is looked for at each 30th call only. It is touched after call 30, calls 31 to 59
// still give -1 although the file exists, and call 60 finds it and already returns frame 0.
TEST(UpscalerDumpsTest, AFrameDumpRunStartsAtThe30thCallAfterItsTrigger) {
    const TempDir dir;
    EXPECT_EQ(Vulkan::FrameDumpSchedule("", 8).Next(), -1);
    // A run of one covers the case where the call that starts the run also ends it: call 60 gives
    // 0 and call 61 gives -1.
    for (const s32 frames : {3, 1}) {
        SCOPED_TRACE(frames);
        Vulkan::FrameDumpSchedule schedule{dir.File("trigger"), frames};
        // No trigger file at the 30th call: nothing, and the next look is
        // 30 calls later.
        for (int call = 1; call <= 30; ++call)
            EXPECT_EQ(schedule.Next(), -1);
        dir.Touch("trigger");
        for (int call = 31; call < 60; ++call)
            EXPECT_EQ(schedule.Next(), -1);
        std::vector<s32> run;
        for (s32 i = 0; i < frames; ++i)
            run.push_back(schedule.Next());
        // The run takes the trigger file away, so one touch gives one run.
        EXPECT_FALSE(fs::exists(dir.File("trigger")));
        std::vector<s32> expected(static_cast<std::size_t>(frames));
        for (s32 i = 0; i < frames; ++i)
            expected[static_cast<std::size_t>(i)] = i;
        EXPECT_EQ(run, expected);
        EXPECT_EQ(schedule.Next(), -1);
    }
}

TEST(UpscalerDumpsTest, PresentDumpNumbersGoOnAcrossTriggers) {
    const TempDir dir;
    // There is no 30-call wait here: the first flip after a touch starts the run.
    Vulkan::PresentDumpSchedule schedule{dir.File("present"), 3};
    EXPECT_EQ(schedule.Next(), -1);
    std::vector<s32> numbers;
    for (int trigger = 0; trigger < 2; ++trigger) {
        dir.Touch("present");
        // Four flips for a run of three, so the last one shows that the run has ended. The second
        // touch goes on at 3 instead of 0, and as the number is part of the file name, the second
        // run does not overwrite the first one's files.
        for (int flip = 0; flip < 4; ++flip)
            numbers.push_back(schedule.Next());
    }
    EXPECT_EQ(numbers, (std::vector<s32>{0, 1, 2, -1, 3, 4, 5, -1}));
    EXPECT_EQ(Vulkan::PresentDumpSchedule("", 3).Next(), -1);
}

// A malformed count ("abc", "3x") is named on one line and keeps the default.
TEST(UpscalerDumpsTest, CountsBelowTwoAreOneAndUnsetOrMalformedCountsKeepTheirDefaults) {
    const struct {
        const char* value;
        s32 frames;
        s32 present;
    } cases[] = {{nullptr, 8, 1}, {"1", 1, 1},  {"0", 1, 1}, {"-4", 1, 1},
                 {"abc", 8, 1},   {"3x", 8, 1}, {"3", 3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        // One string is given to both variables, so a row checks both counts. The null row has to
        // go through unsetenv, as setenv needs a string, and this also clears what an earlier row
        // left behind.
        if (c.value) {
            setenv("ZARN_DUMP_FRAMES", c.value, 1);
            setenv("ZARN_PRESENT_DUMP_COUNT", c.value, 1);
        } else {
            unsetenv("ZARN_DUMP_FRAMES");
            unsetenv("ZARN_PRESENT_DUMP_COUNT");
        }
        const Vulkan::UpscalerDumpOptions options = Vulkan::ReadUpscalerDumpOptions();
        EXPECT_EQ(options.frames, c.frames);
        EXPECT_EQ(options.present_count, c.present);
    }
    // The environment belongs to the whole process, so the last row's value would otherwise reach
    // later tests that read the options.
    unsetenv("ZARN_DUMP_FRAMES");
    unsetenv("ZARN_PRESENT_DUMP_COUNT");
}

TEST(UpscalerDumpsTest, TexelBytesComeFromTheFormatAndTheAspect) {
    // A depth-stencil image is copied one aspect at a time, so the same format gives 4 bytes for
    // depth and 1 for stencil. BC1 packs 4x4 texels into 8 bytes, half a byte a texel, and the
    // answer for it is 0.
    const struct {
        vk::Format format;
        vk::ImageAspectFlags aspect;
        u32 bytes;
    } cases[] = {
        {vk::Format::eR8G8B8A8Unorm, vk::ImageAspectFlagBits::eColor, 4},
        {vk::Format::eB8G8R8A8Srgb, vk::ImageAspectFlagBits::eColor, 4},
        {vk::Format::eR16G16B16A16Sfloat, vk::ImageAspectFlagBits::eColor, 8},
        {vk::Format::eR32G32B32A32Sfloat, vk::ImageAspectFlagBits::eColor, 16},
        {vk::Format::eR16G16Sfloat, vk::ImageAspectFlagBits::eColor, 4},
        {vk::Format::eD32SfloatS8Uint, vk::ImageAspectFlagBits::eDepth, 4},
        {vk::Format::eD32SfloatS8Uint, vk::ImageAspectFlagBits::eStencil, 1},
        {vk::Format::eD16Unorm, vk::ImageAspectFlagBits::eDepth, 2},
        {vk::Format::eBc1RgbaUnormBlock, vk::ImageAspectFlagBits::eColor, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vk::to_string(c.format));
        EXPECT_EQ(Vulkan::DumpTexelBytes(c.format, c.aspect), c.bytes);
    }
    // The name ends up in the file name and tells byte order and width. Unorm and sRGB variants
    // hold their bytes in the same order and so share a name.
    EXPECT_STREQ(Vulkan::PresentFormatName(vk::Format::eB8G8R8A8Unorm), "bgra");
    EXPECT_STREQ(Vulkan::PresentFormatName(vk::Format::eB8G8R8A8Srgb), "bgra");
    EXPECT_STREQ(Vulkan::PresentFormatName(vk::Format::eR8G8B8A8Unorm), "rgba");
    EXPECT_STREQ(Vulkan::PresentFormatName(vk::Format::eR16G16B16A16Sfloat), "rgba16f");
}

struct DumpFilesTest : ::testing::Test {
    // Records the dump on the scheduler's command buffer and submits it.
    std::string Dump(const std::string& directory, s32 frame,
                     std::initializer_list<UpscalerDumpImage> images) {
        testing::internal::CaptureStdout();
        // Vulkan does not allow image copies inside a rendering scope, so any open one is closed
        // before the dump is recorded.
        scheduler.EndRendering();
        Vulkan::RecordDumpImages(instance, scheduler, scheduler.CommandBuffer(), directory, frame,
                                 {images.begin(), images.size()});
        // The submit has completed before the output is taken, but the files may still be on their
        // way, so callers go through WaitForFile.
        scheduler.Finish();
        return testing::internal::GetCapturedStdout();
    }

    // Must stay above the scheduler: members are initialised in the order they are declared, and
    // the scheduler is built from this reference.
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, false, VkTest::Road()};
};

TEST_F(DumpFilesTest, EachImageGetsItsRawFileSizedByItsFormat) {
    const TempDir dir;
    const vk::ImageUsageFlags sampled = vk::ImageUsageFlagBits::eSampled;
    DeviceImage color{instance, vk::Format::eR8G8B8A8Unorm, 16, 8, sampled};
    // The HDR input: 8 bytes a texel, though the table names it "rgba".
    DeviceImage hdr{instance, vk::Format::eR16G16B16A16Sfloat, 12, 6, sampled};
    DeviceImage depth{instance,
                      vk::Format::eD32Sfloat,
                      16,
                      8,
                      vk::ImageUsageFlagBits::eDepthStencilAttachment,
                      vk::ImageAspectFlagBits::eDepth};
    std::vector<u8> color_bytes(16 * 8 * 4), hdr_bytes(12 * 6 * 8), depth_bytes(16 * 8 * 4);
    // Seven is odd, so the byte values do not repeat within 256 bytes, which is four rows of 16
    // texels. A copy shifted by a byte, a texel or a row would not compare equal.
    for (std::size_t i = 0; i < color_bytes.size(); ++i)
        color_bytes[i] = static_cast<u8>(i * 7);
    for (std::size_t i = 0; i < hdr_bytes.size(); i += 2) {
        const u16 half = ToHalf(static_cast<float>(i % 97) / 16.0f);
        std::memcpy(&hdr_bytes[i], &half, 2);
    }
    // Values run from 0 to 508/512 in steps of 1/128, which keeps them inside the 0 to 1 range of
    // depth.
    for (std::size_t i = 0; i < depth_bytes.size(); i += 4) {
        const float value = static_cast<float>(i) / static_cast<float>(depth_bytes.size());
        std::memcpy(&depth_bytes[i], &value, 4);
    }
    color.Fill(color_bytes.data(), color_bytes.size());
    hdr.Fill(hdr_bytes.data(), hdr_bytes.size());
    depth.Fill(depth_bytes.data(), depth_bytes.size());

    // The HDR row carries the same 4 in its fourth field as the others, yet its file must be 12 *
    // 6 * 8 = 576 bytes and not 288: the format decides the size.
    const std::string out = Dump(
        dir.path.string(), 7,
        {{color.image, 16, 8, 4, "present", "rgba", vk::ImageAspectFlagBits::eColor, color.format},
         {hdr.image, 12, 6, 4, "input", "rgba", vk::ImageAspectFlagBits::eColor, hdr.format},
         {depth.image, 16, 8, 4, "depth", "f32", vk::ImageAspectFlagBits::eDepth, depth.format}});
    // The whole output is compared, so a line about a skipped image would fail here. The frame
    // number is plain in the log and padded to three digits in the file names.
    EXPECT_EQ(out, "Dump: frame 7 -> " + dir.path.string() + "\n");
    EXPECT_EQ(WaitForFile(dir.File("f007_present_16x8_rgba.raw"), color_bytes.size()), color_bytes);
    EXPECT_EQ(WaitForFile(dir.File("f007_input_12x6_rgba.raw"), hdr_bytes.size()), hdr_bytes);
    EXPECT_EQ(WaitForFile(dir.File("f007_depth_16x8_f32.raw"), depth_bytes.size()), depth_bytes);
}

TEST_F(DumpFilesTest, APathTooLongIsSkippedNotCut) {
    const TempDir dir;
    DeviceImage color{instance, vk::Format::eR8G8B8A8Unorm, 4, 4, vk::ImageUsageFlagBits::eSampled};
    color.Fill();
    // A directory that exists, under which the file's path is 520
    // characters: cut at the limit it would name another file there.
    std::string deep = dir.path.string();
    // The file name with its slash has 26 characters, which leaves 494 for the directory.
    const std::size_t target = 520 - std::string{"/f000_present_4x4_rgba.raw"}.size();
    // Each component stays at 200 characters or less because common file systems limit a name to
    // 255. From a 30-character directory the length goes 30, 231, 432, and a last component of 61
    // brings it to 494.
    while (deep.size() < target) {
        deep += "/" + std::string(std::min<std::size_t>(200, target - deep.size() - 1), 'd');
    }
    fs::create_directories(deep);
    const std::string out = Dump(
        deep, 0,
        {{color.image, 4, 4, 4, "present", "rgba", vk::ImageAspectFlagBits::eColor, color.format}});
    EXPECT_NE(out.find("Dump: present skipped: its path under "), std::string::npos) << out;
    // The frame's line is printed even though its only image was skipped.
    EXPECT_NE(out.find("Dump: frame 0 -> " + deep + "\n"), std::string::npos) << out;
    // There is no file to poll for, so the test waits a fixed time. Without it the directory could
    // be found empty just because the writer had not run yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(fs::is_empty(deep));
}

} // namespace
