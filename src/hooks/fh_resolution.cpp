// Farhollow render resolution: the immediate stores that size the video
// settings structure, found at the third title's fixed offsets or by bytes,
// rewritten before the game starts; and the thread that logs the structure.

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "hooks/hook_sites.h"
#include "hooks/hooks.h"

// Image offset of the video settings structure. fh_res_find sets it and fh3_res_log reads it, so a
// successful search has to come before the logging thread starts.
uint64_t fh_res_struct = 0;

namespace {

// Tells new_value which part of the requested size a store receives; the last column of
// fh3_res_sites holds these numbers.
enum : uint32_t {
    kind_output_width = 0,
    kind_render_width = 1,
    kind_render_height = 2,
    kind_largest_width = 3,
    kind_largest_height = 4,
    kind_output_height = 5
};

// The game's own largest buffer, used as a floor: a smaller render size does not shrink it.
constexpr uint32_t largest_width = 2560, largest_height = 1216;

// Each record is the store's image offset, its ModRM byte, its displacement into the structure,
// the value expected there and the kind. A store is 7 bytes long, hence 0xE396B3 followed by
// 0xE396BA. The first ten records also serve the byte search, so their order has to match
// fh2_res_offsets.
const fh_res_site fh3_res_sites[14] = {
    {0xE396B3, 0x40, 0x08, 1920, 0}, {0xE396BA, 0x40, 0x0C, 1080, 5},
    {0xE396C8, 0x40, 0x18, 1920, 1}, {0xE396CF, 0x40, 0x1C, 1080, 2},
    {0xE396DD, 0x40, 0x24, 1920, 1}, {0xE396E4, 0x40, 0x28, 1080, 2},
    {0xE39715, 0x40, 0x30, 2560, 3}, {0xE3971C, 0x40, 0x34, 1216, 4},
    {0xE39723, 0x40, 0x38, 1920, 1}, {0xE3972A, 0x40, 0x3C, 1080, 2},
    {0x565002, 0x40, 0x30, 2560, 3}, {0x565009, 0x40, 0x34, 1216, 4},
    {0x56504A, 0x41, 0x30, 2560, 3}, {0x565051, 0x41, 0x34, 1216, 4},
};
constexpr uint64_t fh3_struct = 0x18C6B34;

// The first ten records, relative to the 1920x1080 output stores.
const uint64_t fh2_res_offsets[10] = {0x0, 0x7, 0x15, 0x1C, 0x2A, 0x31, 0x62, 0x69, 0x70, 0x77};

// The same 14 bytes that the first two records of fh3_res_sites describe, searched as one pattern.
const uint8_t output_stores[14] = {0xC7, 0x40, 0x08, 0x80, 0x07, 0x00, 0x00,
                                   0xC7, 0x40, 0x0C, 0x38, 0x04, 0x00, 0x00};
const uint8_t largest_stores[14] = {0xC7, 0x43, 0x30, 0x00, 0x0A, 0x00, 0x00,
                                    0xC7, 0x43, 0x34, 0xC0, 0x04, 0x00, 0x00};

bool holds_store(uint64_t image_bytes, const fh_res_site& s) {
    // The size is tested first because image_bytes - 7 would wrap to a huge number for a smaller
    // image.
    if (image_bytes < 7 || s.offset > image_bytes - 7) return false;
    const uint8_t* p = image + s.offset;
    uint32_t value;
    memcpy(&value, p + 3, 4);
    // The old value has to match too, so a store already rewritten with another size is no longer
    // recognised: fh_res_find must run before patch_fh3_resolution.
    return p[0] == 0xC7 && p[1] == s.modrm && p[2] == s.disp && value == s.value;
}

// For 3840x2160 the largest buffer becomes 3840x2160; for 1280x720 it stays 2560x1216. The output
// size follows the request only when all is set.
uint32_t new_value(const fh_res_site& s, uint32_t w, uint32_t h, bool all) {
    switch (s.kind) {
    case kind_render_width:
        return w;
    case kind_render_height:
        return h;
    case kind_largest_width:
        return w > largest_width ? w : largest_width;
    case kind_largest_height:
        return h > largest_height ? h : largest_height;
    case kind_output_width:
        return all ? w : s.value;
    case kind_output_height:
        return all ? h : s.value;
    default:
        return s.value;
    }
}

} // namespace

// Returns how many records it put in sites, which needs room for 14: 14 at the fixed offsets, 12
// or 10 by bytes, 0 when not found. The fixed path leaves *label as the caller set it. After a 0,
// sites may be partly filled and must not be used.
uint64_t fh_res_find(uint64_t image_bytes, fh_res_site* sites, const char** label) {
    bool fh3 = true;
    for (const fh_res_site& s : fh3_res_sites)
        fh3 = fh3 && holds_store(image_bytes, s);
    if (fh3) {
        memcpy(sites, fh3_res_sites, sizeof fh3_res_sites);
        fh_res_struct = fh3_struct;
        return 14;
    }

    const uint64_t at = fh_find_unique(image_bytes, output_stores, sizeof output_stores);
    static const uint8_t lea_rax[3] = {0x48, 0x8D, 0x05};
    // The lea that loads the structure's address starts 35 bytes before the stores. at < 35 covers
    // both a failed search and a subtraction that would wrap.
    if (at < 35 || memcmp(image + at - 35, lea_rax, 3) != 0) return 0;
    for (int i = 0; i < 10; ++i) {
        sites[i] = fh3_res_sites[i];
        // The spacing is that of the fixed table: the third record is at 0xE396C8 - 0xE396B3 =
        // 0x15.
        sites[i].offset = at + fh2_res_offsets[i];
        if (!holds_store(image_bytes, sites[i])) return 0;
    }
    int32_t d;
    memcpy(&d, image + at - 32, 4);
    // A lea displacement counts from the end of its 7-byte instruction, here at - 28, and is
    // signed, hence the sign extension. With at = 0x1000 and d = 0x200 the structure is at 0xFE4 +
    // 0x200 = 0x11E4.
    fh_res_struct = at - 28 + static_cast<uint64_t>(static_cast<int64_t>(d));
    *label = "FH1/FH2";

    const uint64_t big = fh_find_unique(image_bytes, largest_stores, sizeof largest_stores);
    // The largest-buffer pair is optional; without it the ten stores are still usable and the
    // label stays FH1/FH2.
    if (!big) return 10;
    sites[10] = {big, 0x43, 0x30, largest_width, kind_largest_width};
    sites[11] = {big + 7, 0x43, 0x34, largest_height, kind_largest_height};
    *label = "FH3";
    return 12;
}

void patch_fh3_resolution(const boot_segment* segments, uint64_t segment_count,
                          const fh_res_site* sites, uint64_t count, const char* label,
                          const char* text, int all_sites) {
    unsigned w = 0, h = 0;
    char extra;
    // The trailing %c makes sscanf return 3 for text such as 1920x1080p, so a result of 2 means
    // nothing follows the height.
    if (!text || sscanf(text, "%ux%u%c", &w, &h, &extra) != 2 || w < 640 || w > 7680 || h < 360 ||
        h > 4320) {
        printf("FH3 resolution: bad ZARN_FH3_RES=%s (WxH)\n", text ? text : "");
        return;
    }
    if (count == 0) {
        printf("FH3 resolution: the video settings were not found as expected, not patched "
               "(another game or version)\n");
        return;
    }
    // Every store's immediate must lie in a segment, or none is changed.
    for (uint64_t i = 0; i < count; ++i) {
        // The immediate starts 3 bytes into the store, after the opcode, ModRM and displacement
        // bytes, and is the only part rewritten.
        if (!site_in_segment(segments, segment_count, sites[i].offset + 3, 4, image_size)) {
            printf("%s resolution: a store at %#llx lies outside the image's segments, not "
                   "patched\n",
                   label, static_cast<unsigned long long>(sites[i].offset));
            return;
        }
    }
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t v = new_value(sites[i], w, h, all_sites);
        memcpy(image + sites[i].offset + 3, &v, 4);
    }
    const unsigned big_w = w > largest_width ? w : largest_width;
    const unsigned big_h = h > largest_height ? h : largest_height;
    printf("%s resolution: render %ux%u, largest buffer %ux%u, output %s (%zu sites from %#llx)\n",
           label, w, h, big_w, big_h, all_sites ? text : "1920x1080 (unchanged)",
           static_cast<size_t>(count), static_cast<unsigned long long>(sites[0].offset));
}

// Thread body that never returns. It polls twice a second and prints the 34 values at first sight
// and after each change.
void* fh3_res_log(void*) {
    constexpr size_t bytes = 136, values = bytes / 4, line_limit = 1008;
    uint32_t last[values] = {};
    bool printed = false;
    for (;;) {
        usleep(500000);
        uint32_t now[values];
        // One copy is used for the zero test, the comparison and the printout, so all three see
        // the same numbers.
        memcpy(now, image + fh_res_struct, bytes);
        bool zero = true;
        for (uint32_t v : now)
            zero = zero && v == 0;
        // All zeros are skipped without touching last, so the same values coming back after a zero
        // spell are not printed again.
        if (zero || (printed && memcmp(now, last, bytes) == 0)) continue;
        char line[1100];
        int n = snprintf(line, sizeof line, "FH3 resolution struct %s:", printed ? "changed" : "");
        // An entry takes at most 17 characters, so one begun below the 1008 limit still ends
        // inside the 1100-byte line.
        for (size_t i = 0; i < values && n < static_cast<int>(line_limit); ++i)
            n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s+%02zx=%u",
                          i % 8 == 0 ? "\n  " : " ", i * 4, now[i]);
        printf("%s\n", line);
        fflush(stdout);
        memcpy(last, now, bytes);
        printed = true;
    }
}
