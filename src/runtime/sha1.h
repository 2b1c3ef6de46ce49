// SHA-1, for import names only (not for anything that needs collision
// resistance).
#pragma once

#include <cstddef>
#include <cstdint>

struct sha1_ctx {
    uint32_t h[5];
    uint64_t length;
    uint8_t block[64];
    size_t used;
};

void sha1_init(sha1_ctx* ctx);
void sha1_update(sha1_ctx* ctx, const void* data, size_t size);
void sha1_final(sha1_ctx* ctx, uint8_t digest[20]);

// The block function, portable and with the CPU's SHA extensions; the
// hashes above use the second when sha1_hardware_available(). Both are
// public for the test that holds them equal.
bool sha1_hardware_available();
void sha1_compress_portable(uint32_t h[5], const uint8_t block[64]);
void sha1_compress_hardware(uint32_t h[5], const uint8_t block[64]);
