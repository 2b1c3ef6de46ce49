#include "platform/immediate_exit.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The handler of the signal that sends a thread away. Not SIGRTMIN + 3:
// that one takes thread samples.
int leave_signal() {
    return SIGRTMIN + 4;
}

// Ends the calling thread only: no unwinding, no thread-local destructors,
// nothing that takes a lock.
void leave_now(int) {
    syscall(SYS_exit, 0);
}

bool idle_policy(pid_t tid) {
    if (sched_getscheduler(tid) == SCHED_IDLE) return true;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return errno == 0 && nice > 0;
}

bool thread_exists(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d", static_cast<int>(tid));
    struct stat info {};
    return stat(path, &info) == 0;
}

// A thread that blocks the signal would only be waited for in vain.
bool blocks_leave_signal(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(tid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[4096];
    const ssize_t size = read(fd, text, sizeof text - 1);
    close(fd);
    if (size <= 0) return false;
    text[size] = '\0';
    const char* mask = std::strstr(text, "SigBlk:");
    if (!mask) return false;
    const unsigned long long blocked = std::strtoull(mask + 7, nullptr, 16);
    return (blocked >> (leave_signal() - 1)) & 1;
}

long elapsed_ms(const timespec& since) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

// An idle-policy thread on a busy machine is given a slice every few
// seconds; past this the exit goes on without the ones still there.
constexpr long LeaveWaitMs = 30000;
constexpr int MaxStuck = 256;

} // namespace

// The last thread to leave frees the address space and the memory files,
// which takes it a few tens of milliseconds of CPU: on a busy machine an
// idle-policy thread (draw preparation's) doing it waits minutes for them.
// Where the process may, such threads go back to the normal policy. Where it
// may not (no CAP_SYS_NICE, RLIMIT_NICE 0: a thread can lower itself but
// never rise again), they end before the exit: each needs one slice for
// that, where the teardown would have needed many.
void lift_idle_threads() {
    pid_t stuck[MaxStuck];
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return;
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    const pid_t leader = getpid();
    while (const dirent* entry = readdir(tasks)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid <= 0 || !idle_policy(tid)) continue;
        bool lifted = true;
        if (sched_getscheduler(tid) == SCHED_IDLE) {
            const sched_param param{};
            lifted = sched_setscheduler(tid, SCHED_OTHER, &param) == 0;
        }
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        if (lifted && errno == 0 && nice > 0)
            lifted = setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 0) == 0;
        // The caller is on its way out anyway; the leader would only turn
        // into a zombie that holds the rest up.
        if (!lifted && tid != self && tid != leader && count < MaxStuck) stuck[count++] = tid;
    }
    closedir(tasks);
    if (count == 0) return;

    struct sigaction action {};
    action.sa_handler = leave_now;
    sigemptyset(&action.sa_mask);
    if (sigaction(leave_signal(), &action, nullptr) != 0) return;
    for (int i = 0; i < count; ++i) {
        if (blocks_leave_signal(stuck[i]) ||
            syscall(SYS_tgkill, leader, stuck[i], leave_signal()) != 0)
            stuck[i] = 0;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < count; ++i) {
        while (stuck[i] != 0 && thread_exists(stuck[i]) && elapsed_ms(start) < LeaveWaitMs) {
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
}

void ignore_broken_pipe() {
    signal(SIGPIPE, SIG_IGN);
}

void immediate_exit(int code) {
    lift_idle_threads();
    _exit(code);
}

} // namespace platform
