// The one code buffer of all walkers, as the walker compiler appends to it:
// a fixed region, readable, writable and executable, to which code is only
// ever appended, so an address once handed out stays valid. Internal to
// the walker run time and compiler.
#pragma once

#ifndef XBYAK_NO_EXCEPTION
#define XBYAK_NO_EXCEPTION
#endif
#include <mutex>

#include <xbyak/xbyak.h>

#include "common/types.h"

namespace Shader::SrtCode {

inline constexpr u64 BufferBytes = 32ull << 20;

// Layout of SrtWalkCtx as walker code addresses it.
inline constexpr u32 CtxSources = 8;
inline constexpr u32 CtxLimit = 16;
inline constexpr u32 CtxZeroValue = 24;
inline constexpr u32 CtxZeroDword = 32;
inline constexpr u32 CtxLanes = 40;
inline constexpr u32 CtxStep = 72;
// Bytes of the user data, the table a walk starts from.
inline constexpr u32 UserDataBytes = 64;
// Most bytes a walker reads from one table at immediate offsets; reads past
// it are bounded one by one instead.
inline constexpr u32 ExtentCap = 64 * 1024;
// The hash that seals each walker's code follows its ret.
inline constexpr u32 SealBytes = 8;
// Before each walker: how many flat dwords it writes.
inline constexpr u32 HeaderBytes = 8;

// The appender's hold on the buffer. Code emitted through the generator
// becomes walker code on Commit, which seals it and records the flat dwords
// it writes; destroyed without it, the appended bytes are dropped. The
// generator's errors are this thread's, cleared at start.
class Append {
  public:
    Append();
    ~Append();
    Append(const Append&) = delete;
    Append& operator=(const Append&) = delete;

    [[nodiscard]] Xbyak::CodeGenerator& Gen();
    // Where the code being appended starts.
    [[nodiscard]] const u8* Start() const;
    // False when the buffer ran out; nothing is kept then.
    [[nodiscard]] bool Commit(u64 flat_dwords);

  private:
    std::unique_lock<std::mutex> lock;
    std::size_t start;
    bool committed = false;
};

// Whether walker code may copy runs of dwords with AVX2 on this host.
[[nodiscard]] bool VectorCopies();

// The used part of the buffer: [Begin, End).
[[nodiscard]] u64 Begin();
[[nodiscard]] u64 End();
// The flat dwords a walker of the buffer writes; false for an address that
// is no walker's.
[[nodiscard]] bool FlatDwordsOf(const void* walker, u64& flat_dwords);

} // namespace Shader::SrtCode
