// What the title hooks share: the code-site searches, the segment test every
// installer makes before it writes, the stub pages and the relative-jump
// redirection into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "runtime/runtime.h"

// A site: a byte pattern and the offset of the site from the match start.
// Tokens are two lower-case hex digits or "??", at most 64 of them.
struct zarn_signature {
    const char* pattern;
    uint32_t offset;
};

inline constexpr uint64_t site_not_found = ~0ull;

// The site of the pattern's only match in buffer, else site_not_found (also
// for an invalid pattern).
uint64_t zarn_signature_find(const uint8_t* buffer, uint64_t size, const zarn_signature* signature);
// How often each byte value occurs in a few spread pieces of buffer (all of
// it when small): a search scans for the rarest of its pattern's bytes.
void sample_byte_counts(const uint8_t* buffer, uint64_t size, uint32_t counts[256]);
// Offset of the only copy of bytes in the first size bytes of the image, else
// 0 (none, several, or longer than size).
uint64_t fh_find_unique(uint64_t size, const uint8_t* bytes, uint64_t length);
// The same over any buffer: the one search both use.
uint64_t find_unique_in(const uint8_t* buffer, uint64_t size, const uint8_t* bytes,
                        uint64_t length);

// True when n bytes at site lie inside one segment and before image_size.
bool site_in_segment(const boot_segment* segments, uint64_t count, uint64_t site, uint64_t n,
                     uint64_t image_size);
// True when the bytes at image + site equal the expected ones; site + n must
// already be known to lie inside the image.
bool site_holds(uint64_t site, const uint8_t* expected, size_t n);

// A read-write page for stubs near the image, else anywhere; ends the process
// with "VirtualAlloc failed" when there is none. Never freed.
uint8_t* stub_page_take(size_t size);
// Makes the page read-execute ("VirtualProtect failed" ends the process) and
// flushes it.
void stub_page_seal(uint8_t* page, size_t size);
// True when a rel32 jump or call written at from (5 bytes) reaches to.
bool rel32_reaches(const uint8_t* from, const uint8_t* to);
// Writes E9 rel32 at site and NOPs up to n bytes (n >= 5); rel32_reaches
// must hold.
void redirect_site(uint8_t* site, const uint8_t* stub, size_t n);

// Appends machine code to a stub.
struct code_writer {
    uint8_t* at;
    size_t size = 0;

    void byte(uint8_t b) { at[size++] = b; }
    void bytes(const uint8_t* b, size_t n);
    void bytes(std::initializer_list<uint8_t> list);
    void u32(uint32_t v);
    void u64(uint64_t v);
    // FF 25 00 00 00 00 and the absolute target: the jump back to the game.
    void jump_back(uint64_t target);
    uint8_t* here() const { return at + size; }
};
