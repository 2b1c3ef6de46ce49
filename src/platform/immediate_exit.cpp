#include "platform/immediate_exit.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

// The last thread to leave frees the address space and the memory files,
// which takes it a few tens of milliseconds of CPU: on a busy machine an
// idle-policy thread (draw preparation's) doing it waits minutes for them.
void lift_idle_threads() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return;
    while (const dirent* entry = readdir(tasks)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid <= 0) continue;
        if (sched_getscheduler(tid) == SCHED_IDLE) {
            const sched_param param{};
            sched_setscheduler(tid, SCHED_OTHER, &param);
        }
        if (getpriority(PRIO_PROCESS, static_cast<id_t>(tid)) > 0)
            setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 0);
    }
    closedir(tasks);
}

void ignore_broken_pipe() {
    signal(SIGPIPE, SIG_IGN);
}

void immediate_exit(int code) {
    lift_idle_threads();
    _exit(code);
}

} // namespace platform
