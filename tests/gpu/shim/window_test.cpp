// Needs a display (label window): the window is real, the events synthetic.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <unistd.h>

#include <SDL.h>

#include "common/path_util.h"
#include "core/libraries/kernel/kernel_service.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/videoout/video_out.h"
#include "gpu/window/window.h"
#include "shim/zarngpu.h"
#include "runtime/memory.h"
#include "runtime/services.h"
#include "video_core/present/presenter_root.h"

namespace {

void PushText(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, text, sizeof e.text.text - 1);
    SDL_PushEvent(&e);
}

void PushKey(SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
}

TEST(WindowSDL, TextEntryRunsThroughTheTitleAndEndsOnEnterOrEscape) {
    testing::internal::CaptureStdout();
    Frontend::WindowSDL window(640, 480, "Zarn test");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Window: Windowed\n");
    EXPECT_EQ(window.GetWindowSystem(), Frontend::WindowSystemType::X11);
    EXPECT_NE(window.GetWindowHandle(), nullptr);
    EXPECT_EQ(window.GetWidth(), 640);

    window.BeginTextInput("ab", "Name");
    ASSERT_TRUE(window.PollEvents());
    EXPECT_TRUE(SDL_IsTextInputActive());
    PushText("c");
    PushKey(SDLK_BACKSPACE);
    PushText("\xc3\xa9"); // two bytes, one character
    PushKey(SDLK_BACKSPACE);
    PushText("\xc3\xa9");
    PushKey(SDLK_F1); // changes nothing
    ASSERT_TRUE(window.PollEvents());
    EXPECT_STREQ(SDL_GetWindowTitle(window.GetSdlWindow()),
                 "Zarn test \xe2\x80\x94 Name: ab\xc3\xa9_  (Enter = OK, Esc = cancel)");
    std::string text;
    EXPECT_EQ(window.PollTextInput(text), 0);
    EXPECT_EQ(text, "ab\xc3\xa9");

    PushKey(SDLK_RETURN);
    ASSERT_TRUE(window.PollEvents());
    EXPECT_EQ(window.PollTextInput(text), 1);
    EXPECT_STREQ(SDL_GetWindowTitle(window.GetSdlWindow()), "Zarn test");
    EXPECT_FALSE(SDL_IsTextInputActive());

    window.BeginTextInput("", "Other");
    EXPECT_EQ(window.PollTextInput(text), 0);
    ASSERT_TRUE(window.PollEvents());
    PushKey(SDLK_ESCAPE);
    ASSERT_TRUE(window.PollEvents());
    EXPECT_EQ(window.PollTextInput(text), 2);

    // Without an entry, a quit event closes the window.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_FALSE(window.PollEvents());
    EXPECT_FALSE(window.IsOpen());
}

} // namespace

namespace {

bool WindowThreadRuns() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    bool found = false;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
        char name[32] = {};
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            if (std::fgets(name, sizeof name, f)) found |= std::strcmp(name, "zarn:window\n") == 0;
            std::fclose(f);
        }
    }
    closedir(tasks);
    return found;
}

// Registered before the back end's own exit handler, so it runs after it:
// by then the window thread must be gone, or it would go on calling into
// libraries that the exit is about to finalise. A thread that is ending
// may show for a moment; one that still polls shows for good.
void ExpectWindowThreadStopped() {
    for (int i = 0; i < 100 && WindowThreadRuns(); ++i)
        usleep(10'000);
    if (WindowThreadRuns()) {
        std::fputs("the window thread still runs during exit\n", stderr);
        _exit(70);
    }
}

TEST(ZarnGpuInit, OpensTheWindowAndServesTextEntry) {
    std::atexit(ExpectWindowThreadStopped);
    setenv("ZARN_CONFIG", "/nonexistent/zarn-test.ini", 1);
    ZarnGpuConfig config{nullptr, nullptr, "/configured", 0x4508101, 0, 640, 480, nullptr};
    // The presenter without a draw path.
    Libraries::GnmDriver::SetPresenterFactory(Vulkan::MakePresenterFactory({}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(zarngpu_init(&config), 0);
    // Start-up has read the settings' switches; the environment goes back.
    unsetenv("ZARN_CONFIG");
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said.rfind("Window: Windowed\n", 0), 0u) << said;
    EXPECT_EQ(zarngpu_started(), uint32_t{ZARNGPU_STARTED_WINDOW | ZARNGPU_STARTED_PRESENTER});
    EXPECT_EQ(zarngpu_symbol_count(), 284u);
    // The switch is unset here: the back end's files go to start-up's
    // directory, and the environment is left as it was.
    EXPECT_EQ(Common::FS::GpuUserDirectory(), "/configured");
    EXPECT_EQ(std::getenv("ZARN_GPU_USER_DIR"), nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(SDL_GetWindowFromID(1)), "Emberfall III");

    EXPECT_TRUE(zarngpu_text_input_begin("abc", nullptr));
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(zarngpu_text_input_poll(buffer, 0), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(zarngpu_text_input_poll(buffer, 1), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');
    EXPECT_EQ(zarngpu_text_input_poll(buffer, 3), 0);
    EXPECT_STREQ(buffer, "ab");
    u32 sdk = 0;
    EXPECT_EQ(Libraries::Kernel::sceKernelGetCompiledSdkVersion(&sdk), 0);
    EXPECT_EQ(sdk, 0x4508101u);

    // Flips left queued when the process exits: video out shows them on the
    // presenter before the command processor and the presenter go.
    using namespace Libraries::VideoOut;
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    // Display buffers are guest memory: registration refuses anything else.
    runtime_memory_reserve();
    int64_t offset = 0;
    ASSERT_EQ(sceKernelAllocateDirectMemory(0, static_cast<int64_t>(sceKernelGetDirectMemorySize()),
                                            64 * 64 * 4, 0, 0, &offset),
              0);
    void* pixels = reinterpret_cast<void*>(guest_range_start);
    ASSERT_EQ(sceKernelMapDirectMemory(&pixels, 64 * 64 * 4, guest_cpu_read | guest_cpu_write,
                                       map_fixed, offset, 0),
              0);
    void* const buffers[] = {pixels};
    BufferAttribute attribute{};
    sceVideoOutSetBufferAttribute(&attribute, 0x80000000, 1, 0, 64, 64, 64);
    ASSERT_EQ(sceVideoOutRegisterBuffers(1, 0, buffers, 1, &attribute), 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sceVideoOutSubmitFlip(1, 0, 1, i), 0);
    }
}

} // namespace
