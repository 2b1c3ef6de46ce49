// The GCN instruction decoder. Decoding is total over guest words: every
// word sequence gives records or a TranslationError, and nothing is read
// past the slice's end.
#pragma once

#include <cstddef>
#include <span>

#include "shader_recompiler/frontend/instruction.h"

namespace Shader::Gcn {

// A cursor over one shader's code words.
class GcnCodeSlice {
  public:
    GcnCodeSlice(const u32* begin, const u32* end) : start{begin}, cursor{begin}, limit{end} {}
    explicit GcnCodeSlice(std::span<const u32> code)
        : GcnCodeSlice(code.data(), code.data() + code.size()) {}

    [[nodiscard]] bool atEnd() const { return cursor >= limit; }
    [[nodiscard]] std::size_t remaining() const { return static_cast<std::size_t>(limit - cursor); }
    // Byte offset of the cursor from the slice's start.
    [[nodiscard]] u32 offset() const { return static_cast<u32>((cursor - start) * 4); }

    // Callers check `remaining` first.
    [[nodiscard]] u32 peek() const { return *cursor; }
    u32 readu32() { return *cursor++; }
    u64 readu64() {
        const u64 low = cursor[0];
        const u64 high = cursor[1];
        cursor += 2;
        return low | (high << 32);
    }

  private:
    const u32* start;
    const u32* cursor;
    const u32* limit;
};

// The encoding of an instruction's first word; ILLEGAL when none matches.
InstEncoding GetInstructionEncoding(u32 word);
// Instructions whose literal is an extra operand rather than the value of a
// source field: S_SETREG_IMM32_B32, V_MADMK_F32, V_MADAK_F32.
bool HasAdditionalLiteral(InstEncoding encoding, Opcode opcode);
// The VOP3 forms with a scalar second destination.
bool IsVop3BEncoding(Opcode opcode);
// The row index of an opcode in its encoding's format table (for VOP3 the
// raw VOP3 number).
u32 MapEncodingOp(InstEncoding encoding, Opcode opcode);

// Keeps no state between calls: one context may decode any number of
// instructions, and contexts on different threads do not meet.
class GcnDecodeContext {
  public:
    // Decodes the instruction at the cursor and moves the cursor past it.
    // Raises a TranslationError for a word that is no instruction, an
    // instruction without a complete format row, a malformed DPP control and
    // an instruction cut by the slice's end.
    GcnInst decodeInstruction(GcnCodeSlice& code);
    // The same into a record of the caller's (every field is written), which
    // spares a copy of the record when decoding into a list.
    void decodeInstruction(GcnCodeSlice& code, GcnInst& inst);
};

} // namespace Shader::Gcn
