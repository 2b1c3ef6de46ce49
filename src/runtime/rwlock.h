// Guest read-write locks on host read-write locks, with a per-thread record
// of what each guest thread holds.
#pragma once

void* runtime_rwlock_resolve(const char* import_name);
void runtime_rwlock_report();
