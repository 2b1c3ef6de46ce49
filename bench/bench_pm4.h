// Pieces the draw benchmarks build their command streams from: PM4 type-3
// headers, llvm-mc shaders read from their build folder, and a shader
// written into guest memory with its information block.
#pragma once

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/types.h"

namespace bench {

constexpr u32 Type3(u32 opcode, u32 count) {
    return 0xC0000000u | (count << 16) | (opcode << 8);
}

inline std::vector<u32> Gcn(const char* dir, const char* name) {
    std::ifstream file{std::string{dir} + "/" + name + ".bin", std::ios::binary};
    std::vector<char> bytes{std::istreambuf_iterator<char>{file}, {}};
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// The program padded to its information block, then the "OrbShdr" block.
inline bool WriteShader(u64 address, std::vector<u32> words, u64 hash) {
    if (words.size() < 2) return false;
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
    return true;
}

} // namespace bench
