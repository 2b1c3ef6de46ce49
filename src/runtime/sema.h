// The console kernel's counting semaphores, named by 32-bit ids.
#pragma once

#include <cstdint>

// Waiter entries of a semaphore; 0 for an id that is not on the registry.
int runtime_sema_waiters(uint32_t id);
void* runtime_sema_resolve(const char* import_name);
void runtime_sema_report();
