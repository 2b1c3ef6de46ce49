#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

#include "hooks/hook_output.h"
#include "hooks/hooks.h"
#include "hooks/thread_places.h"
#include "image_fixture.h"
#include "runtime/services.h"

namespace {

TEST(RipSampler, FilterTokens) {
    const std::string long_token(64, 'x');
    const std::string with_long = long_token + ",Main", long_name = long_token + "y";
    struct {
        const char* filter;
        const char* name;
        bool selected;
    } cases[] = {
        {"JobWorker", "JobWorker3", true},
        {"JobWorker", "Render", false},
        {"Render,Job", "JobWorker0", true},
        {"Render,Job", "RenderThread", true},
        {"Audio+Job", "JobWorker0", true},
        {"Audio+Job", "Main", false},
        {"*", "anything", true},
        {"*,Job", "Main", false},
        {",,Job", "JobWorker0", true},
        {with_long.c_str(), long_name.c_str(), false},
        {with_long.c_str(), "Main", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rip_filter_matches(c.filter, c.name), c.selected) << c.filter << " / " << c.name;
}

TEST(RipSampler, ReturnAddressesFollowACall) {
    test_image img(0x10000);
    struct {
        std::initializer_list<uint8_t> code;
        int after_call;
    } cases[] = {
        {{0xE8, 1, 2, 3, 4}, 1},       // call rel32
        {{0xFF, 0x15, 1, 2, 3, 4}, 1}, // call [rip+disp32]
        {{0xFF, 0x93, 1, 2, 3, 4}, 1}, // call [rbx+disp32]
        {{0xFF, 0x50, 0x08}, 1},       // call [rax+8]
        {{0x41, 0xFF, 0xD3}, 1},       // call r11
        {{0xFF, 0xE0}, 0},             // jmp rax
        {{0x90, 0x90, 0x90}, 0},
    };
    uint64_t at = 0x100;
    for (const auto& c : cases) {
        img.put(at, c.code);
        const uint64_t next = reinterpret_cast<uint64_t>(img.base) + at + c.code.size();
        EXPECT_EQ(rip_after_call(next), c.after_call) << std::hex << at;
        at += 0x40;
    }
    EXPECT_EQ(rip_after_call(4), 0) << "unreadable";
}

// inner: push rbp; mov rbp, rsp; jmp . ; outer calls inner.
void spinning_code(test_image& img) {
    img.put(0x200, {0x55, 0x48, 0x89, 0xE5, 0xEB, 0xFE});
    img.put(0x100, {0x55, 0x48, 0x89, 0xE5, 0xE8});
    const int32_t d = 0x200 - (0x100 + 9);
    img.put(0x105, &d, 4);
    img.put(0x109, {0x5D, 0xC3});
}

TEST(RipSampler, SpinningWorkerIsBinnedByPlaceCallerAndChain) {
    EXPECT_EXIT(
        {
            test_image img(0x10000);
            spinning_code(img);
            rip_image_size = img.size;
            std::thread([&] {
                runtime_thread_attach_host("JobWorker0");
                reinterpret_cast<void (*)()>(img.base + 0x100)();
            }).detach();
            std::thread([] {
                runtime_thread_attach_host("Render");
                for (;;)
                    pause();
            }).detach();
            usleep(50000);
            testing::internal::CaptureStdout();
            std::thread(rip_sampler, nullptr).detach();
            usleep(10600000);
            const std::string out = testing::internal::GetCapturedStdout();
            const std::regex expected(
                "RIP samples \\(10 s\\) JobWorker0: (\\d+) samples\n"
                "  at     100\\.0%  eboot\\+0x204\n"
                "  caller 100\\.0%  eboot\\+0x109\n"
                "  chain  100\\.0%  ~eboot\\+0x100 <- ~0x0 <- ~0x0 \\(16-byte units\\)\n");
            std::smatch m;
            // Samples come about every 5 ms; a loaded machine delivers fewer
            // signals, so the count only shows that sampling went on.
            const bool ok = std::regex_match(out, m, expected) && std::stoi(m[1]) > 200;
            if (!ok) fprintf(stderr, "%s", out.c_str());
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

std::atomic<uint64_t> flips{0}, submitted{0};

void test_counters(uint64_t* s, uint64_t* f) {
    *s = submitted.load();
    *f = flips.load();
}

TEST(HangWatch, SilentBeforeTheFirstFlipThenOneReportPerStall) {
    EXPECT_EXIT(
        {
            hook_frame_counters = test_counters;
            std::thread([] {
                runtime_thread_attach_host("GameMain");
                for (;;)
                    pause();
            }).detach();
            std::thread([] {
                sigset_t all;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, nullptr);
                runtime_thread_attach_host("Blocked");
                for (;;)
                    pause();
            }).detach();
            usleep(20000);
            testing::internal::CaptureStdout();
            std::thread(hang_watch, reinterpret_cast<void*>(uintptr_t{2})).detach();
            usleep(3300000); // no flip yet: silent
            const std::string before = testing::internal::GetCapturedStdout();
            testing::internal::CaptureStdout();
            flips = 1;
            submitted = 10;
            usleep(1500000);
            submitted = 13;
            usleep(3500000); // one report, not two
            // Frames keep coming from here on, so a loaded machine's late
            // wake-ups cannot turn the quiet tail into a second stall.
            for (int i = 0; i < 25; ++i) {
                ++flips;
                usleep(100000);
            }
            const std::string out = testing::internal::GetCapturedStdout();
            const std::regex expected(
                "Hang watch: no frame on screen for 2 s \\(game frames submitted meanwhile: 3, "
                "total 13\\); threads:\n"
                "(?:  GameMain                 at [^;\n]+; calls:[^\n]*\n"
                "  Blocked                  \\(cannot suspend\\)\n|"
                "  Blocked                  \\(cannot suspend\\)\n"
                "  GameMain                 at [^;\n]+; calls:[^\n]*\n)"
                "Hang watch: end of thread list\n"
                "Hang watch: frames again after [3-6] s\n");
            const bool ok = before.empty() && std::regex_match(out, expected);
            if (!ok) fprintf(stderr, "before:\n%s\nafter:\n%s", before.c_str(), out.c_str());
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
