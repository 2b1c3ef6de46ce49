// Guest file functions and descriptors. Descriptors 0, 1 and 2 stand for the
// host's standard input, output and error and pass straight through.
#pragma once

#include <cstdint>

int64_t runtime_file_read(int fd, void* buffer, uint64_t size);
int64_t runtime_file_write(int fd, const void* buffer, uint64_t size);
void* runtime_file_resolve(const char* import_name);
