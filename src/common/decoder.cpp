#include "common/decoder.h"

#include <algorithm>
#include <cstdint>

#include "platform/memory.h"

namespace Common {

DecoderImpl::DecoderImpl() {
    ZydisDecoderInit(&m_decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisFormatterInit(&m_formatter, ZYDIS_FORMATTER_STYLE_INTEL);
}

DecoderImpl::~DecoderImpl() = default;

std::string DecoderImpl::disassembleInst(ZydisDecodedInstruction& instruction,
                                         ZydisDecodedOperand* operands, u64 address) {
    char buffer[256] = {};
    const ZyanStatus status = ZydisFormatterFormatInstruction(
        &m_formatter, &instruction, operands, instruction.operand_count_visible, buffer,
        sizeof(buffer), address, ZYAN_NULL);
    if (!ZYAN_SUCCESS(status)) return {};
    return buffer;
}

ZyanStatus DecoderImpl::decodeInstruction(ZydisDecodedInstruction& instruction,
                                          ZydisDecodedOperand* operands, const void* data,
                                          std::size_t len) {
    return ZydisDecoderDecodeFull(&m_decoder, data, len, &instruction, operands);
}

ZyanStatus DecoderImpl::decodeInstructionAt(ZydisDecodedInstruction& instruction,
                                            ZydisDecodedOperand* operands, const void* address) {
    const std::size_t page = platform::allocation_page_size();
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const std::size_t in_page =
        std::min<std::size_t>(ZYDIS_MAX_INSTRUCTION_LENGTH, page - at % page);
    u8 bytes[ZYDIS_MAX_INSTRUCTION_LENGTH] = {};
    if (!platform::safe_read(address, bytes, in_page)) return ZYAN_STATUS_ACCESS_DENIED;
    std::size_t readable = in_page;
    if (in_page < sizeof(bytes) && platform::safe_read(reinterpret_cast<const void*>(at + in_page),
                                                       bytes + in_page, sizeof(bytes) - in_page)) {
        readable = sizeof(bytes);
    }
    return decodeInstruction(instruction, operands, bytes, readable);
}

} // namespace Common
