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
