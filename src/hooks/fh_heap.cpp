// Farhollow render-target heap: the data table that sizes the GPU heaps and
// the direct-memory total, enlarged by ZARN_FH3_RTHEAP_MB and ZARN_FH3_RT_MB;
// past 4 GiB the game's heap set-up must keep the size in 64 bits.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hooks/hook_sites.h"
#include "hooks/hooks.h"
#include "hooks/hooks_options.h"

namespace {

constexpr uint64_t mib = 1048576;
constexpr uint64_t four_gib = 0x100000000ull;

// Offsets count from the start of the image; by_bytes leaves 0 in a field whose value it did not
// find.
struct heap_cells {
    uint64_t heap, render_targets, region, direct_total; // image offsets of the 64-bit values
    const char* name;
};

// 0 to 4096 MiB; absent or empty is 0. False for anything else.
bool read_mb(const char* name, const std::string& value, uint64_t* out) {
    const char* text = value.c_str();
    *out = 0;
    // An unset option counts as 0, and patch_fh3_rt_heap leaves the image alone when both options
    // are 0.
    if (!*text) return true;
    char* end = nullptr;
    const unsigned long long v = strtoull(text, &end, 10);
    // strtoull accepts a sign and leading blanks and wraps a negative number into the unsigned
    // range, so the first character is tested as well. *end rejects text such as 512MB, and a
    // number too large for 64 bits comes back as the maximum and fails the 4096 limit.
    if (*end || text[0] == '-' || text[0] == '+' || text[0] == ' ' || v > 4096) {
        printf("FH3 render target heap: bad %s=%s (0-4096)\n", name, text);
        return false;
    }
    *out = v;
    return true;
}

uint64_t value_at(uint64_t image_bytes, uint64_t offset) {
    uint64_t v = 0;
    // Comparing the room left, rather than offset + 8, cannot overflow. A value that does not fit
    // reads as 0, which matches none of the sizes fixed_102 expects.
    if (offset <= image_bytes && image_bytes - offset >= 8) memcpy(&v, image + offset, 8);
    return v;
}

bool fixed_102(uint64_t image_bytes, heap_cells* c) {
    static const uint8_t movabs[10] = {0x48, 0xBA, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x00};
    // 0x16F9C20 is the highest cell, 0x16F9C18, plus its 8 bytes, so this one test covers the
    // lower offsets read below. The cells are filled in after the last comparison, so a mismatch
    // leaves *c as it was.
    if (image_bytes < 0x16F9C20) return false;
    if (value_at(image_bytes, 0x16F8DD8) != 0xBEC00000 ||
        value_at(image_bytes, 0x16F9BF8) != 0x8BC4000 ||
        value_at(image_bytes, 0x16F9C18) != 0x2310BC00 ||
        memcmp(image + 0x316E93, movabs, sizeof movabs) != 0)
        return false;
    *c = {0x16F9C18, 0x16F9BF8, 0x16F8DD8, 0x316E95, "FH3"};
    return true;
}

// The record's eight head bytes and its 64-bit size, found once.
uint64_t find_record(uint64_t image_bytes, const uint8_t head[8], uint64_t size) {
    uint8_t record[16];
    memcpy(record, head, 8);
    memcpy(record + 8, &size, 8);
    // Head and size are searched as one 16-byte pattern, so a known size behind another head does
    // not match.
    const uint64_t at = fh_find_unique(image_bytes, record, sizeof record);
    // The result points at the size, past the head; 0 stays 0 so that callers can test it.
    return at ? at + 8 : 0;
}

bool by_bytes(uint64_t image_bytes, heap_cells* c) {
    static const uint8_t heap_head[8] = {0x85, 0, 0, 0, 0x06, 0, 0, 0};
    static const uint8_t region_head[8] = {0x03, 0, 0, 0, 0x02, 0, 0, 0};
    static const uint8_t rt_head[8] = {0x84, 0, 0, 0, 0x06, 0, 0, 0};
    static const uint8_t movabs[10] = {0x48, 0xBA, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x00};
    c->name = "FH3";
    c->heap = find_record(image_bytes, heap_head, 0x2310BC00);
    c->region = find_record(image_bytes, region_head, 0xBEC00000);
    // Both sizes are looked up again when either is missing, so a heap cell of one layout is never
    // paired with a region cell of the other.
    if (!c->heap || !c->region) {
        c->name = "FH1/FH2";
        c->heap = find_record(image_bytes, heap_head, 0x1F10BC00);
        c->region = find_record(image_bytes, region_head, 0xBAC00000);
    }
    c->render_targets = find_record(image_bytes, rt_head, 0x8BC4000);
    const uint64_t direct = fh_find_unique(image_bytes, movabs, sizeof movabs);
    // The 64-bit number follows two opcode bytes, just as 0x316E95 follows 0x316E93 in fixed_102.
    c->direct_total = direct ? direct + 2 : 0;
    return c->heap && c->region && c->render_targets && c->direct_total;
}

// Does no bounds check of its own: the offset has to come from a successful fixed_102 or by_bytes.
// Adding 0 writes the same value back.
void add(uint64_t offset, uint64_t bytes, uint64_t* before, uint64_t* after) {
    memcpy(before, image + offset, 8);
    *after = *before + bytes;
    memcpy(image + offset, after, 8);
}

// The heap set-up keeps a 32-bit size (mov eax, eax) that must stay 64-bit.
const char* widen_heap_size(uint64_t image_bytes, bool build_102) {
    // As long as the two-byte mov eax, eax it replaces, so the code after it does not move. That
    // instruction clears the upper half of rax, which would cut the size to 32 bits.
    static const uint8_t nop2[2] = {0x66, 0x90};
    if (build_102) {
        static const uint8_t init[6] = {0x48, 0x8B, 0x45, 0xC0, 0x89, 0xC0};
        if (image_bytes >= 0xD9B26B && memcmp(image + 0xD9B265, init, sizeof init) == 0) {
            // The pattern starts at 0xD9B265 and its last two bytes, at +4, are the instruction to
            // replace.
            memcpy(image + 0xD9B269, nop2, 2);
            return " (above 4 GiB: 64-bit heap size at 0xd9b269)";
        }
        return " (above 4 GiB, but the heap init at 0xd9b269 is not as expected: sizes wrap)";
    }
    static const uint8_t setup[15] = {0xEB, 0xD2, 0x0F, 0xAE, 0xE8, 0x4D, 0x89, 0x75,
                                      0x60, 0x48, 0x8B, 0x45, 0xC0, 0x89, 0xC0};
    if (const uint64_t at = fh_find_unique(image_bytes, setup, sizeof setup)) {
        // Of the 15 bytes matched, the last two, at +13, are the mov eax, eax.
        memcpy(image + at + 13, nop2, 2);
        return " (above 4 GiB: 64-bit heap size in the GPU heap set-up)";
    }
    // The 1.00 build's shift-and-merge sequence and its 64-bit replacement
    // are not built in: a build that would need them is told so.
    printf("Render target heap: the 64-bit heap init of the third title's 1.00 build is not "
           "built into this version\n");
    return " (above 4 GiB, but the GPU heap set-up is not as expected: sizes wrap)";
}

} // namespace

// Reads both options, locates all four cells and only then writes, so a table that is not
// recognised stays wholly unchanged. The heap widening comes last because it depends on the new
// region size.
void patch_fh3_rt_heap(uint64_t image_bytes) {
    uint64_t h = 0, r = 0;
    const HooksOptions& o = hooks_options();
    if (!read_mb("ZARN_FH3_RTHEAP_MB", o.fh3_rtheap_mb, &h) ||
        !read_mb("ZARN_FH3_RT_MB", o.fh3_rt_mb, &r))
        return;
    if (h == 0 && r == 0) return;

    heap_cells c{};
    const bool build_102 = fixed_102(image_bytes, &c);
    // The byte search runs only when the fixed offsets do not match; build_102 later picks the
    // matching branch of widen_heap_size.
    if (!build_102 && !by_bytes(image_bytes, &c)) {
        printf("FH3 render target heap: unexpected sizes %#llx/%#llx/%#llx/%#llx and no table "
               "found by its bytes, not patched\n",
               static_cast<unsigned long long>(value_at(image_bytes, 0x16F9C18)),
               static_cast<unsigned long long>(value_at(image_bytes, 0x16F9BF8)),
               static_cast<unsigned long long>(value_at(image_bytes, 0x16F8DD8)),
               static_cast<unsigned long long>(value_at(image_bytes, 0x316E95)));
        return;
    }
    uint64_t heap0, heap1, rt0, rt1, region0, region1, direct0, direct1;
    add(c.heap, h * mib, &heap0, &heap1);
    add(c.render_targets, r * mib, &rt0, &rt1);
    // The region and the direct total cover both pools, so they grow by the sum. With h = 1024 and
    // r = 64 the FH3 region goes from 3052 MiB (0xBEC00000) to 4140 MiB, which is past 4096 and
    // leads to widen_heap_size.
    add(c.region, (h + r) * mib, &region0, &region1);
    add(c.direct_total, (h + r) * mib, &direct0, &direct1);
    const char* suffix = region1 > four_gib ? widen_heap_size(image_bytes, build_102) : "";
    printf("%s render target heap: %llu -> %llu bytes (+%lu MB), render targets %llu -> %llu "
           "(+%lu MB), GPU region %llu -> %llu, direct total %llu -> %llu%s\n",
           c.name, static_cast<unsigned long long>(heap0), static_cast<unsigned long long>(heap1),
           static_cast<unsigned long>(h), static_cast<unsigned long long>(rt0),
           static_cast<unsigned long long>(rt1), static_cast<unsigned long>(r),
           static_cast<unsigned long long>(region0), static_cast<unsigned long long>(region1),
           static_cast<unsigned long long>(direct0), static_cast<unsigned long long>(direct1),
           suffix);
}
