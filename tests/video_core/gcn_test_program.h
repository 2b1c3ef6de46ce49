// Assembled GCN programs for the tests that run them: read from the build's
// shader folder and written into guest memory as the driver leaves them.
#pragma once

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/types.h"

namespace GcnTest {

constexpr u32 Type3(u32 opcode, u32 count) {
    return 0xC0000000u | (count << 16) | (opcode << 8);
}

// The words of dir/name.bin; a missing file fails the test and gives none.
inline std::vector<u32> ReadProgram(const std::string& dir, const std::string& name) {
    std::ifstream file{dir + "/" + name + ".bin", std::ios::binary};
    std::vector<char> bytes{std::istreambuf_iterator<char>{file}, {}};
    EXPECT_FALSE(bytes.empty()) << name;
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// The program, padded to its information block as the 0xBEEB03FF header
// word's immediate places it, then the "OrbShdr" block with length and hash.
inline void WriteShader(u64 address, std::vector<u32> words, u64 hash) {
    const u32 code_dwords = static_cast<u32>(words.size());
    const u32 imm = (code_dwords - 1) / 2;
    words[1] = imm;
    words.resize(imm * 2 + 2, 0);
    u8* at = reinterpret_cast<u8*>(address);
    std::memcpy(at, words.data(), words.size() * 4);
    u8* block = at + words.size() * 4;
    const char signature[8] = {'O', 'r', 'b', 'S', 'h', 'd', 'r', 7};
    std::memcpy(block, signature, 8);
    const u32 length = code_dwords << 10;
    std::memcpy(block + 8, &length, 4);
    std::memset(block + 12, 0, 4);
    std::memcpy(block + 16, &hash, 8);
}

} // namespace GcnTest
