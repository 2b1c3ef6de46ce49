// Guest mutexes, mutex attributes, condition variables and condition
// attributes, in the console's form and as POSIX twins.
#pragma once

void* runtime_mutex_resolve(const char* import_name);
void runtime_mutex_report();
