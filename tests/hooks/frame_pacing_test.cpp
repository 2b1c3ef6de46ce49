#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>

#include "hooks/hooks.h"
#include "image_fixture.h"

namespace {

const char eop_text[] = "GetRenderFrameParams(frameToFreeInstancesFor)->m_gfxEopTick";

struct eop_variant {
    const char* name;
    std::vector<uint8_t> compare; // cmp qword [base+disp32], 0 with base in the first argument
    bool call;                    // the failure path starts with a call, else mov rax, [rip]
};

// Assembles at 0xFE: xor eax, eax, then at 0x100 the compare, jne ok, the failure path (mov rax,
// [rip+0] or call to a ret at 0x80), lea rdi of the message, mov eax, 1; ret;
// ok: xor eax, eax; ret. The tick is the qword at +0x40 of the argument.
uint64_t assemble(test_image& img, const eop_variant& v, uint64_t message) {
    img.base[0x80] = 0xC3;
    img.put(0xFE, {0x31, 0xC0}); // xor eax, eax: the SIB variant indexes by rax
    uint64_t at = 0x100;
    img.put(at, v.compare.data(), v.compare.size());
    at += v.compare.size();
    const uint64_t jne = at;
    at += 2;
    if (v.call) {
        const int32_t d = static_cast<int32_t>(0x80 - (at + 5));
        img.base[at] = 0xE8;
        memcpy(img.base + at + 1, &d, 4);
        at += 5;
    } else {
        img.put(at, {0x48, 0x8B, 0x05, 0, 0, 0, 0});
        at += 7;
    }
    const uint64_t lea = at;
    const int32_t d = static_cast<int32_t>(message - (lea + 7));
    img.put(lea, {0x48, 0x8D, 0x3D});
    memcpy(img.base + lea + 3, &d, 4);
    at += 7;
    img.put(at, {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3});
    at += 6;
    img.base[jne] = 0x75;
    img.base[jne + 1] = static_cast<uint8_t>(at - (jne + 2));
    img.put(at, {0x31, 0xC0, 0xC3});
    return lea;
}

TEST(FramePacing, EopTickCheckWaitsForTheTick) {
    const eop_variant variants[] = {
        {"rex 48, no sib, mov", {0x48, 0x83, 0xBF, 0x40, 0, 0, 0, 0x00}, false},
        {"rex 49 (r8), no sib, call", {0x49, 0x83, 0xB8, 0x40, 0, 0, 0, 0x00}, true},
        {"rex 48, sib, call", {0x48, 0x83, 0xBC, 0x07, 0x40, 0, 0, 0, 0x00}, true},
    };
    for (const eop_variant& v : variants) {
        test_image img(0x10000);
        img.put(0x4000, eop_text, sizeof eop_text);
        assemble(img, v, 0x4000);
        // (rdi, rsi, rdx, rcx, r8): the tick record in rdi and r8, rax zero.
        auto f = reinterpret_cast<int (*)(void*, int, int, int, void*)>(img.base + 0xFE);
        alignas(8) uint64_t record[16] = {};
        ASSERT_EQ(f(record, 0, 0, 0, record), 1) << v.name << ": asserts before the patch";

        testing::internal::CaptureStdout();
        patch_eop_tick_wait(&img.segment, 1, img.size);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Frame pacing: the EOP tick check at 0x100 waits for the GPU\n")
            << v.name;
        const uint64_t path = 0x100 + v.compare.size() + 2;
        EXPECT_EQ(img.base[path], 0xF3) << v.name;
        EXPECT_EQ(static_cast<int8_t>(img.base[path + 3]), -static_cast<int>(v.compare.size() + 6))
            << v.name << ": jumps back to the compare";

        std::atomic<uint64_t>* tick = reinterpret_cast<std::atomic<uint64_t>*>(&record[8]);
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = f(record, 0, 0, 0, record); });
        usleep(30000);
        EXPECT_EQ(result.load(), -1) << v.name << ": spins while the tick is zero";
        tick->store(7);
        waiter.join();
        EXPECT_EQ(result.load(), 0) << v.name;
    }
}

TEST(FramePacing, EopMessageWithoutItsCheck) {
    test_image img(0x10000);
    testing::internal::CaptureStdout();
    patch_eop_tick_wait(&img.segment, 1, img.size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Frame pacing: EOP tick message not found\n");

    img.put(0x4000, eop_text, sizeof eop_text);
    img.put(0x200, {0x48, 0x8D, 0x3D});
    const int32_t d = 0x4000 - (0x200 + 7);
    memcpy(img.base + 0x203, &d, 4);
    // A compare too far back (55 bytes) and one whose jne lands before the lea.
    img.put(0x200 - 55, {0x48, 0x83, 0xBF, 0x40, 0, 0, 0, 0x00, 0x75, 0x7F, 0xE8, 0, 0, 0, 0});
    img.put(0x1F0, {0x48, 0x83, 0xBF, 0x40, 0, 0, 0, 0x00, 0x75, 0x01, 0xE8});
    const std::string before = img.bytes_at(0, 0x300);
    testing::internal::CaptureStdout();
    patch_eop_tick_wait(&img.segment, 1, img.size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Frame pacing: EOP tick check not found\n");
    EXPECT_EQ(img.bytes_at(0, 0x300), before);
}

// Code found outside every segment (here a segment that ends before it) is
// not rewritten.
TEST(FramePacing, EopCheckOutsideTheSegmentsIsLeftAlone) {
    test_image img(0x10000);
    img.put(0x4000, eop_text, sizeof eop_text);
    assemble(img, {"rex 48, no sib, mov", {0x48, 0x83, 0xBF, 0x40, 0, 0, 0, 0x00}, false}, 0x4000);
    const std::string before = img.bytes_at(0, 0x200);
    const boot_segment short_text{0, 0x100, SEG_EXEC | SEG_READ};
    testing::internal::CaptureStdout();
    patch_eop_tick_wait(&short_text, 1, img.size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Frame pacing: the EOP tick check at 0x100 lies outside the image's segments, left "
              "alone\nFrame pacing: EOP tick check not found\n");
    EXPECT_EQ(img.bytes_at(0, 0x200), before);
}

// The worker wait loop at 0x100: spins r8 up; while [rdi+0x59] is 0 the je
// keeps it from the spin-count test. Returns the spins counted.
void wait_loop(test_image& img, uint64_t at) {
    img.put(at, {0x45, 0x31, 0xC0,                         // xor r8d, r8d
                 0x49, 0xFF, 0xC0,                         // top: inc r8
                 0x80, 0x7F, 0x59, 0x00,                   // cmp byte [rdi+0x59], 0
                 0x74, 0xF7,                               // je top
                 0x49, 0x81, 0xF8, 0xE8, 0x03, 0x00, 0x00, // cmp r8, 1000
                 0x7C, 0xEE,                               // jl top
                 0x4C, 0x89, 0xC0, 0xC3});                 // mov rax, r8; ret
}

TEST(FramePacing, JobSpinCountAndSleep) {
    struct {
        const char* spin;
        int sleep;
        const char* line;
        long spins; // the loop's count with [rdi+0x59] set, 0 when unchanged
    } cases[] = {
        {"0x100", 0,
         "Job spin: job workers spin 256 times before they sleep (was 1000), at 0x10c\n", 256},
        {"010", 0, "Job spin: job workers spin 8 times before they sleep (was 1000), at 0x10c\n",
         8},
        {nullptr, 1,
         "Job spin: job workers spin 1000 times before they sleep (was 1000), and may sleep in "
         "gameplay too, at 0x10c\n",
         1000},
        {"10k", 0, "Job spin: bad ZARN_JOB_SPIN=10k\n", 0},
        {"-5", 0, "Job spin: bad ZARN_JOB_SPIN=-5\n", 0},
        {"", 0, "Job spin: bad ZARN_JOB_SPIN=\n", 0},
    };
    for (const auto& c : cases) {
        test_image img(0x10000);
        wait_loop(img, 0x100);
        testing::internal::CaptureStdout();
        patch_job_spin(&img.segment, 1, img.size, c.spin, c.sleep);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        auto loop = reinterpret_cast<long (*)(const uint8_t*)>(img.base + 0x100);
        uint8_t worker[0x60] = {};
        worker[0x59] = 1;
        EXPECT_EQ(loop(worker), c.spins ? c.spins : 1000) << (c.spin ? c.spin : "null");
        if (c.sleep) {
            worker[0x59] = 0; // the je is gone: the count ends the spin in gameplay too
            EXPECT_EQ(loop(worker), c.spins);
        }
    }
}

TEST(FramePacing, JobSpinLoopOutsideTheSegmentsIsLeftAlone) {
    test_image img(0x10000);
    wait_loop(img, 0x100);
    const std::string before = img.bytes_at(0, 0x200);
    const boot_segment data{0x1000, 0xF000, SEG_READ | SEG_WRITE};
    testing::internal::CaptureStdout();
    patch_job_spin(&data, 1, img.size, "5", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Job spin: worker wait loop at 0x10c lies outside the image's segments, left "
              "alone\n");
    EXPECT_EQ(img.bytes_at(0, 0x200), before);
}

TEST(FramePacing, JobSpinNeedsExactlyOneLoop) {
    test_image img(0x10000);
    testing::internal::CaptureStdout();
    patch_job_spin(&img.segment, 1, img.size, nullptr, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Job spin: worker wait loop not found\n");
    wait_loop(img, 0x100);
    wait_loop(img, 0x8000);
    const std::string before = img.bytes_at(0, 0x10000);
    testing::internal::CaptureStdout();
    patch_job_spin(&img.segment, 1, img.size, "5", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Job spin: worker wait loop found more than once, left alone\n");
    EXPECT_EQ(img.bytes_at(0, 0x10000), before);
}

} // namespace

namespace {

TEST(FramePacing, LookBackAndWritesStayBeforeTheLeaAndInsideTheImage) {
    // Far image: no-access pages on both sides catch any read past its ends.
    test_image img(0x10000, false);
    img.put(0x8000, eop_text, sizeof eop_text);
    auto lea_at = [&](uint64_t at) {
        img.put(at, {0x48, 0x8D, 0x3D});
        const int32_t d = static_cast<int32_t>(0x8000 - (at + 7));
        img.put(at + 3, &d, 4);
    };
    // A lea close to the image start: the look-back stops at offset 10.
    lea_at(0x0C);
    // A compare whose failure path (a call) would run into the lea: the four
    // bytes written would overwrite the lea's first byte.
    img.put(0x100, {0x48, 0x83, 0xBF, 0x40, 0, 0, 0, 0x00, 0x75, 0x7F, 0xE8, 0x00, 0x00});
    lea_at(0x10D);
    // And a lea at the very end of the image.
    lea_at(img.size - 7);
    const std::string before = img.bytes_at(0, img.size);
    testing::internal::CaptureStdout();
    patch_eop_tick_wait(&img.segment, 1, img.size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Frame pacing: EOP tick check not found\n");
    EXPECT_EQ(img.bytes_at(0, img.size), before);
}

} // namespace
