// The host's x86-64 decoder and Intel-syntax formatter. Immutable after
// construction, so fault handlers on any thread may use it; all decoding
// state lives in the caller's records.
#pragma once

#include <cstddef>
#include <string>

#include <Zydis/Zydis.h>

#include "common/singleton.h"
#include "common/types.h"

namespace Common {

class DecoderImpl {
  public:
    DecoderImpl();
    ~DecoderImpl();

    // Formats the visible operands; at most 255 characters.
    std::string disassembleInst(ZydisDecodedInstruction& instruction, ZydisDecodedOperand* operands,
                                u64 address);

    // Decodes one instruction from `len` readable bytes at `data`.
    ZyanStatus decodeInstruction(ZydisDecodedInstruction& instruction,
                                 ZydisDecodedOperand* operands, const void* data,
                                 std::size_t len = ZYDIS_MAX_INSTRUCTION_LENGTH);

    // Decodes at an address that may not be readable, such as a faulting
    // one: the bytes are copied out first, never past the last readable
    // page. ZYAN_STATUS_ACCESS_DENIED when the first byte is unreadable.
    ZyanStatus decodeInstructionAt(ZydisDecodedInstruction& instruction,
                                   ZydisDecodedOperand* operands, const void* address);

  private:
    ZydisDecoder m_decoder;
    ZydisFormatter m_formatter;
};

using Decoder = Singleton<DecoderImpl>;

} // namespace Common
