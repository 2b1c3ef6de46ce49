/*
 * Holds the process-wide values describing the guest image, with helpers that map memory, set
 * protection and end the process. Both fail and runtime_restart finish through runtime_exit_now,
 * which flushes buffered output before the immediate exit. A failed mapping or protection change
 * ends the process, so callers of allocate never get null.
 */
#include "runtime/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/immediate_exit.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "runtime/memory.h"
#include "runtime/runtime_options.h"

size_t page_size = 4096;
uint8_t* image = nullptr;
uint64_t image_size = 0;
bool gpu_enabled = false;
volatile bool entered_game = false;
uint64_t import_count = 0;
uint64_t module_count = 0;
linked_module modules[max_linked_modules];
char (*names)[import_name_size] = nullptr;

void fail(const char* message) {
    fprintf(stderr, "ERROR: %s\n", message);
    // Many failures come after the window, back-end and guest threads exist:
    // host exit handlers and destructors must not run under them.
    runtime_exit_now(1);
}

void* allocate(size_t size) {
    void* p = runtime_low_map(size, 3);
    // Falls back to any address when the low mapping yields nothing.
    if (!p) p = platform::commit_anywhere(size, platform::prot_read | platform::prot_write);
    if (!p) fail("VirtualAlloc failed");
    return p;
}

void protect(void* address, size_t size, uint64_t flags) {
    uint32_t prot = platform::prot_none;
    // Executable memory is also readable, and a write flag adds read access even without SEG_READ.
    if (flags & SEG_EXEC) prot = platform::prot_exec | platform::prot_read;
    if (flags & SEG_WRITE) prot |= platform::prot_read | platform::prot_write;
    if (flags & SEG_READ) prot |= platform::prot_read;
    if (!platform::protect(address, size, prot)) fail("VirtualProtect failed");
    platform::flush_instruction_cache(address, size);
}

void runtime_exit_now(int code) {
    fflush(stdout);
    fflush(stderr);
    platform::immediate_exit(code);
}

void runtime_restart() {
    fflush(stdout);
    fflush(stderr);
    const std::string& command = runtime_options().restart_command;
    puts("Runtime: restarting through run.py");
    // Flushed before the spawn, so this line precedes the new process's output on a shared stream.
    fflush(stdout);
    if (command.empty()) {
        fputs("runtime_restart: ZARN_RESTART_COMMAND is not set\n", stderr);
        runtime_exit_now(1);
    }
    int error = platform::spawn_command_line(command.c_str());
    if (error) {
        fprintf(stderr, "runtime_restart: CreateProcess failed (%lu)\n",
                static_cast<unsigned long>(error));
        runtime_exit_now(1);
    }
    runtime_exit_now(0);
}

bool runtime_restart_available() {
    return !runtime_options().restart_command.empty();
}
