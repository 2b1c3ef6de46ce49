#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

// The plain entry points, taken before common/xxhash.h makes their names
// stand for the dispatching ones.
#include <xxhash.h>
namespace {
const auto plain_64 = &XXH3_64bits;
const auto plain_64_seed = &XXH3_64bits_withSeed;
const auto plain_128 = &XXH3_128bits;
} // namespace

#include "common/xxhash.h"

namespace {

// Stored files and keys hold these hashes: the vector paths must give the
// plain path's value at every length class (short, mid, long, several
// blocks) and when fed in pieces.
TEST(Xxh3, DispatchingEntryPointsGiveThePlainHashes) {
    std::vector<unsigned char> bytes((4u << 20) + 13);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
    for (std::size_t size : {0u, 1u, 3u, 16u, 17u, 128u, 129u, 240u, 241u, 352u, 1024u, 1025u,
                             65543u, 1u << 20, (4u << 20) + 13}) {
        SCOPED_TRACE(size);
        const unsigned char* data = bytes.data() + (size & 7);
        if (size > bytes.size() - 8) data = bytes.data();
        EXPECT_EQ(XXH3_64bits(data, size), plain_64(data, size));
        EXPECT_EQ(XXH3_64bits_withSeed(data, size, 0x9E3779B97F4A7C15ull),
                  plain_64_seed(data, size, 0x9E3779B97F4A7C15ull));
        const XXH128_hash_t wide = XXH3_128bits(data, size), plain_wide = plain_128(data, size);
        EXPECT_EQ(wide.low64, plain_wide.low64);
        EXPECT_EQ(wide.high64, plain_wide.high64);
        XXH3_state_t* state = XXH3_createState();
        ASSERT_NE(state, nullptr);
        XXH3_64bits_reset(state);
        for (std::size_t at = 0; at < size; at += 1000)
            XXH3_64bits_update(state, data + at, size - at < 1000 ? size - at : 1000);
        EXPECT_EQ(XXH3_64bits_digest(state), plain_64(data, size));
        XXH3_freeState(state);
    }
}

} // namespace
