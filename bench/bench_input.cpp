// Pad input: a pad read with a controller and the controls file's keyboard
// layout against the bare SDL queries it makes, in one loop; and a reload of
// a 96-line controls file against fgets and sscanf over the same file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include <SDL.h>

#include "bench_timing.h"
#include "runtime/input.h"
#include "runtime/pad.h"

namespace {

// Times two pairs of loops with bench::best_of and prints each as a ratio: pad_read_state against
// bare SDL calls, and load_button_maps against a plain line scan. SDL needs a virtual pad attached
// and opened first, and the generated controls file has to be on disk and named in
// ZARN_INPUT_CONFIG before pad_init runs. Both loops of a pair make the same number of turns, so
// the ratio of their totals is the ratio per call. Results go to stderr, because stdout is sent to
// /dev/null before the runtime is used.
constexpr int reads = 20000;
constexpr int reloads = 2000;

// What a read asks SDL: the poll, the connection, the six axes, the pad
// map's buttons and the stick clicks, and the touch pad.
int bare_queries(SDL_GameController* c) {
    int sum = 0;
    SDL_GameControllerUpdate();
    sum += SDL_GameControllerGetAttached(c);
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
        sum += SDL_GameControllerGetAxis(c, static_cast<SDL_GameControllerAxis>(a));
    for (uint64_t i = 0; i < pad_map.count; ++i)
        sum += SDL_GameControllerGetButton(
            c, static_cast<SDL_GameControllerButton>(pad_map.bindings[i].source));
    sum += SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_LEFTSTICK);
    sum += SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    sum += SDL_GameControllerGetNumTouchpads(c);
    return sum;
}

std::string controls_file() {
    std::string text;
    uint64_t count = 0;
    const RuntimeInputAction* actions = runtime_input_actions(&count);
    for (uint64_t i = 0; i < count; ++i) {
        text += std::string("key.") + actions[i].name + "=" + actions[i].keys + "\n";
        // An action whose pad is null gives a key line alone, so the number of lines from this
        // table varies and the loop below makes up the rest.
        if (actions[i].pad)
            text += std::string("pad.") + actions[i].name + "=" + actions[i].pad + "\n";
    }
    text += "mouse_look=1\nmouse_sensitivity=1.25\nmouse_aim_sensitivity=0.75\nvibration=1\n";
    // Pads the text to 96 lines by counting newlines afresh on each turn. With 60 lines so far it
    // adds custom0 to custom35; with 96 or more it adds nothing.
    for (int i = 0; text.size() && std::count(text.begin(), text.end(), '\n') < 96; ++i)
        text += "custom" + std::to_string(i) + "=value\n";
    return text;
}

int fgets_sscanf(const char* path) {
    FILE* f = fopen(path, "r");
    char line[256], key[48], value[96];
    int n = 0;
    // The widths 47 and 95 leave room for the terminator in key and value. A line counts when both
    // fields match, so "name=" with nothing after it yields 1 and is not counted.
    while (fgets(line, sizeof line, f))
        n += sscanf(line, " %47[^=]=%95[^\n]", key, value) == 2;
    fclose(f);
    return n;
}

} // namespace

int main() {
    // SDL looks at this hint while it initialises, so it has to be set first.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        fprintf(stderr, "bench_input: %s\n", SDL_GetError());
        return 1;
    }
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    // One set bit per axis: six axes give (1 << 6) - 1 = 63.
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.name = "bench pad";
    const int device = SDL_JoystickAttachVirtualEx(&desc);
    SDL_GameController* controller = SDL_GameControllerOpen(device);

    const std::string path = "/tmp/zarn-bench-input-" + std::to_string(getpid()) + ".ini";
    // The temporary stream is closed at the end of this statement, so the text is flushed before
    // the file is read. The process id in the name keeps concurrent runs apart.
    std::ofstream(path) << controls_file();
    setenv("ZARN_INPUT_CONFIG", path.c_str(), 1);
    // The loader's lines go nowhere: the figure is the parsing.
    if (!freopen("/dev/null", "w", stdout)) return 1;

    pad_init();
    pad_open(1, 0, 0, nullptr);
    PadData data;
    pad_read_state(1, &data);
    // Volatile, so the results of the bare loops count as used and their work is not optimised
    // away.
    volatile int sink = 0;
    const double read_time = bench::best_of(5, [&] {
        for (int i = 0; i < reads; ++i)
            pad_read_state(1, &data);
    });
    const double bare_time = bench::best_of(5, [&] {
        for (int i = 0; i < reads; ++i)
            sink = sink + bare_queries(controller);
    });

    const double reload_time = bench::best_of(5, [&] {
        for (int i = 0; i < reloads; ++i) {
            // The lock is taken anew on each turn and held over both calls, so its cost is part of
            // the reload figure.
            std::lock_guard lock(pad_lock());
            input_mark_reload();
            load_button_maps();
        }
    });
    const double scan_time = bench::best_of(5, [&] {
        for (int i = 0; i < reloads; ++i)
            sink = sink + fgets_sscanf(path.c_str());
    });
    // Removed after the last scan, since fgets_sscanf opens the file by its path on each turn.
    unlink(path.c_str());

    fprintf(stderr, "pad read: %.2f us against %.2f us of its SDL queries: ratio %.2f (goal 2)\n",
            read_time / reads * 1e6, bare_time / reads * 1e6, read_time / bare_time);
    fprintf(stderr,
            "controls reload (96 lines): %.1f us against %.1f us of fgets and sscanf: ratio %.2f "
            "(goal 2)\n",
            reload_time / reloads * 1e6, scan_time / reloads * 1e6, reload_time / scan_time);
    SDL_GameControllerClose(controller);
    return 0;
}
