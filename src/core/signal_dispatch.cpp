/*
 * Keeps two tables of fault handlers sorted by priority and offers each fault to them in turn
 * until one takes it. Registration is serialised by the mutex, while dispatch takes no lock and
 * walks as many entries as count tells it. Insert shifts entries in place, which is why
 * registration has to be over before faults arrive.
 */
#include "core/signal_dispatch.h"

#include "common/assert.h"
#include "runtime/services.h"

namespace Core {

namespace {

// The runtime's fault path offers access faults here once a handler is in.
int OfferAccessViolation(void* context, uint64_t fault_address) {
    return SignalDispatch::Instance().DispatchAccessViolation(context, fault_address) ? 1 : 0;
}

} // namespace

SignalDispatch& SignalDispatch::Instance() {
    static SignalDispatch instance;
    return instance;
}

template <typename H> void SignalDispatch::Insert(Set<H>& set, H handler, u32 priority) {
    // Relaxed is enough: count changes only here, and callers hold the mutex.
    const std::size_t n = set.count.load(std::memory_order_relaxed);
    std::size_t at = 0;
    while (at < n && set.entries[at].priority < priority)
        ++at;
    // The earlier handler keeps its priority. Tested before the capacity check, so a repeat does
    // not assert on a full table.
    if (at < n && set.entries[at].priority == priority) return;
    ASSERT_MSG(n < capacity, "Too many fault handlers ({})", n);
    // Shifts from the end so that nothing is overwritten: adding 20 to 10 and 30 moves 30 to slot
    // 2 and puts 20 in slot 1.
    for (std::size_t i = n; i > at; --i)
        set.entries[i] = set.entries[i - 1];
    set.entries[at] = Entry<H>{handler, priority};
    // Pairs with the acquire load in dispatch: a reader that sees the new count also sees the
    // entry.
    set.count.store(n + 1, std::memory_order_release);
}

void SignalDispatch::RegisterAccessViolationHandler(AccessHandler handler, u32 priority) {
    std::lock_guard lock(mutex);
    Insert(access, handler, priority);
    // Set after the insert, so the table already holds a handler when the runtime first calls in.
    runtime_set_fault_handler(OfferAccessViolation);
}

void SignalDispatch::RegisterIllegalInstructionHandler(IllegalHandler handler, u32 priority) {
    std::lock_guard lock(mutex);
    Insert(illegal, handler, priority);
}

bool SignalDispatch::DispatchAccessViolation(void* context, u64 fault_address) const {
    const std::size_t n = access.count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i)
        if (access.entries[i].handler(context, fault_address)) return true;
    return false;
}

bool SignalDispatch::DispatchIllegalInstruction(void* context) const {
    const std::size_t n = illegal.count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i)
        if (illegal.entries[i].handler(context)) return true;
    return false;
}

} // namespace Core
