// Starting another process: a command line split into words, no shell.
#pragma once

namespace platform {

// Starts the command with the standard descriptors inherited; 0 or an errno.
int spawn_command_line(const char* command_line);

} // namespace platform
