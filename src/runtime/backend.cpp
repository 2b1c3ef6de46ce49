/*
 * Keeps one process-wide table of back-end entries that starts as a copy of do-nothing answers, so
 * callers can call through it without null tests. runtime_set_backend overwrites that table in
 * place, and runtime_backend hands out a reference to it, so references taken earlier see later
 * wiring. The fault handler is kept apart in an atomic; the table has no synchronisation of its
 * own, so wire it before other threads use it.
 */
#include "runtime/backend.h"

#include <atomic>

namespace {

void no_register_kernel() {}
int no_init(const RuntimeGpuConfig*) {
    return -1;
}
uint32_t no_started() {
    return 0;
}
void* no_resolve(const char*) {
    return nullptr;
}
uint32_t no_symbol_count() {
    return 0;
}
int no_cp_thread_id() {
    return 0;
}
bool no_overlay_captures_input() {
    return false;
}
bool no_text_input_begin(const char*, const char*) {
    return false;
}
int no_text_input_poll(char*, uint64_t) {
    return 2;
}
bool no_choice_begin(const char*, const char* const*, const char* const*, int, int) {
    return false;
}
int no_choice_poll() {
    return -2;
}
bool no_mouse_configure(int) {
    return false;
}
bool no_mouse_sample(float*, float*, int32_t*, int32_t*) {
    return false;
}
void no_dump_guest_writes(void*) {}
// Both outputs are written, so a caller may read them without initialising them first.
void no_frame_counters(uint64_t* frame, uint64_t* eop_flips) {
    *frame = *eop_flips = 0;
}

// Filled by position, so the order must follow the fields of RuntimeBackend. Swapping entries of
// one signature, such as no_started and no_symbol_count, would still compile.
constexpr RuntimeBackend none{
    no_register_kernel,
    no_init,
    no_started,
    no_resolve,
    no_symbol_count,
    no_cp_thread_id,
    no_overlay_captures_input,
    no_text_input_begin,
    no_text_input_poll,
    no_choice_begin,
    no_choice_poll,
    no_mouse_configure,
    no_mouse_sample,
    no_dump_guest_writes,
    no_frame_counters,
};

RuntimeBackend backend = none;
std::atomic<runtime_fault_handler> fault_handler{nullptr};

// A null entry selects the fallback, not the value wired before, so a second call with a partial
// table resets what it omits.
template <typename F> void take(F& into, F given, F fallback) {
    into = given ? given : fallback;
}

} // namespace

void runtime_set_backend(const RuntimeBackend& b) {
    take(backend.register_kernel, b.register_kernel, none.register_kernel);
    take(backend.init, b.init, none.init);
    take(backend.started, b.started, none.started);
    take(backend.resolve, b.resolve, none.resolve);
    take(backend.symbol_count, b.symbol_count, none.symbol_count);
    take(backend.cp_thread_id, b.cp_thread_id, none.cp_thread_id);
    take(backend.overlay_captures_input, b.overlay_captures_input, none.overlay_captures_input);
    take(backend.text_input_begin, b.text_input_begin, none.text_input_begin);
    take(backend.text_input_poll, b.text_input_poll, none.text_input_poll);
    take(backend.choice_begin, b.choice_begin, none.choice_begin);
    take(backend.choice_poll, b.choice_poll, none.choice_poll);
    take(backend.mouse_configure, b.mouse_configure, none.mouse_configure);
    take(backend.mouse_sample, b.mouse_sample, none.mouse_sample);
    take(backend.dump_guest_writes, b.dump_guest_writes, none.dump_guest_writes);
    take(backend.frame_counters, b.frame_counters, none.frame_counters);
}

const RuntimeBackend& runtime_backend() {
    return backend;
}

void runtime_set_fault_handler(runtime_fault_handler handler) {
    fault_handler.store(handler, std::memory_order_release);
}

// The handler is loaded once into a local: testing and calling the atomic separately could call
// null if it were cleared in between.
int runtime_backend_fault(void* context, uint64_t fault_address) {
    const runtime_fault_handler handler = fault_handler.load(std::memory_order_acquire);
    return handler ? handler(context, fault_address) : 0;
}
