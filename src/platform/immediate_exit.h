// Ending the process at once, whatever state the standard streams are in.
#pragma once

namespace platform {

// A write to a closed pipe then fails with EPIPE instead of killing the
// process, so a fatal path still ends with its own exit code.
void ignore_broken_pipe();
// Returns every idle-policy or positive-nice thread of the process to the
// normal policy at nice 0 where the process may (CAP_SYS_NICE, RLIMIT_NICE);
// where it may not, ends those threads (not the caller's) and waits a
// little for them to be gone. Only for a process about to exit.
void lift_idle_threads();
// Ends the process without exit handlers, static destructors or stdio
// flushes; idle-policy threads are lifted or ended first, so that a busy
// machine does not starve the teardown.
[[noreturn]] void immediate_exit(int code);

} // namespace platform
