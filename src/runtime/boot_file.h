// The boot file: header, metadata and record arrays, all validated before
// anything is mapped, and the memory image that ends the file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/runtime.h"

// Everything the reader learns from the file; the reader writes nowhere else.
struct boot_file {
    FILE* file;
    uint64_t version;
    uint64_t image_size;
    uint64_t entry;
    uint64_t segment_count;
    uint64_t reloc_count;
    uint64_t import_count;
    uint64_t capabilities; // as read from the file
    uint64_t procparam_offset;
    uint64_t tls_offset, tls_filesz, tls_memsz, tls_align;
    uint64_t module_count;
    linked_module modules[max_linked_modules];
    uint64_t binding_count;
    uint64_t* binding_target; // per import; 0 = unbound
    uint64_t* binding_kind;   // per import; 1 function, 2 data
    boot_segment* segments;
    boot_relocation* relocations;
    char (*names)[import_name_size]; // import_count import names
};

// Opens the file and reads the magic and the header words; only the
// capabilities word is checked. The caller starts the runtime with the
// capabilities before boot_read_records tests the header's limits.
void boot_read_header(const char* path, boot_file* boot);
// Checks the header's limits, then reads and validates every record up to
// the memory image. Needs page_size. Fails through fail().
void boot_read_records(boot_file* boot);
// Reads exactly image_size bytes into the mapped image; the file must end.
void boot_read_image(boot_file* boot, uint8_t* destination);

// Reads a content profile and hands its parameters to the content module.
void content_profile_read(const char* path);

// True when [offset, offset + size) lies inside one segment (no wrap).
bool boot_range_in_segment(const boot_file* boot, uint64_t offset, uint64_t size,
                           uint64_t required_flags);
// True when every page of [offset, offset + size) is accessible with
// required_flags under the protections start-up applies: no access outside
// the segments, each segment over its whole pages, a later segment over an
// earlier one. Needs page_size.
bool boot_range_accessible(const boot_file* boot, uint64_t offset, uint64_t size,
                           uint64_t required_flags);
// Inside a segment with the execute flag and still executable once protected.
bool boot_is_executable(const boot_file* boot, uint64_t offset);
