// Helpers the fuzz targets share: parsers that read a path get the input
// through an in-memory file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Replaces the contents of this process's scratch file (in memory, never on
// disk) with the bytes and returns a path that opens it afresh.
const char* scratch_file(const uint8_t* data, size_t size);

// A second scratch file for targets that write a file and read it back.
const char* scratch_file_b(const uint8_t* data, size_t size);

// Reads a whole file; empty when it cannot be read.
std::string read_file(const char* path);

} // namespace fuzz
