#include "video_core/present/presenter_root.h"

#include <utility>

#include "core/emulator_settings.h"
#include "video_core/present/presenter.h"
#include "video_core/present/video_out_presenter.h"
#include "video_core/vulkan/options.h"

namespace Vulkan {

namespace {

// Video out's side goes first, then the presenter it reaches.
class Root final : public Libraries::GnmDriver::PresenterRoot {
  public:
    Root(Frontend::WindowSDL& window, AmdGpu::Liverpool* liverpool,
         const RasterizerFactory& draw_path, const Libraries::GnmDriver::PresenterStartup& startup)
        : presenter{window, liverpool, draw_path, Options(startup)}, video_out{presenter} {}

    Libraries::VideoOut::PresenterPort& VideoOutSide() override { return video_out; }

  private:
    // The debug labels follow the command processor's reading of the switch,
    // as the draw path's do; the title resolution is the runtime's reading.
    static PresenterOptions Options(const Libraries::GnmDriver::PresenterStartup& startup) {
        PresenterOptions options = ReadPresenterOptions();
        options.host_markers =
            EmulatorSettingsImpl::Instance().CommandProcessorOptions().guest_markers;
        options.title_resolution = startup.title_resolution;
        return options;
    }

    Presenter presenter;
    VideoOutPresenter video_out;
};

} // namespace

Libraries::GnmDriver::PresenterFactory MakePresenterFactory(RasterizerFactory draw_path) {
    return [draw_path =
                std::move(draw_path)](Frontend::WindowSDL& window, AmdGpu::Liverpool* liverpool,
                                      const Libraries::GnmDriver::PresenterStartup& startup) {
        return std::unique_ptr<Libraries::GnmDriver::PresenterRoot>(
            std::make_unique<Root>(window, liverpool, draw_path, startup));
    };
}

} // namespace Vulkan
