#include <asm/prctl.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "platform/gs_slot.h"
#include "runtime/fiber.h"
#include "runtime/import_names.h"
#include "runtime/kernel_error.h"
#include "runtime/mutex.h"
#include "runtime/rwlock.h"
#include "runtime/sema.h"
#include "runtime/startup.h"
#include "runtime/sync.h"
#include "runtime/thread.h"

namespace {

template <typename F>
F bound(void* (*resolve)(const char*), const char* library, const char* symbol) {
    char name[import_name_size];
    make_import_name(library, symbol, name);
    return reinterpret_cast<F>(resolve(name));
}

// Host numbers differ from the console's: the table maps by name.
TEST(ThreadErrno, MapsHostNamesToGuestNumbers) {
    const struct {
        int host, guest;
    } table[] = {{EPERM, 1},      {EBUSY, 16},        {ERANGE, 34},    {EAGAIN, 35},
                 {EDEADLK, 11},   {ENAMETOOLONG, 63}, {ENOSYS, 78},    {ENOTEMPTY, 66},
                 {ECANCELED, 85}, {ELOOP, 62},        {EOVERFLOW, 84}, {ETIMEDOUT, 60},
                 {EDOM, 5},       {ENOTSOCK, 5}};
    for (const auto& row : table)
        EXPECT_EQ(runtime_guest_errno(row.host), row.guest) << row.host;
}

// The one conversion behind every module's failures: the console code and
// the POSIX twin's -1 with the guest errno agree with the table.
TEST(ThreadErrno, HostErrorsAsConsoleCodesAndPosixFailures) {
    EXPECT_EQ(host_result(0), 0);
    for (int host : {EPERM, EAGAIN, EDEADLK, ETIMEDOUT, ENAMETOOLONG, EDOM}) {
        EXPECT_EQ(static_cast<uint32_t>(host_result(host)),
                  0x80020000u | static_cast<uint32_t>(runtime_guest_errno(host)))
            << host;
        *runtime_errno() = 0;
        EXPECT_EQ(host_posix_fail(host), -1);
        EXPECT_EQ(*runtime_errno(), runtime_guest_errno(host)) << host;
    }
    // The locks answer only what their host calls can give.
    EXPECT_EQ(static_cast<uint32_t>(sync_result(EDEADLK, false, "x")), 0x8002000Bu);
    EXPECT_EQ(static_cast<uint32_t>(sync_result(ETIMEDOUT, true, "x")), 0x8002003Cu);
    EXPECT_EXIT(sync_result(ETIMEDOUT, false, "host pthread"), testing::ExitedWithCode(21),
                "^STOP: unmapped host pthread error 110\n$");
    EXPECT_EXIT(sync_result(ENOENT, true, "rwlock"), testing::ExitedWithCode(21),
                "^STOP: unmapped rwlock error 2\n$");
}

TEST(ThreadRecord, UnattachedHostThreadGetsOneRecord) {
    std::thread([] {
        guest_thread* t = runtime_thread_current();
        EXPECT_STREQ(t->name, "host");
        EXPECT_EQ(t->host_owned, 1u);
        EXPECT_EQ(t->attr.priority, 700);
        EXPECT_EQ(t->attr.stack_size, 0x100000u);
        EXPECT_EQ(runtime_thread_current(), t);
        runtime_thread_attach_host("zarn:hle");
        EXPECT_STREQ(t->name, "zarn:hle");
        runtime_thread_attach_host(nullptr);
        EXPECT_STREQ(t->name, "host");
        // The control block's slot behind GS holds this thread's block.
        EXPECT_EQ(platform::gs_slot_get(runtime_thread_tcb_offset() / 8),
                  reinterpret_cast<uint64_t>(t->tcb));
        EXPECT_EQ(t->tcb->self, t->tcb);
        EXPECT_EQ(t->tcb->thread, t);
    }).join();
}

uint64_t report_tcb(uint64_t out) {
    *reinterpret_cast<guest_tcb**>(out) = runtime_thread_current()->tcb;
    return 5;
}

// An image aligned above 64 keeps its alignment: the control block sits at
// the image's end, so the block itself must be aligned that far.
TEST(ThreadRecord, TlsBlockHonoursLargeAlignment) {
    alignas(16) static const uint8_t image[16] = {1, 2, 3, 4, 5, 6, 7, 8};
    runtime_set_main_tls(image, 8, 100, 4096);
    guest_tcb* tcb = nullptr;
    guest_thread* t = nullptr;
    ASSERT_EQ(runtime_thread_create(&t, nullptr, reinterpret_cast<uint64_t>(report_tcb),
                                    reinterpret_cast<uint64_t>(&tcb), "aligned"),
              0);
    auto join = bound<int (*)(guest_thread*, uint64_t*)>(runtime_thread_resolve, "libkernel",
                                                         "scePthreadJoin");
    uint64_t result = 0;
    ASSERT_EQ(join(t, &result), 0);
    EXPECT_EQ(result, 5u);
    ASSERT_NE(tcb, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tcb) % 4096, 0u);
    auto* block = static_cast<uint8_t*>(t->tls_block);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(tcb) - block, 4096);
    EXPECT_EQ(memcmp(block, image, 8), 0);
    for (int i = 8; i < 4096; ++i)
        ASSERT_EQ(block[i], 0) << i;

    // Exited threads leave the snapshot; the caller's own record stays.
    uint32_t ids[64];
    char names[64][32];
    size_t n = runtime_thread_snapshot(ids, names, 64);
    for (size_t i = 0; i < n; ++i)
        EXPECT_STRNE(names[i], "aligned");
    runtime_set_main_tls(nullptr, 0, 0, 0);
}

uint64_t return_argument(uint64_t arg) {
    return arg;
}

// Another guest thread may take a handle the moment it is stored and join
// or detach it: the host thread behind it must already be recorded.
TEST(ThreadCreate, HandleIsPublishedOnlyWithItsHostThread) {
    auto join = bound<int (*)(guest_thread*, uint64_t*)>(runtime_thread_resolve, "libkernel",
                                                         "scePthreadJoin");
    auto detach =
        bound<int (*)(guest_thread*)>(runtime_thread_resolve, "libkernel", "scePthreadDetach");
    for (uint64_t round = 0; round < 100; ++round) {
        guest_thread* handle = nullptr;
        int result = -1;
        uint64_t value = 0;
        std::atomic<bool> watching{false};
        std::thread observer([&] {
            runtime_thread_current(); // attached beforehand: it reacts at once
            watching.store(true);
            guest_thread* t;
            while (!(t = __atomic_load_n(&handle, __ATOMIC_ACQUIRE))) {
            }
            result = round % 2 ? join(t, &value) : detach(t);
        });
        while (!watching.load()) {
        }
        ASSERT_EQ(runtime_thread_create(&handle, nullptr,
                                        reinterpret_cast<uint64_t>(return_argument), round,
                                        "published"),
                  0);
        observer.join();
        ASSERT_EQ(result, 0) << "round " << round;
        if (round % 2) {
            EXPECT_EQ(value, round);
        }
    }
}

uint64_t gs_base() {
    uint64_t base = 0;
    syscall(SYS_arch_prctl, ARCH_GET_GS, &base);
    return base;
}

bool has_alt_stack() {
    stack_t stack{};
    sigaltstack(nullptr, &stack);
    return !(stack.ss_flags & SS_DISABLE);
}

// A diagnostics thread started by the runtime must not read its creator's
// control block through the GS base it inherited.
TEST(DetachedThread, StartsWithoutGsBaseAndWithAnAltStack) {
    runtime_thread_current(); // this thread's GS base points at its block
    ASSERT_NE(gs_base(), 0u);
    struct seen {
        std::atomic<bool> done{false};
        uint64_t gs = 1;
        bool alt = false;
    } s;
    runtime_start_detached(
        [](void* arg) -> void* {
            auto* out = static_cast<seen*>(arg);
            out->gs = gs_base();
            out->alt = has_alt_stack();
            out->done.store(true);
            return nullptr;
        },
        &s);
    for (int i = 0; i < 5000 && !s.done.load(); ++i)
        usleep(1000);
    ASSERT_TRUE(s.done.load());
    EXPECT_EQ(s.gs, 0u);
    EXPECT_TRUE(s.alt);
}

TEST(ThreadResolve, EveryModuleAnswersItsOwnNames) {
    EXPECT_NE(bound<void*>(runtime_thread_resolve, "libkernel", "scePthreadAttrGetstacksize"),
              nullptr);
    EXPECT_NE(bound<void*>(runtime_mutex_resolve, "libkernel", "scePthreadCondattrDestroy"),
              nullptr);
    EXPECT_NE(bound<void*>(runtime_sema_resolve, "libkernel", "sceKernelCancelSema"), nullptr);
    EXPECT_NE(bound<void*>(runtime_rwlock_resolve, "libkernel", "scePthreadRwlockTimedrdlock"),
              nullptr);
    EXPECT_NE(bound<void*>(runtime_fiber_resolve, "libSceFiber", "sceFiberGetSelf"), nullptr);
    // The same symbol under another library is not the module's.
    EXPECT_EQ(bound<void*>(runtime_mutex_resolve, "libc", "pthread_mutex_lock"), nullptr);
    EXPECT_EQ(bound<void*>(runtime_thread_resolve, "libkernel", "scePthreadMutexLock"), nullptr);
    EXPECT_EQ(runtime_sema_waiters(12345), 0);
}

} // namespace
