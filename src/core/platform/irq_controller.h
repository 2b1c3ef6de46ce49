// Host-side GPU interrupts: persistent handlers run on every signal of their
// id, one-shot handlers once each, oldest first, one per signal. Marked
// one-shot handlers belong to the marker whose tag they carry: only that
// marker runs them.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "common/types.h"

namespace Platform {

enum class InterruptId : u32 {
    ComputeRelease0 = 0,
    ComputeRelease1 = 1,
    ComputeRelease2 = 2,
    ComputeRelease3 = 3,
    ComputeRelease4 = 4,
    ComputeRelease5 = 5,
    ComputeRelease6 = 6,
    Flip = 8,
    GpuIdle = 9,
    GraphicsEndOfPipe = 64,
};

inline constexpr u32 MaxInterruptId = 64;

class IrqController {
  public:
    using Handler = std::function<void(InterruptId)>;
    // Called with reached true when its marker raises the interrupt, with
    // false when a later marker does first: its own was never reached.
    using MarkedHandler = std::function<void(InterruptId, bool reached)>;

    IrqController();

    void Register(InterruptId id, Handler handler, void* key);
    void Unregister(InterruptId id, void* key);
    void RegisterOnce(InterruptId id, Handler handler);
    void RegisterOnce(InterruptId id, u32 tag, MarkedHandler handler);
    void Signal(InterruptId id);
    // Raised by the marker with the tag: the persistent handlers run; the
    // marked handler with the tag runs after those registered before it are
    // dropped. False when no marked handler holds the tag (a marker the
    // guest made up, or one reached twice): then no one-shot handler runs.
    bool Signal(InterruptId id, u32 tag);

  private:
    struct IrqContext {
        std::unordered_map<void*, Handler> persistent_handlers;
        std::deque<Handler> one_shot_handlers;
        std::deque<std::pair<u32, MarkedHandler>> marked_handlers;
        std::mutex m_lock;
    };

    IrqContext& Context(InterruptId id);

    std::mutex map_lock;
    std::unordered_map<InterruptId, std::unique_ptr<IrqContext>> contexts;
};

} // namespace Platform
