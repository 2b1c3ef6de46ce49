/*
 * Runs the platform helpers against the real kernel: fixed-address commits and guarded reads,
 * per-thread words reached through GS, thread names, process start, and the lifting of idle or
 * niced threads. Results are checked by a second route where there is one, such as a raw gs load,
 * pthread_getname_np or sched_getscheduler. Names and scheduling policies are changed in
 * short-lived threads, and credentials in a forked child, so the test runner keeps its own.
 * Threads inspected from outside publish their kernel id only once their state is set.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/gs_slot.h"
#include "platform/immediate_exit.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/thread_name.h"

namespace {

// Loads the word straight through the segment register, bypassing gs_slot_get: index 3 reads
// gs:24. The asm is volatile so that two reads of one slot stay two loads and the later one sees
// the current value.
uint64_t read_gs_word(unsigned index) {
    uint64_t value;
    __asm__ volatile("movq %%gs:(%1), %0" : "=r"(value) : "r"(uint64_t(index) * 8));
    return value;
}

TEST(PlatformMemory, FixedCommitsNeverReplaceAMapping) {
    const size_t page = platform::allocation_page_size();
    void* anywhere =
        platform::commit_anywhere(4 * page, platform::prot_read | platform::prot_write);
    ASSERT_NE(anywhere, nullptr);
    auto at = reinterpret_cast<uintptr_t>(anywhere);
    static_cast<char*>(anywhere)[0] = 7;
    // Both addresses lie inside the four live pages, so the calls must fail and leave the 7 in
    // place.
    EXPECT_FALSE(platform::commit_at(at + page, page, platform::prot_read));
    EXPECT_FALSE(platform::reserve_fixed(at, page));
    EXPECT_EQ(static_cast<char*>(anywhere)[0], 7);
    munmap(anywhere, 4 * page);
    // The same address works once it is unmapped, which shows that the refusals above came from
    // the live mapping.
    EXPECT_TRUE(platform::commit_at(at, page, platform::prot_read | platform::prot_write));
    munmap(anywhere, page);
}

TEST(PlatformMemory, SafeReadReportsUnmappedMemory) {
    const size_t page = platform::allocation_page_size();
    auto* p = static_cast<char*>(
        platform::commit_anywhere(2 * page, platform::prot_read | platform::prot_write));
    ASSERT_NE(p, nullptr);
    strcpy(p, "readable");
    // Makes the second page unreadable, so a read that runs off the first page hits a known
    // boundary.
    ASSERT_TRUE(platform::protect(p + page, page, platform::prot_none));
    char out[16] = {};
    // Nine bytes: the eight letters and the terminator that EXPECT_STREQ needs.
    EXPECT_TRUE(platform::safe_read(p, out, 9));
    EXPECT_STREQ(out, "readable");
    EXPECT_FALSE(platform::safe_read(p + page, out, 8));
    EXPECT_FALSE(platform::safe_read(p + page - 4, out, 8)); // straddles into the guard
    EXPECT_FALSE(platform::safe_read(nullptr, out, 8));
    munmap(p, 2 * page);
}

TEST(PlatformGsSlot, EachThreadReadsItsOwnSlotThroughGs) {
    unsigned slot = platform::gs_slot_alloc();
    ASSERT_LT(slot, platform::gs_slot_count);
    platform::gs_slot_set(slot, 0x1111);
    EXPECT_EQ(read_gs_word(slot), 0x1111u);
    uint64_t seen_by_other = 0;
    std::thread([&] {
        platform::gs_slot_set(slot, 0x2222);
        seen_by_other = read_gs_word(slot);
        platform::gs_clear_thread();
    }).join();
    EXPECT_EQ(seen_by_other, 0x2222u);
    // Same index, different thread: the worker's 0x2222 must not have replaced this thread's
    // value.
    EXPECT_EQ(read_gs_word(slot), 0x1111u);
    EXPECT_EQ(platform::gs_slot_get(slot), 0x1111u);
}

TEST(PlatformThreadName, KernelGetsFifteenCharactersReportsGetAll) {
    std::thread([] {
        // The name has 20 characters. Linux keeps 15 and a terminator, so the kernel's copy ends
        // at "Char" while current_thread_name returns the whole.
        platform::set_current_thread_name("zarn:TwentyCharsName");
        EXPECT_STREQ(platform::current_thread_name(), "zarn:TwentyCharsName");
        char kernel[32] = {};
        pthread_getname_np(pthread_self(), kernel, sizeof kernel);
        EXPECT_STREQ(kernel, "zarn:TwentyChar");
        EXPECT_EQ(platform::current_thread_id(), static_cast<unsigned long>(gettid()));
    }).join();
}

TEST(PlatformProcess, CommandLineIsSplitIntoWordsWithoutAShell) {
    auto dir = std::filesystem::temp_directory_path() / ("zarn-spawn-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string target = (dir / "a b;c").string();
    std::string command = "touch \"" + target + "\" " + (dir / "second").string();
    ASSERT_EQ(platform::spawn_command_line(command.c_str()), 0);
    // The command runs on its own, so this polls for up to 200 * 10 ms. It waits for the second
    // file because touch creates its operands in order: once that exists, the first does too.
    for (int i = 0; i < 200 && !std::filesystem::exists(dir / "second"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(target)); // the ';' and the space stayed in one word
    EXPECT_TRUE(std::filesystem::exists(dir / "second"));
    EXPECT_NE(platform::spawn_command_line("/nonexistent/program arg"), 0);
    EXPECT_EQ(platform::spawn_command_line("   "), EINVAL);
    std::filesystem::remove_all(dir);
}

// The last thread out tears the process down: an idle-policy one must not be
// left to do it on a busy machine.
TEST(ImmediateExit, IdleAndNicedThreadsGoBackToTheNormalPolicy) {
    if (geteuid() != 0) GTEST_SKIP() << "raising a thread's priority needs CAP_SYS_NICE";
    std::atomic<pid_t> idle_tid{0}, niced_tid{0};
    std::atomic<bool> done{false};
    std::thread idle{[&] {
        // SCHED_IDLE accepts only static priority 0, which the zeroed struct gives.
        const sched_param param{};
        EXPECT_EQ(pthread_setschedparam(pthread_self(), SCHED_IDLE, &param), 0);
        // Stored after the policy change, so a nonzero id tells the main thread that the change is
        // done.
        idle_tid.store(gettid());
        while (!done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }};
    std::thread niced{[&] {
        // On Linux a thread id here renices that thread alone, not the whole process.
        EXPECT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19), 0);
        niced_tid.store(gettid());
        while (!done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }};
    while (idle_tid.load() == 0 || niced_tid.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    platform::lift_idle_threads();
    EXPECT_EQ(sched_getscheduler(idle_tid.load()), SCHED_OTHER);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(niced_tid.load())), 0);
    // The threads must live until both policies are read; only then may they finish.
    done.store(true);
    idle.join();
    niced.join();
}

// Without the right to raise a thread again (a normal user: no
// CAP_SYS_NICE, RLIMIT_NICE 0) the idle-policy threads end before the exit
// instead, whether they wait or spin.
TEST(ImmediateExit, IdleThreadsOfAnUnprivilegedProcessEndFirst) {
    // A child takes the privilege drop and the loss of its threads, neither of which the test
    // process could undo.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0) {
            // Groups go first: after setresuid the process no longer has the right to change them.
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(10);
            // Changed credentials make /proc/self root's; this test reads it.
            prctl(PR_SET_DUMPABLE, 1);
        }
        std::atomic<pid_t> idle_tid{0}, niced_tid{0};
        std::thread idle{[&] {
            const sched_param param{};
            if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0) _exit(11);
            idle_tid.store(gettid());
            for (;;)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }};
        std::thread niced{[&] {
            if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19) != 0) _exit(12);
            niced_tid.store(gettid());
            // Spins without a system call, the case of a thread that is not waiting in the kernel.
            for (;;) {
            }
        }};
        while (idle_tid.load() == 0 || niced_tid.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        platform::lift_idle_threads();
        const auto still_idle = [](pid_t tid) {
            const std::string task = "/proc/self/task/" + std::to_string(tid);
            // An ended thread has no task directory and counts as dealt with.
            if (!std::filesystem::exists(task)) return false;
            return sched_getscheduler(tid) == SCHED_IDLE ||
                   getpriority(PRIO_PROCESS, static_cast<id_t>(tid)) > 0;
        };
        const int code =
            (still_idle(idle_tid.load()) ? 1 : 0) | (still_idle(niced_tid.load()) ? 2 : 0);
        // Leaves without running destructors; destroying the still joinable std::thread objects
        // would call std::terminate. Code 3 means that both threads were left.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the idle thread, 2: the niced one is left; 10-12: set-up";
}

} // namespace
