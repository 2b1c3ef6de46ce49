// The SHA-1 block function with the CPU's SHA extensions against the
// portable one; the hashes through either against hashlib are checked by
// the NID test.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/sha1.h"

namespace {

TEST(Sha1, HardwareBlocksMatchThePortableOnes) {
    if (!sha1_hardware_available()) GTEST_SKIP() << "no SHA extensions on this CPU";
    uint32_t portable[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    uint32_t hardware[5];
    memcpy(hardware, portable, sizeof portable);
    // Chained blocks of varied bytes, and the all-zero and all-one blocks.
    uint8_t block[64];
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int n = 0; n < 66; ++n) {
        for (uint8_t& b : block) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<uint8_t>(n == 64 ? 0 : n == 65 ? 0xFF : x >> 56);
        }
        sha1_compress_portable(portable, block);
        sha1_compress_hardware(hardware, block);
        ASSERT_EQ(memcmp(portable, hardware, sizeof portable), 0) << "block " << n;
    }
}

TEST(Sha1, PaddingAcrossTheBlockEnd) {
    // FIPS 180 examples: one block, and a message whose padding needs a second.
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (const auto& c : cases) {
        sha1_ctx ctx;
        sha1_init(&ctx);
        sha1_update(&ctx, c.text, strlen(c.text));
        uint8_t digest[20];
        sha1_final(&ctx, digest);
        char hex[41];
        for (int i = 0; i < 20; ++i)
            snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(hex, c.digest) << c.text;
    }
}

} // namespace
