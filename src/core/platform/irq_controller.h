// Host-side GPU interrupts: persistent handlers run on every signal of their
// id, one-shot handlers once each, oldest first, one per signal.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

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

    IrqController();

    void Register(InterruptId id, Handler handler, void* key);
    void Unregister(InterruptId id, void* key);
    void RegisterOnce(InterruptId id, Handler handler);
    void Signal(InterruptId id);

  private:
    struct IrqContext {
        std::unordered_map<void*, Handler> persistent_handlers;
        std::deque<Handler> one_shot_handlers;
        std::mutex m_lock;
    };

    IrqContext& Context(InterruptId id);

    std::mutex map_lock;
    std::unordered_map<InterruptId, std::unique_ptr<IrqContext>> contexts;
};

} // namespace Platform
