// The presenter as video out sees it: flips become presentation frames,
// display buffers are registered with the texture cache, and the device's
// work counters feed the frame statistics.
#pragma once

#include "core/libraries/videoout/presenter_port.h"

namespace Vulkan {

class Presenter;

class VideoOutPresenter final : public Libraries::VideoOut::PresenterPort,
                                public Libraries::VideoOut::CounterSource {
  public:
    // The presenter must outlive this object and the video-out driver.
    explicit VideoOutPresenter(Presenter& presenter_) : presenter{presenter_} {}

    Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                        u64 address) override;
    Frame* PrepareBlankFrame(bool present_thread) override;
    Frame* PrepareLastFrame() override;
    void Present(Frame* frame, bool reusing) override;
    void RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& attribute,
                                 u64 address) override;
    bool SwapchainSupportsHdr() const override;
    void SetHdr(bool enable) override;
    float DisplayGamma() const override;
    void SetDisplayGamma(float gamma) override;
    u32 SettingsFrameLimit() const override;
    void AddDisplayBuffer(u64 address) override;
    void OnFlip(u64 address) override;
    void ReportWindow() override;
    Libraries::VideoOut::CounterSource* Counters() override { return this; }

    u64 Read(Libraries::VideoOut::Counter counter) override;
    u64 Take(Libraries::VideoOut::Counter counter) override;

  private:
    Presenter& presenter;
};

} // namespace Vulkan
