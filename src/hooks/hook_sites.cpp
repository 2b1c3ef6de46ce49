/*
 * Finds places in the game's code and redirects them into stubs. A search yields an offset only
 * when its match is unique, since a patch at the wrong copy would corrupt the game. An installer
 * then checks the offset against the segments, takes a writable page, fills it through the code
 * writer, seals it and writes the jump. The reach of that jump has to be tested before it is
 * written, because the displacement is cut to 32 bits without a check.
 */
#include "hooks/hook_sites.h"

#include <cstring>
#include <initializer_list>

#include "hooks/pair_scan.h"
#include "platform/memory.h"
#include "runtime/services.h"

namespace {

constexpr int max_tokens = 64;

// Only the first count entries of both arrays are filled; a wildcard has fixed false and its value
// is not compared.
struct parsed_pattern {
    uint8_t value[max_tokens];
    bool fixed[max_tokens];
    int count = 0;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Appends to p, which must start with a count of 0. Null or empty text, a lone digit, an
// upper-case digit or a 65th token makes the whole pattern invalid.
bool parse(const char* text, parsed_pattern* p) {
    if (!text) return false;
    for (;;) {
        while (*text == ' ')
            ++text;
        if (!*text) break;
        if (p->count == max_tokens) return false;
        const char a = text[0], b = text[1];
        if (!b) return false;
        if (a == '?' && b == '?') {
            p->fixed[p->count] = false;
            p->value[p->count] = 0;
        } else {
            const int high = hex_digit(a), low = hex_digit(b);
            if (high < 0 || low < 0) return false;
            p->fixed[p->count] = true;
            p->value[p->count] = static_cast<uint8_t>(high << 4 | low);
        }
        ++p->count;
        text += 2;
    }
    return p->count > 0;
}

} // namespace

// Which byte a search scans for changes nothing but its speed.
void sample_byte_counts(const uint8_t* buffer, uint64_t size, uint32_t counts[256]) {
    constexpr uint64_t pieces = 16, piece = 4096;
    memset(counts, 0, 256 * sizeof counts[0]);
    if (size <= pieces * piece) {
        for (uint64_t i = 0; i < size; ++i)
            ++counts[buffer[i]];
        return;
    }
    // Rounding down keeps the last piece, at 15 * stride, inside the buffer; above 65536 bytes the
    // stride is at least 4096, so pieces do not overlap.
    const uint64_t stride = (size - piece) / (pieces - 1);
    for (uint64_t k = 0; k < pieces; ++k)
        for (uint64_t i = 0; i < piece; ++i)
            ++counts[buffer[k * stride + i]];
}

uint64_t zarn_signature_find(const uint8_t* buffer, uint64_t size,
                             const zarn_signature* signature) {
    parsed_pattern p;
    if (!signature || !parse(signature->pattern, &p)) return site_not_found;
    const uint64_t n = static_cast<uint64_t>(p.count);
    // The site must lie within the matched bytes, and n <= size keeps size - n below from
    // wrapping.
    if (n > size || signature->offset >= n) return site_not_found;

    uint32_t counts[256];
    sample_byte_counts(buffer, size, counts);
    // The two rarest fixed bytes pick the candidates, the full compare
    // decides; the first of equals.
    int lead = -1, second = -1;
    for (int k = 0; k < p.count; ++k) {
        if (!p.fixed[k]) continue;
        // A new rarest byte pushes the old one into second. Counts of 90, 5, 5, 2 end with lead 3
        // and second 1.
        if (lead < 0 || counts[p.value[k]] < counts[p.value[lead]]) {
            second = lead;
            lead = k;
        } else if (second < 0 || counts[p.value[k]] < counts[p.value[second]]) {
            second = k;
        }
    }
    if (lead < 0) return site_not_found;

    uint64_t found = site_not_found;
    bool several = false;
    // True means keep looking, after a mismatch as well as after the first match; a second match
    // settles the answer as ambiguous and returns false.
    const auto candidate = [&](const uint8_t* start) {
        for (int k = 0; k < p.count; ++k)
            if (p.fixed[k] && start[k] != p.value[k]) return true;
        if (found != site_not_found) {
            several = true;
            return false;
        }
        found = static_cast<uint64_t>(start - buffer) + signature->offset;
        return true;
    };
    // With size 10 and n 4 the last start is 6 and end is buffer + 7.
    const uint8_t* end = buffer + (size - n) + 1; // past the last start
    if (second >= 0) {
        scan_pair(buffer, end, static_cast<uint64_t>(lead), p.value[lead],
                  static_cast<uint64_t>(second), p.value[second], candidate);
    } else {
        // With a single fixed byte there is no pair to scan for, so memchr looks for that byte
        // alone, over the starts shifted by lead.
        const uint8_t* at = buffer + lead;
        const uint8_t* stop = end + lead;
        while (at < stop && !several) {
            const auto* hit = static_cast<const uint8_t*>(
                memchr(at, p.value[lead], static_cast<size_t>(stop - at)));
            if (!hit) break;
            candidate(hit - lead);
            at = hit + 1;
        }
    }
    return several ? site_not_found : found;
}

// A match at offset 0 gives the same answer as no match.
uint64_t find_unique_in(const uint8_t* buffer, uint64_t size, const uint8_t* bytes,
                        uint64_t length) {
    if (!buffer || !length || length > size) return 0;
    uint64_t count = 0, last = 0;
    const uint8_t* at = buffer;
    const uint8_t* end = buffer + (size - length) + 1;
    while (at < end) {
        const void* hit = memchr(at, bytes[0], static_cast<size_t>(end - at));
        if (!hit) break;
        const uint8_t* h = static_cast<const uint8_t*>(hit);
        // Moving on by one byte counts overlapping copies too: AA AA occurs twice in AA AA AA,
        // which returns 0.
        at = h + 1;
        if (memcmp(h, bytes, length) != 0) continue;
        ++count;
        last = static_cast<uint64_t>(h - buffer);
    }
    return count == 1 ? last : 0;
}

uint64_t fh_find_unique(uint64_t size, const uint8_t* bytes, uint64_t length) {
    return find_unique_in(image, size, bytes, length);
}

bool site_in_segment(const boot_segment* segments, uint64_t count, uint64_t site, uint64_t n,
                     uint64_t image_bytes) {
    // Subtracting from image_bytes avoids the wrap that site + n could have. For 14 bytes in an
    // image of 0x1000 the last site accepted is 0xFF2.
    if (site == site_not_found || n > image_bytes || site > image_bytes - n) return false;
    for (uint64_t i = 0; i < count; ++i) {
        const boot_segment& s = segments[i];
        // A segment that does not itself lie inside the image holds nothing.
        if (s.size > image_bytes || s.offset > image_bytes - s.size) continue;
        // s.size >= n must be tested before s.size - n is formed.
        if (s.offset <= site && s.size >= n && site - s.offset <= s.size - n) return true;
    }
    return false;
}

bool site_holds(uint64_t site, const uint8_t* expected, size_t n) {
    return memcmp(image + site, expected, n) == 0;
}

uint8_t* stub_page_take(size_t size) {
    void* p = runtime_low_map(size, 3);
    // This page may lie beyond a rel32 jump's reach from the image, so callers cannot assume a
    // redirection will fit.
    if (!p) p = platform::commit_anywhere(size, platform::prot_read | platform::prot_write);
    if (!p) fail("VirtualAlloc failed");
    return static_cast<uint8_t*>(p);
}

// The stubs must be complete by now, as the page loses its write permission here.
void stub_page_seal(uint8_t* page, size_t size) {
    if (!platform::protect(page, size, platform::prot_read | platform::prot_exec))
        fail("VirtualProtect failed");
    platform::flush_instruction_cache(page, size);
}

// The displacement counts from the end of the five-byte instruction: from 0x1000 to 0x1005 it is
// 0. The unsigned difference read as signed is negative for a target further down.
bool rel32_reaches(const uint8_t* from, const uint8_t* to) {
    const int64_t d = static_cast<int64_t>(reinterpret_cast<uint64_t>(to) -
                                           (reinterpret_cast<uint64_t>(from) + 5));
    return d >= INT32_MIN && d <= INT32_MAX;
}

// For a site at 0x1000 and a stub at 0x3000, d is 0x1FFB. The bytes are stored in several steps,
// so no thread may execute the site meanwhile.
void redirect_site(uint8_t* site, const uint8_t* stub, size_t n) {
    const int32_t d = static_cast<int32_t>(reinterpret_cast<uint64_t>(stub) -
                                           (reinterpret_cast<uint64_t>(site) + 5));
    site[0] = 0xE9;
    memcpy(site + 1, &d, 4);
    for (size_t i = 5; i < n; ++i)
        site[i] = 0x90;
}

// None of the writers checks for room; the caller's page must hold everything appended.
void code_writer::bytes(const uint8_t* b, size_t n) {
    memcpy(at + size, b, n);
    size += n;
}

void code_writer::bytes(std::initializer_list<uint8_t> list) {
    for (uint8_t b : list)
        byte(b);
}

void code_writer::u32(uint32_t v) {
    memcpy(at + size, &v, 4);
    size += 4;
}

void code_writer::u64(uint64_t v) {
    memcpy(at + size, &v, 8);
    size += 8;
}

// The zero displacement makes the jump read its target from the eight bytes right behind it, so
// these 14 bytes reach any address without changing a register.
void code_writer::jump_back(uint64_t target) {
    bytes({0xFF, 0x25, 0, 0, 0, 0});
    u64(target);
}
