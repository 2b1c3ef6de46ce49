// Thread names: the kernel takes 15 characters, logs and reports keep all.
#pragma once

namespace platform {

void set_current_thread_name(const char* name);
// The full name given to this thread, or an empty text.
const char* current_thread_name();
unsigned long current_thread_id();

} // namespace platform
