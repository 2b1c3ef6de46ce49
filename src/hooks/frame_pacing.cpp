// Frame pacing: the end-of-pipe tick assertion becomes a wait for the tick,
// and the job workers' spin count (and whether they may sleep) is set.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hooks/hook_sites.h"
#include "hooks/hooks.h"

namespace {

const char eop_message[] = "GetRenderFrameParams(frameToFreeInstancesFor)->m_gfxEopTick";
// Matching the NUL as well means that a longer string which merely begins with this text is not
// taken.
constexpr uint64_t eop_length = sizeof eop_message; // with its NUL: 60 bytes
constexpr uint64_t look_back = 54;
constexpr uint64_t min_lea = 10;

// Returns the offset of the first match. The size check comes first because the unsigned
// subtraction below would wrap; end is one past the last offset where the bytes still fit.
uint64_t find_first(uint64_t image_bytes, const void* bytes, uint64_t length) {
    if (image_bytes < length) return site_not_found;
    const uint8_t* at = image;
    const uint8_t* end = image + (image_bytes - length) + 1;
    while (at < end) {
        const void* hit =
            memchr(at, static_cast<const uint8_t*>(bytes)[0], static_cast<size_t>(end - at));
        if (!hit) break;
        const uint8_t* h = static_cast<const uint8_t*>(hit);
        if (memcmp(h, bytes, length) == 0) return static_cast<uint64_t>(h - image);
        at = h + 1;
    }
    return site_not_found;
}

// Copied because the offset need not be aligned. The caller has to make sure that four bytes are
// there.
int32_t rel32_at(uint64_t offset) {
    int32_t d;
    memcpy(&d, image + offset, 4);
    return d;
}

// The compare cmp qword [reg+disp32], 0 at c (SIB or not), then jne rel8 to
// past the lea, then the failure path's mov rax, [rip+disp32] or call rel32.
// Returns the failure path's offset, or 0. Everything read lies before lea.
uint64_t compare_at(uint64_t c, uint64_t lea) {
    const uint8_t* p = image + c;
    if ((p[0] != 0x48 && p[0] != 0x49) || p[1] != 0x83) return 0;
    const uint8_t modrm = p[2];
    // Mode 2 means a 32-bit displacement, and 7 in the middle field selects the compare within
    // this opcode group.
    if ((modrm >> 6) != 2 || ((modrm >> 3) & 7) != 7) return 0;
    const uint64_t sib = (modrm & 7) == 4 ? 1 : 0;
    // Three leading bytes, the SIB byte if present, four of displacement and one immediate: the
    // jne sits at c + 8, or c + 9 with a SIB.
    const uint64_t jne = c + 3 + sib + 4 + 1;
    const uint64_t path = jne + 2;
    if (path + 4 > lea) return 0; // the four bytes written lie before the lea
    if (p[3 + sib + 4] != 0x00 || image[jne] != 0x75) return 0;
    const uint64_t target = path + static_cast<uint64_t>(static_cast<int8_t>(image[jne + 1]));
    // The distance is sign-extended, so a backward jump lands at or before the lea and is refused
    // here as well.
    if (target <= lea) return 0;
    const uint8_t* f = image + path;
    const bool mov_rax = f[0] == 0x48 && f[1] == 0x8B && f[2] == 0x05;
    if (!mov_rax && f[0] != 0xE8) return 0;
    return path;
}

} // namespace

// Works backward from the message: finds its text, then each lea that addresses it, then the
// nearest matching compare before that lea, and overwrites the start of the failure path so that
// it returns to the compare.
void patch_eop_tick_wait(const boot_segment* segments, uint64_t count, uint64_t image_bytes) {
    const uint64_t text = find_first(image_bytes, eop_message, eop_length);
    if (text == site_not_found) {
        printf("Frame pacing: EOP tick message not found\n");
        return;
    }
    int patched = 0;
    for (uint64_t lea = min_lea; lea + 7 <= image_bytes; ++lea) {
        const uint8_t* p = image + lea;
        if (p[0] != 0x48 || p[1] != 0x8D || p[2] != 0x3D) continue;
        // The displacement counts from the end of the seven-byte lea. The cast through int64_t
        // keeps a negative one right when it is added to an unsigned offset.
        if (lea + 7 + static_cast<uint64_t>(static_cast<int64_t>(rel32_at(lea + 3))) != text)
            continue;
        const uint64_t earliest = lea > min_lea + look_back ? lea - look_back : min_lea;
        // The test runs before the decrement, so for a lea at 100 the candidates go from 99 down
        // to 46.
        for (uint64_t c = lea; c-- > earliest;) {
            const uint64_t path = compare_at(c, lea);
            if (!path) continue;
            if (!site_in_segment(segments, count, path, 4, image_bytes)) {
                printf("Frame pacing: the EOP tick check at %#llx lies outside the image's "
                       "segments, left alone\n",
                       static_cast<unsigned long long>(c));
                break;
            }
            const uint64_t sib = (image[c + 2] & 7) == 4 ? 1 : 0;
            // The jump distance counts from the end of these four bytes, at c + 14 without a SIB
            // and c + 15 with one, so -14 or -15 leads back to c and the compare runs again until
            // the value is no longer zero.
            const uint8_t wait[4] = {0xF3, 0x90, 0xEB,
                                     static_cast<uint8_t>(-static_cast<int>(14 + sib))};
            memcpy(image + path, wait, 4);
            printf("Frame pacing: the EOP tick check at %#llx waits for the GPU\n",
                   static_cast<unsigned long long>(c));
            ++patched;
            break;
        }
    }
    if (!patched) printf("Frame pacing: EOP tick check not found\n");
}

void patch_job_spin(const boot_segment* segments, uint64_t segment_count, uint64_t image_bytes,
                    const char* spin, int sleep) {
    // Used when no count is given; the immediate is then written back with the same 1000.
    long count = 1000;
    if (spin) {
        char* end = nullptr;
        errno = 0;
        count = strtol(spin, &end, 0);
        // Refuses an empty string, trailing characters, negative numbers, overflow and values
        // beyond a signed 32-bit immediate. Base 0 lets hexadecimal such as 0x3E8 through.
        if (!*spin || *end || count < 0 || errno || count > 0x7FFFFFFF) {
            printf("Job spin: bad ZARN_JOB_SPIN=%s\n", spin);
            return;
        }
    }
    static const uint8_t loop[8] = {0x49, 0x81, 0xF8, 0xE8, 0x03, 0x00, 0x00, 0x7C};
    static const uint8_t test[4] = {0x80, 0x7F, 0x59, 0x00};
    uint64_t found = 0, at = 0;
    // Starts at 6 because the check looks six bytes back.
    for (uint64_t i = 6; image_bytes > 13 && i + 8 <= image_bytes; ++i) {
        const uint8_t* p = image + i;
        if (p[0] != 0x49 || memcmp(p, loop, 8) != 0) continue;
        if (memcmp(p - 6, test, 4) != 0 || p[-2] != 0x74) continue;
        ++found;
        at = i;
    }
    // Two matches are as bad as none: nothing shows which is the worker loop, so neither is
    // changed.
    if (found != 1) {
        printf("Job spin: worker wait loop %s\n",
               found ? "found more than once, left alone" : "not found");
        return;
    }
    // The je before the loop and the loop's immediate.
    if (!site_in_segment(segments, segment_count, at - 2, 9, image_bytes)) {
        printf("Job spin: worker wait loop at %#llx lies outside the image's segments, left "
               "alone\n",
               static_cast<unsigned long long>(at));
        return;
    }
    const uint32_t v = static_cast<uint32_t>(count);
    memcpy(image + at + 3, &v, 4);
    // Two bytes of no-op replace the je, so that jump is never taken.
    if (sleep) {
        image[at - 2] = 0x66;
        image[at - 1] = 0x90;
    }
    printf("Job spin: job workers spin %ld times before they sleep (was 1000)%s, at %#llx\n", count,
           sleep ? ", and may sleep in gameplay too" : "", static_cast<unsigned long long>(at));
}
