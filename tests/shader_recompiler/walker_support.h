// Support of the walker tests: a program of constant reads over the user
// data, compiled into a walker by the walker compiler and run into the
// shader's flat buffer, over guest memory mapped at its guest addresses.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "entry_support.h"
#include "ir_passes_support.h"

namespace WalkerTest {

using namespace PassTest;

struct Walk {
    Walk();

    // The table the 64-bit pointer in user-data registers reg, reg + 1 leads to.
    Value Table(u32 reg);
    // The table a pointer in two dwords of a table leads to.
    Value Nested(const Value& table, u32 dword);
    Inst* Read(const Value& table, u32 offset) { return Read(table, ir.Imm32(offset)); }
    Inst* Read(const Value& table, const U32& offset);
    void Point(u32 reg, u64 address);
    // Compiles the walker; the pass runs it once.
    void Compile();
    // Runs the walker again into the flat buffer.
    void Refresh() { p.info.RefreshFlatBuf(); }

    [[nodiscard]] u32 Slot(const Inst* read) const;
    [[nodiscard]] u32 Flat(const Inst* read) const { return Flat(Slot(read)); }
    [[nodiscard]] u32 Flat(u32 slot) const { return p.info.flattened_ud_buf.at(slot); }

    Prog p{"A", {}};
    IREmitter ir;
    std::array<u32, 16> ud{};
};

// The dwords of guest memory at an address, written in place.
void Write(u64 address, const std::vector<u32>& words);

// Sealed walker code of the given instructions' bytes, ending with ret.
std::vector<u8> Sealed(std::vector<u8> body);

// Counts lines of the captured text holding the needle.
std::size_t Count(const std::string& text, const std::string& needle);

} // namespace WalkerTest
