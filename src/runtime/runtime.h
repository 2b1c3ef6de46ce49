// Process-wide state of the guest runtime and its process-wide helpers:
// failure, host memory and protection, exit and restart. Start-up fills the
// values from the boot file's record; every module reads them.
#pragma once

#include <cstddef>
#include <cstdint>

struct linked_module {
    uint64_t base;       // image offset of the module
    uint64_t size;       // bytes of the module
    uint64_t init;       // image offset of its initialiser
    uint64_t tls_offset; // image offset of its TLS initialisation image
    uint64_t tls_memsz;  // bytes of its TLS block
    uint64_t tls_filesz; // bytes of the initialisation image
    uint64_t tls_index;  // TLS module index; 0 = no TLS
};

struct boot_segment {
    uint64_t offset;
    uint64_t size;
    uint64_t flags; // bit 0 execute, bit 1 write, bit 2 read
};

struct boot_relocation {
    uint64_t offset;
    uint64_t kind; // 0 relative, 1 function import, 2 data import
    uint64_t value;
    uint64_t addend;
};

enum : uint64_t { SEG_EXEC = 1, SEG_WRITE = 2, SEG_READ = 4 };

inline constexpr size_t import_name_size = 128;
inline constexpr size_t max_linked_modules = 16;

extern size_t page_size;           // host allocation page size
extern uint8_t* image;             // host base of the guest image
extern uint64_t image_size;        // bytes of the guest image
extern bool gpu_enabled;           // false with --cpu-only
extern volatile bool entered_game; // set just before the entry call
extern uint64_t import_count;
extern uint64_t module_count;
extern linked_module modules[max_linked_modules];
extern char (*names)[import_name_size]; // import_count import names

// "ERROR: %s\n" on standard error, then runtime_exit_now(1): other threads
// may exist, so no exit handler runs.
[[noreturn]] void fail(const char* message);

// Host memory, below the guest range when possible, committed read-write.
void* allocate(size_t size);

// Host protection from segment flags; flushes the instruction cache.
void protect(void* address, size_t size, uint64_t flags);

// Flushes standard output and standard error and ends the process with the
// code without running exit handlers or destructors (other threads may run).
[[noreturn]] void runtime_exit_now(int code);

// Starts ZARN_RESTART_COMMAND as a new process with this one's standard
// handles and ends this process with 0; without the command, or when it
// cannot start, says so on standard error and ends with 1.
[[noreturn]] void runtime_restart();

// The runtime's counter lines, printed on every orderly end of the guest.
void runtime_report();
