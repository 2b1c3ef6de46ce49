// The ordered registry of the back end's fault handlers. The first access
// handler registered sets the registry as the runtime's back-end fault
// handler (runtime_set_fault_handler).
//
// The registry is a fixed-size table created at start-up, so consulting it
// from a signal handler never allocates. Handlers register during start-up,
// before any fault can be offered; each must be safe in a signal handler.
#pragma once

#include <array>
#include <atomic>
#include <mutex>

#include "common/types.h"

namespace Core {

class SignalDispatch {
  public:
    using AccessHandler = bool (*)(void* context, u64 fault_address);
    using IllegalHandler = bool (*)(void* context);

    static SignalDispatch& Instance();

    // Ascending priority; a priority already present is not added again.
    void RegisterAccessViolationHandler(AccessHandler handler, u32 priority);
    void RegisterIllegalInstructionHandler(IllegalHandler handler, u32 priority);

    // True when a handler, tried in priority order, took the fault.
    bool DispatchAccessViolation(void* context, u64 fault_address) const;
    bool DispatchIllegalInstruction(void* context) const;

  private:
    static constexpr std::size_t capacity = 8;
    template <typename H> struct Entry {
        H handler;
        u32 priority;
    };
    template <typename H> struct Set {
        std::array<Entry<H>, capacity> entries{};
        std::atomic<std::size_t> count{0};
    };
    template <typename H> static void Insert(Set<H>& set, H handler, u32 priority);

    std::mutex mutex;
    Set<AccessHandler> access;
    Set<IllegalHandler> illegal;
};

} // namespace Core
