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
