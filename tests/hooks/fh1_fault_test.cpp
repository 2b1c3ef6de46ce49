#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

#include "hooks/fh1_fault.h"
#include "hooks/hooks.h"
#include "hooks/title_hooks.h"
#include "image_fixture.h"
#include "runtime/fault.h"

namespace {

constexpr uint64_t loop_at = 0x6400E0;

// A binding loop of 69 bytes with the game's register contract: rbx the
// handler table, r14 the list, r12d the index, call rcx at +0x3d.
const uint8_t
    binding_loop[fbr_loop_size] = {0x4D, 0x89, 0xF3,             // mov r11, r14
                                   0x45, 0x3B, 0x66, 0x24,       // cmp r12d, [r14+0x24]
                                   0x73, 0x3B,                   // jae +0x44 (ret)
                                   0x41, 0x6B, 0xC4, 0x30,       // imul eax, r12d, 48
                                   0x49, 0x8D, 0x54, 0x06, 0x28, // lea rdx, [r14+rax+0x28]
                                   0x0F, 0xB7, 0x02,             // movzx eax, word [rdx]
                                   0xC1, 0xE0, 0x04,             // shl eax, 4
                                   0x48, 0x8B, 0x0C, 0x03,       // mov rcx, [rbx+rax]
                                   0x0F, 0xB6, 0x7A, 0x02,       // movzx edi, byte [rdx+2]
                                   0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
                                   0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
                                   0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0xD1, // call rcx
                                   0x41, 0xFF, 0xC4,                                     // inc r12d
                                   0xEB, 0xBC,                                           // jmp +0
                                   0xC3};

struct binding_image {
    test_image img{0x700000};
    int (*run)(void* table, void* list);
    std::atomic<uint32_t>* handled;

    binding_image() {
        img.put(loop_at, binding_loop, sizeof binding_loop);
        // run: push rbx, r12, r14; rbx = table; r14 = list; r12d = 0; call
        // the loop; return r12d.
        img.put(0x1000, {0x53, 0x41, 0x54, 0x41, 0x56, 0x48, 0x89, 0xFB, 0x49, 0x89, 0xF6, 0x45,
                         0x31, 0xE4, 0xE8});
        const int32_t d = static_cast<int32_t>(loop_at - (0x1000 + 19));
        memcpy(img.base + 0x100F, &d, 4);
        img.put(0x1013, {0x44, 0x89, 0xE0, 0x41, 0x5E, 0x41, 0x5C, 0x5B, 0xC3});
        // The handler: lock inc dword [rip -> 0x3000]; ret.
        img.put(0x2000, {0xF0, 0xFF, 0x05, 0xF9, 0x0F, 0x00, 0x00, 0xC3});
        run = reinterpret_cast<int (*)(void*, void*)>(img.base + 0x1000);
        handled = reinterpret_cast<std::atomic<uint32_t>*>(img.base + 0x3000);
    }
    uint64_t handler() const { return reinterpret_cast<uint64_t>(img.base + 0x2000); }
};

struct binding_list {
    uint8_t bytes[0x28 + 48 * 100] = {};
    explicit binding_list(uint32_t count, uint16_t type) {
        memcpy(bytes + 0x24, &count, 4);
        for (uint32_t i = 0; i < count; ++i)
            memcpy(bytes + 0x28 + 48 * i, &type, 2);
    }
};

TEST(BindingRetry, OffUnlessTheLoopIsTheKnownOne) {
    test_image img(0x700000);
    // Without the loop's bytes built in, asking for the retry says so.
    fbr_set_loop_bytes(nullptr);
    testing::internal::CaptureStdout();
    fbr_install(img.size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FH1 binding retry: the binding loop's bytes are not built into this version, off\n");
    fbr_set_loop_bytes(binding_loop);
    testing::internal::CaptureStdout();
    fbr_install(img.size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FH1 binding retry: the Farhollow 1.02 binding loop at 0x6400e0 is not in this "
              "executable, off\n");
}

TEST(BindingRetry, WaitsForTheHandlerOrSkipsTheEntry) {
    runtime_set_title_hooks(hooks_title_table());
    runtime_fault_install();
    binding_image b;
    fbr_set_loop_bytes(binding_loop);
    testing::internal::CaptureStdout();
    fbr_install(b.img.size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FH1 binding retry: a shader binding with no handler (0x64011d) waits for its "
              "entry, else is skipped (ZARN_FH1_BIND_RETRY)\n");

    // A non-canonical handler word: the call faults as a read of ~0; another
    // thread registers the handler 3 ms later and the entry runs again.
    static uint64_t table[256 * 2];
    table[5 * 2] = 0x8000000000000000ull;
    binding_list list(1, 5);
    testing::internal::CaptureStderr();
    std::thread late([&] {
        usleep(3000);
        __atomic_store_n(&table[5 * 2], b.handler(), __ATOMIC_RELEASE);
    });
    EXPECT_EQ(b.run(table, list.bytes), 1);
    late.join();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(b.handled->load(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        err, m,
        std::regex("FH1 binding retry #1 \\(thread \\d+\\): entry 0 of 1 has type 0x5, no handler "
                   "\\(call to 0x8000000000000000\\)\nFH1 binding retry: the list at 0x[0-9a-f]+ "
                   "at the fault:\n  \\+000:( [0-9a-f]{16}){5}\n  \\+028: 0000000000000005")))
        << err;
    ASSERT_TRUE(std::regex_search(
        err, m, std::regex("FH1 binding retry #1: after (\\d+) ms the type is 0x5: run again\n")))
        << err;
    EXPECT_GE(std::stoi(m[1]), 1);
    EXPECT_LE(std::stoi(m[1]), 8);

    // A null handler: the call itself faults as an execute at 0; nothing
    // registers it, so the entry is skipped after 16 ms.
    binding_list none(1, 7);
    testing::internal::CaptureStderr();
    EXPECT_EQ(b.run(table, none.bytes), 1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("FH1 binding retry #2: after 16 ms the type is 0x7: skipped\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(b.handled->load(), 1u);

    // 100 more: #3 to #8 print, #9 to #99 are silent, #100 prints.
    binding_list many(100, 7);
    testing::internal::CaptureStderr();
    EXPECT_EQ(b.run(table, many.bytes), 100);
    err = testing::internal::GetCapturedStderr();
    for (int n : {3, 8, 100})
        EXPECT_NE(err.find("FH1 binding retry #" + std::to_string(n) + ": after 16 ms"),
                  std::string::npos)
            << n;
    for (int n : {9, 50, 99, 101, 102})
        EXPECT_EQ(err.find("FH1 binding retry #" + std::to_string(n) + " "), std::string::npos)
            << n;

    // A fault elsewhere, or with an index past the list's count, is not the
    // loop's: the handler declines it.
    ucontext_t context{};
    context.uc_mcontext.gregs[REG_RIP] =
        static_cast<greg_t>(reinterpret_cast<uint64_t>(b.img.base + loop_at + 0x3D));
    context.uc_mcontext.gregs[REG_R14] = reinterpret_cast<greg_t>(none.bytes);
    context.uc_mcontext.gregs[REG_R12] = 1;
    EXPECT_EQ(fbr_handle(&context, 0, ~0ull), 0) << "index past the count";
    context.uc_mcontext.gregs[REG_R12] = 0;
    context.uc_mcontext.gregs[REG_R14] = 8; // unreadable list
    EXPECT_EQ(fbr_handle(&context, 0, ~0ull), 0);
    EXPECT_EQ(fbr_handle(&context, 0, 0x1000), 0) << "an ordinary read";
}

TEST(AimWatch, CountsTheWritersOfBothFields) {
    runtime_set_title_hooks(hooks_title_table());
    runtime_fault_install();
    test_image img(0x10000);
    img.put(0x500, {0x48, 0x89, 0x37, 0xC3}); // mov [rdi], rsi; ret
    auto store = reinterpret_cast<void (*)(uint64_t*, uint64_t)>(img.base + 0x500);
    alignas(8) static uint64_t zoom[2];
    runtime_aim_watch(reinterpret_cast<uint64_t>(&zoom[0]), reinterpret_cast<uint64_t>(&zoom[1]),
                      1);
    store(&zoom[0], 1);
    store(&zoom[0], 2);
    store(&zoom[1], 3);
    EXPECT_EQ(runtime_aim_watch_last(0), 0x503u);
    EXPECT_EQ(runtime_aim_watch_last(0), 0u) << "no new write since";
    testing::internal::CaptureStdout();
    runtime_aim_watch_report("t");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Mouse: FH1 zoom writers of +0x1680 t: 0x503 x2\n"
              "Mouse: FH1 zoom writers of +0x1830 t: 0x503 x1\n");

    runtime_aim_watch(0, 0, 0);
    store(&zoom[0], 4);
    testing::internal::CaptureStdout();
    runtime_aim_watch_report("u");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Mouse: FH1 zoom writers of +0x1680 u:\nMouse: FH1 zoom writers of +0x1830 u:\n");
    EXPECT_EQ(zoom[0], 4u);
}

} // namespace
