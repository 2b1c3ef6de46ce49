// The stop for a guest request the runtime does not support.
#pragma once

// Writes the message (printf-style) to standard error and ends the process
// with exit code 21 through runtime_exit_now: other guest threads may still
// be running, so no exit handler runs.
[[noreturn]] void runtime_stop(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same, with the runtime's counter lines on standard output after the
// message.
[[noreturn]] void runtime_stop_reported(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
