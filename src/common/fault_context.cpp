#include "common/fault_context.h"

#include <cpuid.h>
#include <ucontext.h>

#include <cstring>

namespace Common {

namespace {

// Page-fault error code bits.
constexpr u64 write_access = 1u << 1;
constexpr u64 instruction_fetch = 1u << 4;

// The frame's extended state: the software-reserved bytes of the legacy
// area describe it, the XSAVE header follows the legacy area.
constexpr std::size_t SwReserved = 464;
constexpr u32 XstateMagic = 0x46505853; // "FPXS"
constexpr std::size_t XsaveHeader = 512;
constexpr u64 AvxState = 1u << 2;
constexpr std::size_t YmmHighBytes = 16 * 16;

// Where the standard XSAVE layout keeps the upper halves of the YMM
// registers; read once before any fault can be handled, since a signal
// handler should not execute CPUID.
u32 YmmHighOffset() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(0xD, 2, &eax, &ebx, &ecx, &edx) || eax < YmmHighBytes) return 0;
    return ebx;
}
const u32 g_ymm_high_offset = YmmHighOffset();

// The upper half of YMM0 in the frame, the whole component brought out of
// its initial state (zeros) first; null when the frame has none.
u8* YmmHigh0(u8* area) {
    u32 magic = 0;
    u64 features = 0;
    u32 size = 0;
    std::memcpy(&magic, area + SwReserved, sizeof magic);
    std::memcpy(&features, area + SwReserved + 8, sizeof features);
    std::memcpy(&size, area + SwReserved + 16, sizeof size);
    if (magic != XstateMagic || !(features & AvxState) || g_ymm_high_offset < XsaveHeader + 64 ||
        g_ymm_high_offset + YmmHighBytes > size) {
        return nullptr;
    }
    u64 present = 0;
    std::memcpy(&present, area + XsaveHeader, sizeof present);
    if (!(present & AvxState)) {
        // Not saved: the bytes there are not the registers'.
        std::memset(area + g_ymm_high_offset, 0, YmmHighBytes);
        present |= AvxState;
        std::memcpy(area + XsaveHeader, &present, sizeof present);
    }
    return area + g_ymm_high_offset;
}

u64 Register(void* context, int index) {
    return static_cast<u64>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[index]);
}

} // namespace

u64 GetRip(void* context) {
    return Register(context, REG_RIP);
}

bool IsWriteError(void* context) {
    return (Register(context, REG_ERR) & write_access) != 0;
}

bool IsExecuteError(void* context) {
    return (Register(context, REG_ERR) & instruction_fetch) != 0;
}

bool SetVectorRegister0(void* context, const void* bytes, u32 width) {
    _libc_fpstate* const fp = static_cast<ucontext_t*>(context)->uc_mcontext.fpregs;
    if (fp == nullptr || (width != 16 && width != 32)) return false;
    u8* high = nullptr;
    if (width == 32 && (high = YmmHigh0(reinterpret_cast<u8*>(fp))) == nullptr) return false;
    const auto* from = static_cast<const u8*>(bytes);
    if (from != nullptr) {
        std::memcpy(&fp->_xmm[0], from, 16);
    } else {
        std::memset(&fp->_xmm[0], 0, 16);
    }
    if (high != nullptr) {
        if (from != nullptr) {
            std::memcpy(high, from + 16, 16);
        } else {
            std::memset(high, 0, 16);
        }
    }
    return true;
}

} // namespace Common
