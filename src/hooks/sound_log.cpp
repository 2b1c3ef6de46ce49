// The sound engine's log and its error report, printed on standard output:
// the engine's log function pointer and report call are pointed at ours.

#include <atomic>
#include <cstdio>
#include <cstring>

#include "hooks/hook_sites.h"
#include "hooks/hooks.h"
#include "hooks/logging_hooks.h"

namespace {

// The build's own bytes with every displacement masked (0 in mask), since
// only the instructions are known.
struct sound_site {
    const char* title;
    uint64_t min_image;
    uint64_t filter, load, test, call;
    uint8_t load_bytes[7];
};

const sound_site sound_sites[2] = {
    {"FH1",
     0xD77D30,
     0x3C07E3,
     0x3C083A,
     0x407B55,
     0x407BB4,
     {0x48, 0x8B, 0x05, 0xE7, 0x74, 0x9B, 0x00}},
    {"FH2",
     0x10BD3B0,
     0x12D603,
     0x12D65A,
     0x175325,
     0x175384,
     {0x48, 0x8B, 0x05, 0x47, 0xFD, 0xF8, 0x00}},
};

// lea rax, [rip+d]; cmp [rax], ebx; jl rel32; and one byte more.
const char filter_pattern[] = "48 8d 05 ?? ?? ?? ?? 39 18 0f 8c ?? ?? ?? ?? ??";
// lea rax, [rip+d]; cmp dword [rax], 0; jne +0x63
const char test_pattern[] = "48 8d 05 ?? ?? ?? ?? 83 38 00 75 63";
// lea rax, [rip+d]; lea rdi, [rip+d]; call [rax]
const char call_pattern[] = "48 8d 05 ?? ?? ?? ?? 48 8d 3d ?? ?? ?? ?? ff 10";

std::atomic<int> sound_log_left{30000};

bool holds_pattern(uint64_t image_bytes, uint64_t at, const char* pattern) {
    const size_t tokens = (strlen(pattern) + 1) / 3;
    if (at > image_bytes || image_bytes - at < tokens) return false;
    const zarn_signature s{pattern, 0};
    return zarn_signature_find(image + at, tokens, &s) == 0;
}

bool set_rip_target(uint64_t instruction, size_t length, const void* target) {
    const int64_t d =
        static_cast<int64_t>(reinterpret_cast<uint64_t>(target) -
                             reinterpret_cast<uint64_t>(image + instruction + length));
    if (d < INT32_MIN || d > INT32_MAX) return false;
    const int32_t d32 = static_cast<int32_t>(d);
    memcpy(image + instruction + 3, &d32, 4);
    return true;
}

void print_message(const char* subject, const char* text) {
    if (sound_log_left.fetch_sub(1) <= 0) return;
    char copy[1024];
    guest_text(reinterpret_cast<uint64_t>(text), copy, sizeof copy);
    const size_t n = strlen(copy);
    printf("%s%s%s", subject, copy, n && copy[n - 1] == '\n' ? "" : "\n");
}

} // namespace

extern "C" void sound_log(const char* text, int level) {
    char subject[32];
    snprintf(subject, sizeof subject, "Sound[%d]: ", level);
    print_message(subject, text);
}

extern "C" void sound_report(const char* text) {
    print_message("Sound report: ", text);
}

void install_sound_log(const boot_segment* segments, uint64_t count, uint64_t image_bytes) {
    const sound_site* site = nullptr;
    for (const sound_site& s : sound_sites) {
        if (image_bytes < s.min_image || !holds_pattern(image_bytes, s.filter, filter_pattern) ||
            memcmp(image + s.load, s.load_bytes, 7) != 0)
            continue;
        // The load and the filter's six bytes are rewritten.
        if (!site_in_segment(segments, count, s.load, 7, image_bytes) ||
            !site_in_segment(segments, count, s.filter + 9, 6, image_bytes))
            continue;
        site = &s;
        break;
    }
    if (!site) {
        printf("Sound log: code not recognised (not FH1 or FH2 1.02), off\n");
        return;
    }
    // A data page: it holds the two function cells and stays read-write.
    auto* cells = reinterpret_cast<uint64_t*>(stub_page_take(page_size));
    cells[0] = reinterpret_cast<uint64_t>(&sound_log);
    if (!set_rip_target(site->load, 7, &cells[0])) {
        printf("Sound log: no cell within 2 GiB of the image, off\n");
        return;
    }
    memset(image + site->filter + 9, 0x90, 6);
    printf("Sound log: on for %s (sound engine messages print as Sound[level])\n", site->title);

    if (!holds_pattern(image_bytes, site->test, test_pattern) ||
        !holds_pattern(image_bytes, site->call, call_pattern) ||
        !site_in_segment(segments, count, site->call, 7, image_bytes) ||
        !site_in_segment(segments, count, site->test + 10, 2, image_bytes)) {
        printf("Sound report: code not recognised, off\n");
        return;
    }
    cells[1] = reinterpret_cast<uint64_t>(&sound_report);
    if (!set_rip_target(site->call, 7, &cells[1])) return;
    image[site->test + 10] = 0x90;
    image[site->test + 11] = 0x90;
    printf("Sound report: on\n");
}
