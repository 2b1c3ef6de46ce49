// What video out asks of the presenter. The Vulkan presenter answers through
// an adapter of its own; host tests answer with a double. Video out never
// looks inside a frame: it carries the pointer from a Prepare call to Present.
#pragma once

#include "common/types.h"
#include "core/libraries/videoout/buffer.h"
#include "core/libraries/videoout/frame_counters.h"

namespace Vulkan {
struct Frame;
} // namespace Vulkan

namespace Libraries::VideoOut {

class PresenterPort {
  public:
    virtual ~PresenterPort() = default;

    // On the thread that flips; each may block until presentation hands a
    // frame back, and none returns null.
    virtual Vulkan::Frame* PrepareFrame(const BufferAttributeGroup& attribute, u64 address) = 0;
    // present_thread: called from a presentation job rather than a flip.
    virtual Vulkan::Frame* PrepareBlankFrame(bool present_thread) = 0;
    // Null before any frame was presented.
    virtual Vulkan::Frame* PrepareLastFrame() = 0;
    // On the presentation thread. Unless reusing, the frame goes back to
    // the free frames whatever happens.
    virtual void Present(Vulkan::Frame* frame, bool reusing) = 0;

    // Every display buffer the guest registers, with its group.
    virtual void RegisterVideoOutSurface(const BufferAttributeGroup& attribute, u64 address) = 0;

    virtual bool SwapchainSupportsHdr() const = 0;
    // Only called when the swapchain supports HDR; from a presentation job.
    virtual void SetHdr(bool enable) = 0;
    virtual float DisplayGamma() const = 0;
    virtual void SetDisplayGamma(float gamma) = 0;

    // The frame limit the user's settings ask for, 0 for none; read every
    // vblank unless the limit was fixed for the run.
    virtual u32 SettingsFrameLimit() const = 0;

    // The frame capture's view of display buffers and flips (address 0 for
    // a blank flip).
    virtual void AddDisplayBuffer(u64 address) { (void)address; }
    virtual void OnFlip(u64 address) { (void)address; }
    // The work counters of the presenter's subsystems, or null; and the
    // reports those subsystems print at the end of each statistics window.
    virtual CounterSource* Counters() { return nullptr; }
    virtual void ReportWindow() {}
};

} // namespace Libraries::VideoOut
