// param.sfo reader: looks one key up in the console's parameter
// file and copies its value. Every call opens and reads the file again.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 when the key was found, 0 otherwise (no file, unreadable, fewer than 20
// bytes, wrong magic, no entries, key absent). Only the first 65,536 bytes of
// the file are searched. On a match: when integer is given, the value's
// format is 0x0404 and its length at least 4, the 32-bit value is stored;
// otherwise, when text is given with a nonzero size, min(size - 1, length)
// bytes are copied and a NUL added. Either out-parameter may be null.
int sfo_value(const char* path, const char* key, char* text, size_t size, uint32_t* integer);

// param.sfo values are outside input: any use of TITLE_ID or
// INSTALL_DIR_SAVEDATA as a host path component goes through this. A
// non-empty value of only [A-Za-z0-9_-] that fits in size - 1 bytes is copied;
// anything else gives "UNKNOWN" (cut to size - 1 bytes). Nothing is written
// when size is 0. Callers keep the raw value for display.
void sfo_path_component(const char* value, char* out, size_t size);
