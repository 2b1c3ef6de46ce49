// Starting another process: a command line split into words, no shell.
#pragma once

namespace platform {

// Starts the command with the standard descriptors inherited; 0 or an errno.
int spawn_command_line(const char* command_line);

// The loaded module (the executable or a shared library) that holds the
// address: its base and file name. False when none does.
bool module_of(const void* address, const void** base, const char** file_name);

} // namespace platform
