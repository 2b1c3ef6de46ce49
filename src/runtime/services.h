// What the GPU back end may call of the runtime: the guest result codes, the
// guest range and low mappings, the memory notifications, queries, protection
// and backing writes, the calling thread's errno cell and host-thread
// attachment, the process clocks, guest path translation and NIDs.
//
// The back end includes this header and no other of the runtime's. The
// runtime defines everything declared here; a process links the runtime and
// the back end side by side.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// ---- guest result codes ----

// Console result codes: 0x80020000 combined with the guest error number.
inline constexpr int32_t orbis_code(int guest_errno) {
    return static_cast<int32_t>(0x80020000u | static_cast<uint32_t>(guest_errno));
}
inline constexpr int32_t ORBIS_EPERM = orbis_code(1);
inline constexpr int32_t ORBIS_ESRCH = orbis_code(3);
inline constexpr int32_t ORBIS_EDEADLK = orbis_code(11);
inline constexpr int32_t ORBIS_ENOMEM = orbis_code(12);
inline constexpr int32_t ORBIS_EACCES = orbis_code(13);
inline constexpr int32_t ORBIS_EFAULT = orbis_code(14);
inline constexpr int32_t ORBIS_EBUSY = orbis_code(16);
inline constexpr int32_t ORBIS_EINVAL = orbis_code(22);
inline constexpr int32_t ORBIS_ENOSPC = orbis_code(28);
inline constexpr int32_t ORBIS_EAGAIN = orbis_code(35);
inline constexpr int32_t ORBIS_ETIMEDOUT = orbis_code(60);
inline constexpr int32_t ORBIS_ECANCELED = orbis_code(85);

// ---- guest memory ----

// The guest range the runtime reserves, right-open.
inline constexpr uint64_t guest_range_start = 0x1000000000ull;
inline constexpr uint64_t guest_range_end = 0xFC00000000ull;

// Commits size rounded up to 16 KiB below the guest range; flags bit 0 read,
// bit 1 write, bit 2 execute. Null when nothing fits below 64 GiB.
void* runtime_low_map(size_t size, uint32_t flags);

// Notification callbacks (guest address, length).
//
// What the runtime guarantees: they run one at a time, never with the memory
// lock held, and in the order the changes were made. They normally run on
// the thread that made the change, before its call returns; a change made
// while another thread is running callbacks is delivered by that thread,
// after the callback it is in, and the call that made it returns at once.
// A guest unmap and hook registration are the exceptions: they wait until no
// other thread runs callbacks, then deliver themselves.
//
// What a callback must follow:
// - It may query guest memory (clamp, is-mapped, region, backing), narrow
//   protection with runtime_memory_gpu_protect and write through the backing
//   view: these never run callbacks and never wait for them, so any thread
//   may call them holding any lock.
// - It may change mappings or invalidate itself; those notes are delivered
//   at once, nested on the same thread.
// - It may take the back end's own locks and wait for other back-end
//   threads, but must never wait for a thread that is unmapping guest memory
//   or registering hooks (that thread waits for the callback).
// - No thread may call a function here that changes mappings or invalidates
//   while holding a lock a callback takes: with no other thread delivering,
//   it runs the callbacks itself.
using runtime_memory_hook = void (*)(uint64_t address, uint64_t length);

// Bit 0 turns off the per-thread region cache; other bits belong to their
// readers. Set from the file named by ZARN_TOGGLE_FILE.
extern std::atomic<uint64_t> runtime_disabled_optimizations;

// Registers the callbacks and reports every existing mapping (reservations
// excepted) as a map notification, in address order.
void runtime_memory_set_gpu_hooks(runtime_memory_hook map, runtime_memory_hook unmap,
                                  runtime_memory_hook invalidate);
void runtime_memory_invalidate(uint64_t address, uint64_t length);
// Writes through the backing view, ignoring protection; false at the first
// gap or reservation (bytes before it stay written).
bool runtime_memory_write_backing(uint64_t address, const void* bytes, uint64_t length);
// Bytes from address, at most length, that lie in adjacent mapped memory.
uint64_t runtime_memory_clamp(uint64_t address, uint64_t length);
bool runtime_memory_is_mapped(uint64_t address, uint64_t length);
// The mapping or gap containing address; false beyond the last mapping.
bool runtime_memory_region_backing(uint64_t address, uint64_t* start, uint64_t* end, bool* mapped,
                                   void** backing);
bool runtime_memory_region(uint64_t address, uint64_t* start, uint64_t* end, bool* mapped);
// Copies out of and into a record the guest names by address: false, with
// nothing or a part copied, when the range is neither guest memory with that
// access nor memory outside the guest range that takes the access without a
// fault (the guest's stacks).
bool runtime_guest_read(void* host, uint64_t guest, uint64_t length);
bool runtime_guest_write(uint64_t guest, const void* host, uint64_t length);
// Narrows the host protection of mapped guest pages, never beyond what the
// guest protection allows.
void runtime_memory_gpu_protect(uint64_t address, uint64_t length, bool allow_read,
                                bool allow_write);
// Host protection changes that failed.
size_t runtime_memory_protect_failures();

// ---- threads ----

// The calling thread's guest errno cell.
int* runtime_errno();
// Makes the calling host thread one that may call guest code, named name
// ("host" when null), with the guest's floating-point setting.
void runtime_thread_attach_host(const char* name);

// ---- clocks ----

// Microseconds / nanoseconds since the process started (monotonic).
uint64_t runtime_process_time_us();
uint64_t runtime_process_time_counter();
// Time-stamp-counter ticks per second, measured once over 20 ms.
uint64_t runtime_tsc_frequency();

// ---- files ----

// 0, or a positive host errno: ENOENT (null, empty, no mount), EACCES (a
// ".." component), ENAMETOOLONG (does not fit, never cut).
int runtime_file_translate(const char* guest_path, char* out, size_t size);

// ---- restart ----

// Starts the command line of ZARN_RESTART_COMMAND and ends this process with
// 0; ends it with 1 when the variable is unset or empty or the command
// cannot be started.
[[noreturn]] void runtime_restart();
// True when runtime_restart has a command to start (the runtime's options).
bool runtime_restart_available();

// ---- import names ----

// Writes the NID of a symbol name and a NUL into out (12 bytes).
void runtime_nid(const char* symbol, char out[12]);

// ---- the controls file ----

// One bindable action. The controls file's keys are "key." + name (one or
// two keyboard or mouse inputs, "|" between them) and "pad." + name (one
// controller button name); pad is null for actions without one.
struct RuntimeInputAction {
    const char* name;
    const char* label;
    const char* keys;
    const char* pad;
};

// The process-wide table of the 25 actions; lives for the whole run.
const RuntimeInputAction* runtime_input_actions(uint64_t* count);
// Non-zero when ZARN_INPUT_CONFIG is set and not empty and a line of it was
// loaded.
int runtime_input_available();
// The loaded value of key (case matters), truncated to size - 1 and
// terminated: 1; 0 when no line has the key (buffer untouched).
int runtime_input_get(const char* key, char* buffer, uint64_t size);
// Stores the value and rewrites the controls file; the next pad read loads
// it. 1 when the file was written, 0 otherwise (the value stays stored).
int runtime_input_set(const char* key, const char* value);

// ---- the back end ----
//
// The runtime includes no header of the back end: what it asks of it goes
// through the entries below. A process without them runs with no back end
// (no window, no symbols of its own, no faults taken).

// 1 when the back end took the access fault and the context continues, 0
// otherwise; safe in a signal handler. The back end's fault registry sets it
// when its first handler registers.
using runtime_fault_handler = int (*)(void* context, uint64_t fault_address);
void runtime_set_fault_handler(runtime_fault_handler handler);

// The title start-up starts the back end for.
struct RuntimeGpuConfig {
    const char* title;
    const char* title_id;
    const char* user_dir;
    uint32_t sdk_version;
    uint32_t attribute;
    int32_t width;
    int32_t height;
    // The runtime's reading of ZARN_FH3_RES ("<w>x<h>"; null or empty:
    // none), read once at start-up and handed to the back end.
    const char* title_resolution;
};

// Bits of what the back end's init started.
inline constexpr uint32_t runtime_gpu_started_window = 1;
inline constexpr uint32_t runtime_gpu_started_presenter = 2; // video out with it
// The back end's init result when no display can be opened for the window.
inline constexpr int runtime_gpu_no_display = -2;

// The back end's entries start-up, the resolver chain, the pad, the dialogs,
// the fatal report and the title hooks call. The executable wires them in
// before runtime_main; a null entry keeps the answer of no back end (noted
// per entry).
struct RuntimeBackend {
    // Adds the kernel's symbols before the boot file loads. None: nothing.
    void (*register_kernel)();
    // 0 when started, runtime_gpu_no_display when no display can be opened
    // for the window (nothing started). None: -1.
    int (*init)(const RuntimeGpuConfig* config);
    // The runtime_gpu_started_* bits. None: 0.
    uint32_t (*started)();
    // The end of the resolver chain. None: null.
    void* (*resolve)(const char* import_name);
    // None: 0.
    uint32_t (*symbol_count)();
    // The command processor's thread id, 0 before it runs. None: 0.
    int (*cp_thread_id)();
    // None: false.
    bool (*overlay_captures_input)();
    // Text entry in the window; initial and prompt may be null. Poll copies
    // at most capacity - 1 bytes and a NUL and returns 0 typing, 1
    // confirmed, 2 cancelled. None: false, and 2.
    bool (*text_input_begin)(const char* initial, const char* prompt);
    int (*text_input_poll)(char* buffer, uint64_t capacity);
    // The overlay's choice list; poll: -1 while open, the chosen index, or
    // -2 when cancelled. None: false, and -2.
    bool (*choice_begin)(const char* title, const char* const* items, const char* const* pictures,
                         int count, int selected);
    int (*choice_poll)();
    // Mouse look on or off; the previous setting. None: false.
    bool (*mouse_configure)(int on);
    // Takes the motion and wheel steps since the last call; whether the
    // window holds the mouse. None: false, nothing written.
    bool (*mouse_sample)(float* dx, float* dy, int32_t* buttons, int32_t* wheel);
    // Prints the back end's logged writes near a fault. None: nothing.
    void (*dump_guest_writes)(void* context);
    // Presented frames and flips. None: zeros.
    void (*frame_counters)(uint64_t* frame, uint64_t* eop_flips);
};

// Takes a copy; call before runtime_main, while no other thread runs.
void runtime_set_backend(const RuntimeBackend& backend);
