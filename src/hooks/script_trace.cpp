// Script trace: twenty natives of the second title's script machine are
// registered through stubs that print each call before running the native.

#include <atomic>
#include <cstdio>
#include <cstring>

#include "hooks/hook_sites.h"
#include "hooks/hooks.h"
#include "hooks/logging_hooks.h"
#include "platform/memory.h"

namespace {

constexpr uint64_t console_base = 0x400000;
constexpr int native_count = 20;
constexpr size_t stub_stride = 64;

struct script_native {
    const char* name;
    uint64_t lea;      // guest address of the lea that takes the native's address
    uint64_t function; // guest address of the native
};

const script_native script_trace_natives[native_count] = {
    {"state_go", 0xE3ECD3, 0xE44290},
    {"event_send", 0x8C1786, 0x8C1800},
    {"anim_play", 0x796E63, 0x7969A0},
    {"anim_wait", 0x796EC7, 0x797AB0},
    {"wait_time", 0xE3F4A3, 0xE41270},
    {"wait_for", 0xE3F827, 0xE3FB60},
    {"signal", 0xE3F6FB, 0xE40220},
    {"camera_anim_enable", 0xDF7F14, 0xE033B0},
    {"camera_enable", 0xDF5610, 0xE0E5E0},
    {"fall_death", 0xD04D0B, 0xD0C3D0},
    {"kill_player", 0xD04BDF, 0xD0C5F0},
    {"task_failed", 0xDFA494, 0xDFE8F0},
    {"player_controls_off", 0xD059EF, 0xD09610},
    {"camera_disable_all", 0xDF57A0, 0xE0E290},
    {"rumble", 0xDF4544, 0xE105B0},
    {"anim_phase", 0x797057, 0x7976A0},
    {"print_float", 0xDFAB38, 0xDFDEF0},
    {"print_string", 0xDFAC00, 0xDFDEA0},
    {"player_in_region", 0xD04E37, 0xD0BC10},
    {"spawn_entity", 0xDF68D0, 0xDF3900},
};

std::atomic<int> script_trace_left{300000};

// Checks that the site is lea rax, [rip + d] and that it leads to the expected native. For
// state_go the site is at 0xA3ECD3 and ends at 0xA3ECDA; d must be 0x55B6 to reach 0xA44290.
// Natives below their lea, such as anim_play, have a negative d, hence the sign extension.
bool lea_takes(uint64_t image_bytes, const script_native& n) {
    const uint64_t at = n.lea - console_base, target = n.function - console_base;
    if (n.lea < console_base || at > image_bytes || image_bytes - at < 7) return false;
    const uint8_t* p = image + at;
    int32_t d;
    memcpy(&d, p + 3, 4);
    return p[0] == 0x48 && p[1] == 0x8D && p[2] == 0x05 &&
           at + 7 + static_cast<uint64_t>(static_cast<int64_t>(d)) == target;
}

// The stub leaves edi and rsi as the native's caller set them, so they arrive as count and
// arguments, and only edx is loaded with the index. Seven pushes plus the return address make 64
// bytes, which keeps the stack 16-byte aligned at the call. The pops mirror the pushes, so the
// native starts with its own argument registers. These parts take 35 bytes; with the jump they
// must fit stub_stride.
void write_stub(uint8_t* at, int index, uint64_t native) {
    code_writer w{at};
    w.bytes({0x50, 0x57, 0x56, 0x52, 0x51, 0x41, 0x50, 0x41, 0x51}); // push rax .. r9
    w.byte(0xBA);                                                    // mov edx, index
    w.u32(static_cast<uint32_t>(index));
    w.bytes({0x48, 0xB8});
    w.u64(reinterpret_cast<uint64_t>(&script_trace));
    w.bytes({0xFF, 0xD0});                                           // call rax
    w.bytes({0x41, 0x59, 0x41, 0x58, 0x59, 0x5A, 0x5E, 0x5F, 0x58}); // pop r9 .. rax
    w.jump_back(native);
}

} // namespace

extern "C" void script_trace(int count, const uint64_t* arguments, int native) {
    if (native < 0 || native >= native_count) return;
    // fetch_sub returns the value before the decrement, so the call that sees 1 is the last to
    // print.
    if (script_trace_left.fetch_sub(1) <= 0) return;
    char line[320];
    int n = snprintf(line, sizeof line, "SCRIPT t=%.3f %s argc=%d", log_seconds(),
                     script_trace_natives[native].name, count);
    // An argument adds at most 17 characters, a space and 16 digits, so starting below 255 the
    // text ends by 271 and fits the 320-byte line.
    for (int i = 0; arguments && i < count && i < 6 && n < 255; ++i) {
        uint64_t v;
        // An unreadable argument ends the list, but the line is still printed and argc shows the
        // full count.
        if (!platform::safe_read(arguments + i, &v, sizeof v)) break;
        n += snprintf(line + n, sizeof line - static_cast<size_t>(n), " %llx",
                      static_cast<unsigned long long>(v));
    }
    printf("%s\n", line);
}

void install_script_trace(const boot_segment* segments, uint64_t count, uint64_t image_bytes) {
    // All twenty sites are checked before anything is written, so one mismatch leaves the image
    // untouched.
    for (const script_native& n : script_trace_natives)
        if (!lea_takes(image_bytes, n) ||
            !site_in_segment(segments, count, n.lea - console_base, 7, image_bytes)) {
            printf("Script trace: code not recognised (not FH2 1.02), off\n");
            return;
        }
    const size_t area =
        page_size > native_count * stub_stride ? page_size : native_count * stub_stride;
    uint8_t* stubs = stub_page_take(area);
    for (int i = 0; i < native_count; ++i) {
        const uint64_t lea = script_trace_natives[i].lea - console_base;
        // A lea holds a signed 32-bit distance counted from its own end, 7 bytes after its start;
        // every stub must be within that reach before any site is changed.
        const int64_t d = static_cast<int64_t>(reinterpret_cast<uint64_t>(stubs + i * stub_stride) -
                                               reinterpret_cast<uint64_t>(image + lea + 7));
        if (d < INT32_MIN || d > INT32_MAX) {
            printf("Script trace: no stub page within 2 GiB of the image, off\n");
            return;
        }
    }
    log_seconds();
    for (int i = 0; i < native_count; ++i)
        write_stub(
            stubs + i * stub_stride, i,
            reinterpret_cast<uint64_t>(image + script_trace_natives[i].function - console_base));
    // The stubs are complete and sealed before a lea points to them, so code that picks up a new
    // address finds a finished stub.
    stub_page_seal(stubs, area);
    for (int i = 0; i < native_count; ++i) {
        const uint64_t lea = script_trace_natives[i].lea - console_base;
        const int32_t d = static_cast<int32_t>(reinterpret_cast<uint64_t>(stubs + i * stub_stride) -
                                               reinterpret_cast<uint64_t>(image + lea + 7));
        // Only the displacement after the three opcode bytes changes; the lea still loads rax, now
        // with the stub's address, which is what gets registered.
        memcpy(image + lea + 3, &d, 4);
    }
    printf("Script trace: on (%u natives)\n", static_cast<unsigned>(native_count));
}
