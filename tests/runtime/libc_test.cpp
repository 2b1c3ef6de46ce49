#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "resolve_helpers.h"
#include "runtime/libc.h"

namespace {

std::string order;

void record(uint64_t tag) {
    order += static_cast<char>(tag);
}
void registers_more(uint64_t) {
    order += 'R';
    auto cxa = resolve_fn<int (*)(void (*)(uint64_t), uint64_t, uint64_t)>("libc", "__cxa_atexit");
    cxa(record, 'N', 0);
}

class LibcServices : public ::testing::Test {
  protected:
    using cxa_fn = int (*)(void (*)(uint64_t), uint64_t, uint64_t);
    void SetUp() override {
        runtime_start(1);
        runtime_finalize(0); // nothing left over from another test
        order.clear();
        cxa = resolve_fn<cxa_fn>("libc", "__cxa_atexit");
        ASSERT_NE(cxa, nullptr);
    }
    cxa_fn cxa = nullptr;
};

TEST_F(LibcServices, ExitHandlersRunNewestFirstIncludingOnesAddedWhileFinalising) {
    cxa(record, 'A', 0);
    cxa(registers_more, 0, 0);
    cxa(record, 'C', 0);
    runtime_finalize(0);
    EXPECT_EQ(order, "CRNA");
}

TEST_F(LibcServices, FinalisingOneModuleLeavesTheOthers) {
    cxa(record, 'a', 0x1000);
    cxa(record, 'b', 0x2000);
    cxa(record, 'c', 0x1000);
    auto finalize = resolve_fn<void (*)(uint64_t)>("libc", "__cxa_finalize");
    finalize(0x1000);
    EXPECT_EQ(order, "ca");
    runtime_finalize(0);
    EXPECT_EQ(order, "cab");
}

TEST_F(LibcServices, NullHandlerIsRefused) {
    auto atexit_fn = resolve_fn<int (*)(void (*)())>("libc", "atexit");
    EXPECT_EQ(atexit_fn(nullptr), -1);
    EXPECT_EQ(cxa(nullptr, 0, 0), -1);
}

using guard_fn = int (*)(uint64_t*);
using guard_void_fn = void (*)(uint64_t*);

TEST_F(LibcServices, StaticGuardsInitialiseOnceAndAgainAfterAbort) {
    auto acquire = resolve_fn<guard_fn>("libc", "__cxa_guard_acquire");
    auto release = resolve_fn<guard_void_fn>("libc", "__cxa_guard_release");
    auto abort_fn = resolve_fn<guard_void_fn>("libc", "__cxa_guard_abort");
    uint64_t guard = 0;
    ASSERT_EQ(acquire(&guard), 1);
    EXPECT_NE(guard >> 32, 0u); // owner number in the high half
    abort_fn(&guard);
    EXPECT_EQ(guard, 0u);
    ASSERT_EQ(acquire(&guard), 1);
    release(&guard);
    EXPECT_EQ(acquire(&guard), 0);
}

TEST_F(LibcServices, RacingThreadsInitialiseAStaticOnce) {
    auto acquire = resolve_fn<guard_fn>("libc", "__cxa_guard_acquire");
    auto release = resolve_fn<guard_void_fn>("libc", "__cxa_guard_release");
    uint64_t guard = 0;
    std::atomic<int> initialisers{0}, done_seen{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (acquire(&guard)) {
                ++initialisers;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                release(&guard);
            } else {
                done_seen += (guard & 1) ? 1 : 0;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(initialisers.load(), 1);
    EXPECT_EQ(done_seen.load(), 3);
}

TEST_F(LibcServices, RecursiveStaticInitialisationStops) {
    auto acquire = resolve_fn<guard_fn>("libc", "__cxa_guard_acquire");
    EXPECT_EXIT(
        {
            uint64_t guard = 0;
            acquire(&guard);
            acquire(&guard);
        },
        ::testing::ExitedWithCode(21),
        "STOP: recursive/concurrent static initialization is not supported yet");
}

TEST_F(LibcServices, StackProtectorFailureEndsWith22) {
    auto fail_fn = resolve_fn<void (*)()>("libkernel", "__stack_chk_fail");
    EXPECT_EXIT(fail_fn(), ::testing::ExitedWithCode(22),
                "STOP: guest stack protector detected corruption");
}

TEST_F(LibcServices, StackGuardIsRandomWithLowByteClear) {
    auto* guard = static_cast<uint64_t*>(resolve_named("libkernel", "__stack_chk_guard", true));
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(*guard & 0xFF, 0u);
    EXPECT_NE(*guard, 0u);
}

struct tls_index {
    uint64_t module;
    uint64_t offset;
};

TEST_F(LibcServices, ModuleTlsBlocksArePerThreadCopiesOfTheImage) {
    static const char image[8] = {'t', 'l', 's', 0};
    runtime_set_module_tls(3, image, 4, 64);
    auto get = resolve_fn<char* (*)(const tls_index*)>("libkernel", "__tls_get_addr");
    tls_index at{3, 1};
    char* here = get(&at);
    EXPECT_EQ(here[0], 'l');
    EXPECT_EQ(here[40], 0);
    here[0] = 'X';
    char* other = nullptr;
    std::thread([&] { other = get(&at); }).join();
    EXPECT_NE(other, here);
    EXPECT_EQ(other[0], 'l');
    EXPECT_EQ(get(&at), here);
}

TEST_F(LibcServices, ModuleTlsOutsideItsBlockStops) {
    static const char image[4] = {};
    runtime_set_module_tls(4, image, 4, 16);
    auto get = resolve_fn<void* (*)(const tls_index*)>("libkernel", "__tls_get_addr");
    const tls_index cases[] = {{4, 16}, {1, 0}, {8, 0}, {5, 0}};
    for (const tls_index& c : cases)
        EXPECT_EXIT(get(&c), ::testing::ExitedWithCode(21), "STOP: unsupported TLS module/offset");
    EXPECT_EXIT(get(nullptr), ::testing::ExitedWithCode(21), "STOP: unsupported TLS module/offset");
    EXPECT_EXIT(runtime_set_module_tls(1, image, 0, 0), ::testing::ExitedWithCode(21),
                "STOP: unsupported TLS module id");
}

} // namespace
