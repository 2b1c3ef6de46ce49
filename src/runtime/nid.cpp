/*
 * Hashes a symbol name and the suffix with SHA-1 and writes 64 bits of the digest as 11 characters
 * and a terminating zero.
 */
#include "runtime/nid.h"

#include <cstdint>
#include <cstring>

#include "runtime/sha1.h"

namespace {

// The platform's fixed suffix hashed after every symbol name.
const uint8_t nid_suffix[16] = {0x3c, 0x7e, 0x19, 0xf0, 0xa2, 0xb6, 0x4d, 0x85,
                                0xe0, 0xf1, 0x7c, 0x3a, 0x9b, 0x2d, 0x6e, 0x48};
const char nid_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";

} // namespace

void runtime_nid(const char* symbol, char out[12]) {
    size_t len = strnlen(symbol, 256);
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, symbol, len);
    sha1_update(&ctx, nid_suffix, sizeof nid_suffix);
    uint8_t digest[20];
    sha1_final(&ctx, digest);
    uint64_t l = 0;
    // digest[7] ends up in the top byte, so the digest's first eight bytes are read as
    // little-endian.
    for (int i = 7; i >= 0; --i)
        l = (l << 8) | digest[i];
    for (int i = 0; i < 10; ++i)
        out[i] = nid_alphabet[(l >> (58 - 6 * i)) & 0x3F];
    // Ten characters cover 60 bits; the last four are shifted up to form a six-bit index.
    out[10] = nid_alphabet[(l & 0xF) << 2];
    out[11] = '\0';
}
