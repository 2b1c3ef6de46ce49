// Ending the process at once, whatever state the standard streams are in.
#pragma once

namespace platform {

// A write to a closed pipe then fails with EPIPE instead of killing the
// process, so a fatal path still ends with its own exit code.
void ignore_broken_pipe();
// Ends the process without exit handlers, static destructors or stdio
// flushes.
[[noreturn]] void immediate_exit(int code);

} // namespace platform
