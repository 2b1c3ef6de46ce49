/*
 * Keeps one context per interrupt id and runs its handlers on the thread that calls Signal.
 * Context finds or creates the entry under map_lock and lets go of it before the caller takes the
 * entry's own m_lock, so a slow handler holds up only its own id. Handlers run with that m_lock
 * held and the mutex is not recursive: a handler must not register, unregister or signal on the id
 * it is serving.
 */
#include "core/platform/irq_controller.h"

#include <algorithm>

#include "common/assert.h"

namespace Platform {

IrqController::IrqController() {
    contexts.max_load_factor(1.0f);
}

IrqController::IrqContext& IrqController::Context(InterruptId id) {
    std::scoped_lock lock{map_lock};
    auto& slot = contexts[id];
    // The context lives on the heap and is not moved when the map rehashes, so the returned
    // reference outlasts map_lock.
    if (!slot) slot = std::make_unique<IrqContext>();
    return *slot;
}

void IrqController::Register(InterruptId id, Handler handler, void* key) {
    ASSERT_MSG(static_cast<u32>(id) <= MaxInterruptId, "Invalid IRQ number");
    auto& ctx = Context(id);
    std::scoped_lock lock{ctx.m_lock};
    ASSERT_MSG(!ctx.persistent_handlers.contains(key), "The handler is already registered!");
    ctx.persistent_handlers.emplace(key, std::move(handler));
}

void IrqController::Unregister(InterruptId id, void* key) {
    ASSERT_MSG(static_cast<u32>(id) <= MaxInterruptId, "Invalid IRQ number");
    auto& ctx = Context(id);
    std::scoped_lock lock{ctx.m_lock};
    // An unknown key is ignored. The lock waits for a Signal in progress on this id, so the
    // handler is no longer running when this returns.
    ctx.persistent_handlers.erase(key);
}

void IrqController::RegisterOnce(InterruptId id, Handler handler) {
    auto& ctx = Context(id);
    std::scoped_lock lock{ctx.m_lock};
    ctx.one_shot_handlers.push_back(std::move(handler));
}

void IrqController::RegisterOnce(InterruptId id, u32 tag, MarkedHandler handler) {
    auto& ctx = Context(id);
    std::scoped_lock lock{ctx.m_lock};
    ctx.marked_handlers.emplace_back(tag, std::move(handler));
}

bool IrqController::Signal(InterruptId id, u32 tag) {
    ASSERT_MSG(static_cast<u32>(id) <= MaxInterruptId, "Unexpected IRQ signaled");
    auto& ctx = Context(id);
    std::scoped_lock lock{ctx.m_lock};
    for (auto& [key, handler] : ctx.persistent_handlers) {
        handler(id);
    }
    auto& marked = ctx.marked_handlers;
    // Finds the oldest entry with the tag; a second one with the same tag stays queued for a later
    // signal.
    const auto it = std::find_if(marked.begin(), marked.end(),
                                 [tag](const auto& entry) { return entry.first == tag; });
    if (it == marked.end()) return false;
    // Markers are reached in the order they were registered: those before
    // this one were skipped and never will be.
    const auto count = static_cast<std::size_t>(it - marked.begin());
    // With tags 5, 6 and 7 queued, a signal for 6 calls 5 with false and 6 with true, and leaves 7
    // in place.
    for (std::size_t i = 0; i <= count; ++i) {
        MarkedHandler handler = std::move(marked.front().second);
        marked.pop_front();
        handler(id, i == count);
    }
    return true;
}

void IrqController::Signal(InterruptId id) {
    ASSERT_MSG(static_cast<u32>(id) <= MaxInterruptId, "Unexpected IRQ signaled");
    auto& ctx = Context(id);
    std::scoped_lock lock{ctx.m_lock};
    for (auto& [key, handler] : ctx.persistent_handlers) {
        handler(id);
    }
    // Marked handlers are left alone here; they wait for the overload that takes a tag.
    if (!ctx.one_shot_handlers.empty()) {
        // Popped before the call so that a throwing handler is still consumed.
        Handler handler = std::move(ctx.one_shot_handlers.front());
        ctx.one_shot_handlers.pop_front();
        handler(id);
    }
}

} // namespace Platform
