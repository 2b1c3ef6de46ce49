/*
 * Brings the GPU back end up in a fixed order and serves the C calls made to it. zarngpu_init
 * starts a thread that creates the window and pumps its events, waits for the outcome, then starts
 * the graphics driver and video out on that window, raising a bit in g_started after each stage.
 * The window pointer crosses threads under g_window_mutex; the text entry calls and
 * zarngpu_choice_begin fetch it through Window() and give up while it is null. Two exit handlers
 * take the GPU down before the window thread.
 */
#include "shim/zarngpu.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "common/log.h"
#include "common/path_util.h"
#include "common/stats.h"
#include "common/thread.h"
#include "core/emulator.h"
#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_service.h"
#include "core/libraries/videoout/video_out.h"
#include "core/signal_dispatch.h"
#include "core/symbols_resolver.h"
#include "gpu/zarn/copy_options.h"
#include "gpu/window/overlay_port.h"
#include "gpu/window/window.h"
#include "platform/immediate_exit.h"
#include "shader_recompiler/srt_walker.h"
#include "settings/zarn_settings.h"

namespace {

Frontend::WindowSDL* g_window = nullptr;
std::thread g_window_thread;
std::mutex g_window_mutex;
std::condition_variable g_window_cv;
// Means the outcome is known, not that a window exists: WindowThread sets it on failure too,
// leaving g_window null, or zarngpu_init would wait forever.
bool g_window_ready = false;
std::string g_window_error; // SDL's reason when the display would not open
std::atomic<bool> g_window_stop{false};
std::atomic<uint32_t> g_started{0};

// The lock covers only the read of the pointer. Callers go on using it afterwards, which relies on
// the window never being deleted or replaced once set.
Frontend::WindowSDL* Window() {
    std::lock_guard lock(g_window_mutex);
    return g_window;
}

void WindowThread(std::string title, s32 width, s32 height) {
    Common::SetCurrentThreadName("zarn:window");
    // The error text needs no lock: zarngpu_init reads it only after joining this thread.
    if (!Frontend::WindowSDL::OpenVideo(&g_window_error)) {
        {
            std::lock_guard lock(g_window_mutex);
            g_window_ready = true;
        }
        g_window_cv.notify_all();
        return;
    }
    auto* window = new Frontend::WindowSDL(width, height, title);
    {
        std::lock_guard lock(g_window_mutex);
        g_window = window;
        g_window_ready = true;
    }
    g_window_cv.notify_all();
    while (window->PollEvents()) {
        // The process is ending through exit(): the libraries the window
        // calls are about to be finalised, so the loop ends here and the
        // window goes with the process.
        if (g_window_stop.load(std::memory_order_acquire)) return;
        // The pause also counts towards the join in StopWindowThread, which waits for the current
        // PollEvents call and this delay.
        SDL_Delay(2);
    }
    std::fputs("Window closed (SDL quit event): exiting\n", stdout);
    std::fflush(stdout);
    if (Frontend::Overlay().settle_gpu) Frontend::Overlay().settle_gpu(2000);
    platform::immediate_exit(0);
}

// Before the window thread stops, since the presenter presents on its
// window: video out's threads stop and its queued frames come back first,
// then the command processor and the presenter go.
void StopGpu() {
    Libraries::GnmDriver::DetachVideoOut();
    Libraries::VideoOut::UnregisterDriver();
    Libraries::GnmDriver::Shutdown();
}

// Must run before g_window_thread is destroyed, since destroying a joinable std::thread terminates
// the process. After a failed open the thread is already joined and this returns early.
void StopWindowThread() {
    g_window_stop.store(true, std::memory_order_release);
    if (!g_window_thread.joinable()) return;
    // exit() may have been called on the window thread itself, and a thread cannot join itself.
    if (g_window_thread.get_id() == std::this_thread::get_id())
        g_window_thread.detach();
    else
        g_window_thread.join();
}

} // namespace

void zarngpu_register_kernel(void) {
    // Created here, at start-up, so the fault path never constructs it.
    Core::SignalDispatch::Instance();
    // Lookups go through the static Find and Count, so this object is needed only while
    // registering.
    Core::Loader::SymbolsResolver symbols;
    Libraries::Kernel::RegisterEventQueue(&symbols);
    Libraries::AvPlayer::RegisterLib(&symbols);
}

int zarngpu_init(const ZarnGpuConfig* config) {
    // Before the back end's first copy: the pool's size is fixed then.
    ZarnCopy::Configure(ZarnCopy::ReadCopyOptions());
    ZarnWriteLog::Configure(ZarnWriteLog::ReadWriteLogOptions());
    // Before any shader compiles: the dispatch may not change while it runs.
    Core::SignalDispatch::Instance().RegisterAccessViolationHandler(&Shader::SrtWalkerSignalHandler,
                                                                    1);
    ZarnSettings::Load();
    Libraries::Kernel::g_sdk_version = config->sdk_version;
    // DLSS and the frame captures keep their files there unless the switch
    // names another directory.
    Common::FS::ConfigureGpuUserDirectory(config->user_dir);
    Core::Emulator::FillElfInfo(config->title_id, config->title, config->sdk_version,
                                config->attribute);

    std::string title = config->title ? config->title : "Emberfall III";
    g_window_thread = std::thread(WindowThread, std::move(title), config->width, config->height);
    // Exit handlers run in reverse order of registration: StopGpu, registered further down, runs
    // first, while the window thread is still there.
    std::atexit(StopWindowThread);
    {
        std::unique_lock lock(g_window_mutex);
        g_window_cv.wait(lock, [] { return g_window_ready; });
    }
    if (!Window()) {
        g_window_thread.join();
        std::fprintf(stderr, "GPU: the window cannot open: %s\n", g_window_error.c_str());
        return ZARNGPU_NO_DISPLAY;
    }
    // zarngpu_started gives 1 from here until the presenter stands, then 3; when the display
    // cannot open it stays 0.
    g_started.fetch_or(ZARNGPU_STARTED_WINDOW, std::memory_order_release);

    Core::Loader::SymbolsResolver symbols;
    Libraries::GnmDriver::PresenterStartup startup;
    if (config->title_resolution != nullptr) startup.title_resolution = config->title_resolution;
    Libraries::GnmDriver::RegisterLib(&symbols, *Window(), startup);
    Libraries::VideoOut::RegisterLib(&symbols, Libraries::GnmDriver::VideoOutLinks());
    std::atexit(StopGpu);
    g_started.fetch_or(ZARNGPU_STARTED_PRESENTER, std::memory_order_release);
    return 0;
}

uint32_t zarngpu_started(void) {
    return g_started.load(std::memory_order_acquire);
}

// Looks up only the part before the first '#': "abc#x#y" is searched as "abc", and a name without
// '#' is used whole. The name must not be null.
void* zarngpu_resolve(const char* import_name) {
    const char* hash = std::strchr(import_name, '#');
    size_t len = hash ? static_cast<size_t>(hash - import_name) : std::strlen(import_name);
    return Core::Loader::SymbolsResolver::Find(std::string_view(import_name, len));
}

// SrtWalkerSignalHandler, registered in zarngpu_init, sits behind this dispatch, so the context
// may come back changed: a register zeroed and RIP moved past the faulting load.
int zarngpu_handle_fault(void* context, uint64_t fault_address) {
    return Core::SignalDispatch::Instance().DispatchAccessViolation(context, fault_address) ? 1 : 0;
}

uint32_t zarngpu_symbol_count(void) {
    return static_cast<uint32_t>(Core::Loader::SymbolsResolver::Count());
}

int zarngpu_cp_thread_id(void) {
    return ZarnStats::gpu_thread_id.load(std::memory_order_acquire);
}

bool zarngpu_overlay_captures_input(void) {
    return Frontend::OverlayCapturesInput();
}

bool zarngpu_text_input_begin(const char* initial, const char* prompt) {
    Frontend::WindowSDL* window = Window();
    if (!window) return false;
    window->BeginTextInput(initial ? initial : "", prompt ? prompt : "Text");
    return true;
}

int zarngpu_text_input_poll(char* buffer, uint64_t capacity) {
    Frontend::WindowSDL* window = Window();
    if (!window) return 2;
    std::string text;
    const int state = window->PollTextInput(text);
    if (capacity > 0) {
        // One byte is kept for the NUL: with capacity 4, "hello" becomes "hel". Capacity 0 skips
        // the copy, as capacity - 1 would wrap round and the buffer has no room even for the NUL.
        const size_t n = std::min<uint64_t>(text.size(), capacity - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return state;
}

bool zarngpu_choice_begin(const char* title, const char* const* items, const char* const* pictures,
                          int count, int selected) {
    const Frontend::OverlayPort& overlay = Frontend::Overlay();
    if (count <= 0 || !Window() || !overlay.begin_choice) return false;
    std::vector<std::string> texts;
    // Sized up front so that picture i belongs to text i even when some entries have no picture.
    std::vector<Frontend::RgbaPicture> images(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        texts.emplace_back(items && items[i] ? items[i] : "");
        const char* path = pictures ? pictures[i] : nullptr;
        if (!path) continue;
        if (!overlay.load_rgba || !overlay.load_rgba(path, images[static_cast<size_t>(i)])) {
            LOG_WARNING(Lib_SaveDataDialog, "save list: no picture from {}", path);
            // A failed load may have left something behind; reset it so the entry is shown as
            // having no picture. The list still opens.
            images[static_cast<size_t>(i)] = {};
        }
    }
    return overlay.begin_choice(title ? title : "", texts, images, selected);
}

// Without a poll entry in the overlay the answer is -2, the same as a cancelled list, so a caller
// that polls until the list closes does not wait forever.
int zarngpu_choice_poll(void) {
    const Frontend::OverlayPort& overlay = Frontend::Overlay();
    return overlay.poll_choice ? overlay.poll_choice() : -2;
}

bool zarngpu_mouse_configure(int on) {
    return Frontend::MouseConfigure(on);
}

bool zarngpu_mouse_sample(float* dx, float* dy, int32_t* buttons, int32_t* wheel) {
    return Frontend::MouseSample(dx, dy, buttons, wheel);
}

void zarngpu_dump_guest_writes(void* context) {
    // Declared in the block but names a function of the global namespace; the parameter list must
    // match its definition or the link fails.
    void zarn_write_log_dump(void* context);
    zarn_write_log_dump(context);
}

// Both pointers are written unconditionally, so neither may be null. The two counts are read one
// after the other, not as one snapshot.
void zarngpu_frame_counters(uint64_t* frame, uint64_t* eop_flips) {
    *frame = Libraries::GnmDriver::FramesSubmitted();
    *eop_flips = Libraries::VideoOut::EopFlipsReached();
}
