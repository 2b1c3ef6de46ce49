// The program's spine: options, boot file, image, binding, hooks, entry.
#pragma once

#include <cstddef>

struct boot_file;

int runtime_main(int argc, char** argv);

// Reads and validates the boot file, starting the runtime with its
// capabilities (0 when strict), publishes its import names and linked
// modules as the process-wide values, maps the image and reads it in.
void runtime_load_boot(const char* path, bool strict, boot_file* boot);

// The guest's extra arguments (the runtime's options); copies at most max pointers.
size_t runtime_guest_args(const char** out, size_t max);
bool runtime_guest_args_are_argv();
// Starts a detached host thread that runs no guest code: its GS base is
// cleared and it has an alternate signal stack before body(arg) runs. A
// thread that cannot be started is skipped.
void runtime_start_detached(void* (*body)(void*), void* arg);

// Runs before every other static initialiser: FH_ variables become ZARN_.
void fh_environment_aliases();
