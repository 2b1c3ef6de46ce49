// One draw's part of object motion: the gate that tells a moved object from
// a still one by the hash of its small constant blocks, the index range, and
// the motion draw handed to the builder. It speaks to the builder through
// MotionCalls, so that the recording thread's use of it can be watched.
#pragma once

#include <functional>
#include <span>

#include "common/types.h"
#include "amdgpu/regs.h"
#include "amdgpu/resource.h"
#include "video_core/upscale/object_motion/object_motion.h"

namespace Vulkan {

// What a draw asks of the object-motion builder.
class MotionCalls {
  public:
    virtual ~MotionCalls() = default;
    virtual Motion::History& History() = 0;
    virtual ObjectMotion::RangeResult IndexRange(const Motion::IndexRangeCache::Key& key,
                                                 const ObjectMotion::IndexSource& source) = 0;
    virtual u32 PrepareDraw(const Motion::Draw& draw) = 0;
};

class ObjectMotionCalls final : public MotionCalls {
  public:
    explicit ObjectMotionCalls(ObjectMotion& motion_) : motion{motion_} {}
    Motion::History& History() override { return motion.GetHistory(); }
    ObjectMotion::RangeResult IndexRange(const Motion::IndexRangeCache::Key& key,
                                         const ObjectMotion::IndexSource& source) override {
        return motion.IndexRange(key, source);
    }
    u32 PrepareDraw(const Motion::Draw& draw) override { return motion.PrepareDraw(draw); }

  private:
    ObjectMotion& motion;
};

// Guest memory as the gate reads it: how many bytes from an address on are
// mapped (at most the size asked), and a copy of mapped bytes that never
// waits on a protected page.
struct MotionMemory {
    std::function<u64(u64 address, u64 size)> mapped_bytes;
    ObjectMotion::GuestReader read;
};

struct MotionDrawInputs {
    u64 shader_hash = 0;
    // The identity of the draw's vertex buffers; not 0.
    u64 vertex_buffers = 0;
    // The vertex stage's guest buffers (V#s), in resource order.
    std::span<const AmdGpu::Buffer> vs_buffers;
    bool is_indexed = false;
    u32 index_offset = 0;
    u32 vertex_offset = 0;
    u32 instance_offset = 0;
    // ZARN_OBJECT_MOTION_ALL: no gate, every draw is a motion draw.
    bool all_draws = false;
};

// The push block's motion parameter of the draw: 0 without a motion draw.
u32 PrepareMotionDraw(MotionCalls& motion, const AmdGpu::Regs& regs, const MotionDrawInputs& inputs,
                      const MotionMemory& memory);

} // namespace Vulkan
