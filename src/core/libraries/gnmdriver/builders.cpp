/*
 * Writes the command packets behind the guest's graphics calls into a buffer that the caller
 * provides, and holds the register tables that reset the hardware state. The builders check their
 * arguments before the first write, so a refused call leaves the buffer as it was. Packets then go
 * in order, and many blocks end with a no-op whose length covers the rest of a fixed-size block.
 * The set and update forms of a shader stage share one writer. The init tables come from one list
 * of rows at compile time. sdk_version and liverpool are shared state, read here but not assigned.
 */
#include "core/libraries/gnmdriver/builders.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include "common/assert.h"
#include "common/log.h"
#include "runtime/services.h"
#include "amdgpu/liverpool.h"

namespace Libraries::GnmDriver {

// While this is 0, the internal context-reset calls pick the 32-word form; from 0x4000000 on they
// pick the 256-word form.
u32 sdk_version = 0;
// May be null: sceGnmSetGsRingSizes then skips its register writes and still reports success.
AmdGpu::Liverpool* liverpool = nullptr;

namespace {

// count is the number of words after the header, minus one. A register write with one value has
// two such words, the register and the value, so Type3(0x69, 1) gives 0xC0016900 and the packet is
// three words long.
constexpr u32 Type3(u32 opcode, u32 count) {
    return 0xC0000000u | (count << 16) | (opcode << 8);
}
// The command processor skips count + 1 words after this header, whatever they hold, so a block of
// k words needs a count of k - 2.
constexpr u32 NopHeader(u32 count) {
    return Type3(0x10, count);
}

// Appends packets at a cursor; the tables and the builders share it.
template <std::size_t N> struct TableWriter {
    std::array<u32, N> words{};
    std::size_t at = 0;
    // The tables are evaluated at compile time, so a write past N stops the build instead of
    // running over the array.
    constexpr void Put(u32 w) { words[at++] = w; }
    constexpr void Reg(u32 opcode, u32 reg, std::initializer_list<u32> values) {
        // The number of values serves as the count unchanged, because the register word adds one
        // and the count field is one less than the words that follow.
        Put(Type3(opcode, static_cast<u32>(values.size())));
        Put(reg);
        for (u32 v : values) {
            Put(v);
        }
    }
};

// kind chooses the packet and the register space that reg is an offset into. Kinds 0 and 4 ignore
// reg and count: ClearState writes a fixed 0, and NumInstances writes values[0].
struct InitRow {
    u32 kind; // 0 ClearState, 1 SH, 2 context, 3 uconfig, 4 NumInstances
    u32 reg;
    std::array<u32, 3> values;
    u32 count;
};

// The order is part of the data: MakeInit and MakeCtxInit400 pick rows by their position, counted
// from 1, so an inserted or moved row shifts every number they test. All rows together take 126
// words: 2 each for rows 1 and 20, 5 for row 40, which has three values, and 3 for each of the
// other 39.
constexpr std::array<InitRow, 42> InitRows350{{
    {0, 0, {0}, 1},
    {1, 0x216, {0xFFFFFFFF}, 1},
    {1, 0x217, {0xFFFFFFFF}, 1},
    {1, 0x215, {0}, 1},
    {2, 0x2F9, {0x2D}, 1},
    {2, 0x282, {0x8}, 1},
    {2, 0x280, {0x00080008}, 1},
    {2, 0x281, {0xFFFF0000}, 1},
    {2, 0x204, {0}, 1},
    {2, 0x206, {0x43F}, 1},
    {2, 0x83, {0xFFFF}, 1},
    {2, 0x317, {0x10}, 1},
    {2, 0x2FA, {0x3F800000}, 1},
    {2, 0x2FC, {0x3F800000}, 1},
    {2, 0x2FB, {0x3F800000}, 1},
    {2, 0x2FD, {0x3F800000}, 1},
    {2, 0x202, {0x00CC0010}, 1},
    {2, 0x30E, {0xFFFFFFFF}, 1},
    {2, 0x30F, {0xFFFFFFFF}, 1},
    {4, 0, {1}, 1},
    {1, 0x7, {0x001701FF}, 1},
    {1, 0x46, {0x001701FD}, 1},
    {1, 0x87, {0x001701FF}, 1},
    {1, 0xC7, {0x001701FD}, 1},
    {1, 0x107, {0x17}, 1},
    {1, 0x147, {0x001701FD}, 1},
    {1, 0x47, {0x1C}, 1},
    {2, 0x1B1, {0x2}, 1},
    {2, 0x101, {0}, 1},
    {2, 0x100, {0xFFFFFFFF}, 1},
    {2, 0x103, {0}, 1},
    {2, 0x284, {0}, 1},
    {2, 0x290, {0}, 1},
    {2, 0x2AE, {0}, 1},
    {2, 0x102, {0}, 1},
    {2, 0x292, {0}, 1},
    {2, 0x293, {0x06020000}, 1},
    {2, 0x2F8, {0}, 1},
    {2, 0x2DE, {0x1E9}, 1},
    {2, 0x295, {0x100, 0x100, 0x4}, 3},
    {3, 0x200, {0xE0000000}, 1},
    {2, 0x2AA, {0xFF}, 1},
}};

template <std::size_t N> constexpr void PutRow(TableWriter<N>& w, const InitRow& row) {
    switch (row.kind) {
    case 0:
        w.Put(Type3(0x12, 0));
        w.Put(0);
        break;
    case 4:
        w.Put(Type3(0x2F, 0));
        w.Put(row.values[0]);
        break;
    default: {
        // One packet shape serves the three register kinds and only the opcode differs. The row
        // takes count + 2 words.
        const u32 opcode = row.kind == 1 ? 0x76 : row.kind == 2 ? 0x69 : 0x79;
        w.Put(Type3(opcode, row.count));
        w.Put(row.reg);
        for (u32 i = 0; i < row.count; ++i) {
            w.Put(row.values[i]);
        }
    }
    }
}

// variant 0 plain, 1 the 175 form, 2 the 200 form, 3 the 350 form.
template <std::size_t N> constexpr std::array<u32, N> MakeInit(int variant) {
    TableWriter<N> w;
    // r counts from 1 to match the row numbers in the tests below, hence the r - 1 when indexing.
    for (u32 r = 1; r <= 42; ++r) {
        InitRow row = InitRows350[r - 1];
        const bool old = variant <= 1;
        // Rows 35 and 42, registers 0x102 and 0x2AA, belong to the 350 form only. Leaving them out
        // takes 6 words off 126, which gives the 120 of the 200 form; the two old forms also lose
        // row 27 and end at 117.
        if (variant != 3 && (r == 35 || r == 42)) continue;
        if (old && r == 27) continue;
        if (old && r >= 21 && r <= 26) {
            // One value for each of rows 21 to 26. The fifth, 0, belongs to row 25, register
            // 0x107, so r - 21 gives index 4 there.
            constexpr std::array<u32, 6> values{0x1FF, 0x1FF, 0x1FF, 0x1FF, 0, 0x1FF};
            row.values[0] = values[r - 21];
        }
        // The only difference between the plain and the 175 form is this value for register 0x293.
        if (variant == 0 && r == 37) row.values[0] = 0x06000000;
        PutRow(w, row);
    }
    // Reached during compile-time evaluation, the throw is a build error. It catches a table that
    // came out too short, which would otherwise end in zero words.
    if (w.at != N) throw "table size";
    return w.words;
}

constexpr auto kInitSequence = MakeInit<117>(0);
constexpr auto kInitSequence175 = MakeInit<117>(1);
constexpr auto kInitSequence200 = MakeInit<120>(2);
constexpr auto kInitSequence350 = MakeInit<126>(3);

// Three packets of 3, 2 and 7 words. The second is the same ClearState packet that row 1 of the
// init tables produces, and DrawInitDefault relies on that.
constexpr std::array<u32, 12> kClearStateSequence{
    0xC0012800, 0x80000000, 0x80000000, 0xC0001200, 0, 0xC0055800,
    0x2EC47FC0, 0xFFFFFFFF, 0,          0,          0, 0x0000000A,
};

constexpr std::array<u32, 15> MakeCtxInit() {
    TableWriter<15> w;
    w.Put(0xC0012800);
    w.Put(0x80000000);
    w.Put(0x80000000);
    w.Put(Type3(0x12, 0));
    w.Put(0);
    w.Put(Type3(0x2F, 0));
    w.Put(1);
    w.Reg(0x69, 0x102, {0});
    w.Reg(0x69, 0x202, {0x00CC0010});
    // The count of 0x11 makes this no-op 19 words long, and 13 words come before it, so the block
    // ends at 32. Only its first two words are in the table; the other 17 keep what the buffer
    // held and are skipped.
    w.Put(0xC0111000);
    w.Put(0);
    return w.words;
}

constexpr std::array<u32, 98> MakeCtxInit400() {
    TableWriter<98> w;
    w.Put(0xC0012800);
    w.Put(0x80000000);
    w.Put(0x80000000);
    for (u32 r = 1; r <= 42; ++r) {
        // Takes the context registers along with ClearState and NumInstances. The rows passed
        // over, 2 to 4, 21 to 27 and 41, are the SH and uconfig writes, so a context reset leaves
        // those registers alone.
        const bool take = r == 1 || (r >= 5 && r <= 20) || (r >= 28 && r <= 40) || r == 42;
        if (take) PutRow(w, InitRows350[r - 1]);
    }
    // The packets before this fill 96 words and the no-op covers 160, with 0x9E as its count,
    // which ends the block at word 256.
    w.Put(0xC09E1000);
    w.Put(0);
    if (w.at != 98) throw "table size";
    return w.words;
}

constexpr auto kCtxInitSequence = MakeCtxInit();
constexpr auto kCtxInitSequence400 = MakeCtxInit400();

// Builds a 256-word block from the clear sequence, the table and one no-op. Returns the words
// used, or 0 with nothing written when size is too small; a larger size is accepted and the words
// past 256 are left alone.
u32 DrawInitDefault(u32* cmdbuf, u32 size, std::span<const u32> table) {
    if (size < 256) return 0;
    std::copy(kClearStateSequence.begin(), kClearStateSequence.end(), cmdbuf);
    // The table's first two words are its ClearState packet, which the clear sequence has already
    // written, so the copy starts after them.
    const u32 n = static_cast<u32>(table.size()) - 2;
    std::copy(table.begin() + 2, table.end(), cmdbuf + 12);
    // The count shrinks as the table grows, so the block always ends at word 256. The plain table
    // leaves n = 115: the header sits at word 127 with a count of 242 - 115 = 127 and covers 129
    // words, up to word 255.
    cmdbuf[12 + n] = NopHeader(0xF2 - n);
    cmdbuf[13 + n] = 0;
    return 256;
}

// Copies a table that ends in its own no-op. block is the full length that this no-op reaches, 32
// or 256, and not the number of words copied.
template <std::size_t N>
u32 CopyContextTable(u32* cmdbuf, const std::array<u32, N>& table, u32 block) {
    std::copy(table.begin(), table.end(), cmdbuf);
    return block;
}

// A slot writer for the builders: packets in order, then the filler.
struct Slot {
    u32* out;
    // The next word to write. Builders may set it forward to jump over the body of a no-op they
    // have just started; the words jumped over keep their old contents.
    u32 at = 0;
    void Put(u32 w) { out[at++] = w; }
    void Reg(u32 opcode, u32 reg, std::initializer_list<u32> values) {
        Put(Type3(opcode, static_cast<u32>(values.size())));
        Put(reg);
        for (u32 v : values) {
            Put(v);
        }
    }
    void Sh(u32 reg, std::initializer_list<u32> values) { Reg(0x76, reg, values); }
    void Ctx(u32 reg, std::initializer_list<u32> values) { Reg(0x69, reg, values); }
    // A context write hidden in a no-op, which the command processor skips.
    void NopCtx(u32 reg, std::initializer_list<u32> values) {
        // Takes as many words as Ctx does for the same values, a header, one word for the register
        // and the values, so a stage's set and update forms have equal length and share one
        // filler.
        Put(NopHeader(static_cast<u32>(values.size())));
        Put(0xC01E0000 + reg);
        for (u32 v : values) {
            Put(v);
        }
    }
    void Context(bool update, u32 reg, std::initializer_list<u32> values) {
        if (update) {
            NopCtx(reg, values);
        } else {
            Ctx(reg, values);
        }
    }
    // Writes just the header and one zero word; the rest of the skipped range is left as it was.
    // The header's count must bring the block to exactly the size its builder checks for, so
    // adding or removing a packet means changing it too.
    void Filler(u32 header) {
        Put(header);
        Put(0);
    }
};

// Indexed by stage. The three nonzero bases come right after the program registers that the shader
// builders write: 0x4C after 0x48 to 0x4B, 0xCC after 0xC8 to 0xCB, and 0x14C after 0x148 to
// 0x14B.
constexpr std::array<u32, 7> indirect_sgpr_offsets{0, 0, 0x4C, 0, 0xCC, 0, 0x14C};

u32 Location(u32 stage, u32 offset) {
    // An offset of 0 means that no register is wanted and stays 0, without the base. Stage 2 with
    // offset 3 gives 0x4C + 3 = 0x4F.
    return offset == 0 ? 0 : indirect_sgpr_offsets[stage] + offset;
}

// Has to run before Location, as the limit of 6 on stage keeps the index inside the seven-entry
// table.
bool BadIndirect(const u32* cmdbuf, u32 stage, u32 vertex_offset, u32 instance_offset) {
    return !cmdbuf || stage > 6 || vertex_offset >= 16 || instance_offset >= 16;
}

bool IndexedStageOk(u32 stage) {
    // These are the stages with a nonzero register base. Only the indexed multi draws ask for
    // this.
    return stage == 2 || stage == 4 || stage == 6;
}

u32 Pred(u32 header, u32 flags) {
    // Only bit 0 of flags reaches the header; higher bits are dropped here and are up to the
    // caller.
    return header | (flags & 1);
}

s32 DrawIndirectCommon(u32* cmdbuf, u32 header, u32 data_offset, u32 stage, u32 vertex_offset,
                       u32 instance_offset, u32 flags, u32 initiator) {
    Slot s{cmdbuf};
    s.Put(Pred(header, flags));
    s.Put(data_offset);
    s.Put(Location(stage, vertex_offset));
    s.Put(Location(stage, instance_offset));
    s.Put(initiator);
    // The packet has 5 words and this no-op 4, which makes the 9 that the callers demand.
    s.Filler(0xC0021000);
    return 0;
}

s32 MultiCommon(u32* cmdbuf, u32 header, u32 data_offset, u32 max_count, u32 stage,
                u32 vertex_offset, u32 instance_offset, u32 flags, u32 stride, u32 initiator) {
    Slot s{cmdbuf};
    s.Put(Pred(header, flags));
    s.Put(data_offset);
    s.Put(Location(stage, vertex_offset));
    s.Put(Location(stage, instance_offset));
    s.Put(max_count);
    s.Put(stride);
    s.Put(initiator);
    // 7 packet words and 4 skipped words make the 11 that the callers demand.
    s.Filler(0xC0021000);
    return 0;
}

s32 CountMultiCommon(u32* cmdbuf, u32 header, u32 data_offset, u32 max_count, u64 count_addr,
                     u32 stage, u32 vertex_offset, u32 instance_offset, u32 flags, u32 stride,
                     u32 initiator) {
    Slot s{cmdbuf};
    s.Put(0xC0011000);
    s.Put(0);
    // The first no-op covers words 0 to 2, so the draw packet starts at word 3. It takes 10 words,
    // and the closing no-op covers 13 to 15, which ends the block at 16.
    s.at = 3;
    s.Put(Pred(header, flags));
    s.Put(data_offset);
    s.Put(Location(stage, vertex_offset));
    s.Put(Location(stage, instance_offset));
    // Bit 30 is set just when a count address is given; without one, the two address words below
    // are 0 as well.
    s.Put(count_addr != 0 ? 0x40000000 : 0);
    s.Put(max_count);
    s.Put(static_cast<u32>(count_addr));
    s.Put(static_cast<u32>(count_addr >> 32));
    s.Put(stride);
    s.Put(initiator);
    s.Filler(0xC0011000);
    return 0;
}

s32 Marker(u32* cmdbuf, u32 size, const char* name, u32 marker) {
    if (!cmdbuf || !name) return static_cast<s32>(ResultInvalid);
    const u32 l = static_cast<u32>(std::strlen(name));
    // The guest must have reserved exactly n + 2 words. A name of 3 characters gives 11 >> 2 = 2
    // plus (15 >> 3) * 2 = 2, so n is 4 and size must be 6. The same n is the no-op's count, which
    // makes the packet span the whole block.
    const u32 n = ((l + 8) >> 2) + ((l + 12) >> 3) * 2;
    if (size != n + 2) return static_cast<s32>(ResultInvalid);
    cmdbuf[0] = NopHeader(n);
    cmdbuf[1] = marker;
    auto* bytes = reinterpret_cast<u8*>(cmdbuf);
    // Clears the text area first, so that the bytes after the name's terminator are zero and not
    // leftovers of the buffer.
    std::memset(bytes + 8, 0, (n + 2) * 4 - 8);
    std::memcpy(bytes + 8, name, l + 1);
    return 0;
}

// ---- shader stages ----

u32 Modified(u32 word, u32 modifier) {
    // The mask clears bits 6 to 9 and 24 to 25, the same bits that 0x030003C0 lets a modifier
    // carry, so the modifier replaces those fields and does not mix with them. A modifier of 0
    // means no change; without that case it would wipe both fields.
    return modifier == 0 ? word : (word & 0xFCFFFC3F) | modifier;
}

bool CommonChecks(const u32* regs, u32 modifier, u32 allowed) {
    if (!regs) {
        LOG_ERROR(Lib_GnmDriver, "Null pointer passed as argument");
        return false;
    }
    if (modifier & ~allowed) {
        LOG_ERROR(Lib_GnmDriver, "Invalid modifier mask");
        return false;
    }
    // regs[1] is the upper word of the program address. The stage writers put a literal 0 in that
    // register, so a nonzero value could not be honoured and is refused.
    if (regs[1] != 0) {
        LOG_ERROR(Lib_GnmDriver, "Invalid shader address");
        return false;
    }
    return true;
}

// The same checks without a modifier, for the two stages that take none.
bool GsChecks(const u32* regs) {
    if (!regs) {
        LOG_ERROR(Lib_GnmDriver, "Null pointer passed as argument");
        return false;
    }
    if (regs[1] != 0) {
        LOG_ERROR(Lib_GnmDriver, "Invalid shader address");
        return false;
    }
    return true;
}

void WriteVs(u32* cmdbuf, const u32* r, u32 word1, bool update) {
    Slot s{cmdbuf};
    // Writes registers 0x48 and 0x49, the program address; the upper half is a fixed 0, and r[1]
    // is not read. This goes out as a real write in both forms, while the update form hides the
    // three context writes below.
    s.Sh(0x48, {r[0], 0});
    s.Sh(0x4A, {word1, r[3]});
    s.Context(update, 0x207, {r[6]});
    s.Context(update, 0x1B1, {r[4]});
    s.Context(update, 0x1C3, {r[5]});
    // 8 words of SH writes and 9 of context writes come before this 12-word no-op, which gives the
    // 29 that Vs asks for.
    s.Filler(0xC00A1000);
}

s32 Vs(u32* cmdbuf, u32 size, const u32* r, u32 modifier, bool update) {
    if (!cmdbuf || size < 29) return static_cast<s32>(ResultInvalid);
    if (!CommonChecks(r, modifier, 0x030003C0)) return static_cast<s32>(ResultInvalid);
    WriteVs(cmdbuf, r, Modified(r[2], modifier), update);
    return 0;
}

void WritePs(u32* cmdbuf, const u32* r, bool update) {
    Slot s{cmdbuf};
    s.Sh(0x8, {r[0], 0});
    s.Sh(0xA, {r[2], r[3]});
    s.Context(update, 0x1C4, {r[4], r[5]});
    s.Context(update, 0x1B3, {r[6], r[7]});
    s.Context(update, 0x1B6, {r[8]});
    s.Context(update, 0x1B8, {r[9]});
    s.Context(update, 0x203, {r[10]});
    s.Context(update, 0x8F, {r[11]});
    // 28 words of packets and 12 skipped ones make 40, the minimum that Ps checks.
    s.Filler(0xC00A1000);
}

s32 Ps(u32* cmdbuf, u32 size, const u32* r, bool update, bool v350) {
    if (!cmdbuf || size < 40) return static_cast<s32>(ResultInvalid);
    // Null is a valid request here, unlike in the other stages: it sets the program address to 0
    // and still fills all 40 words.
    if (!r) {
        Slot s{cmdbuf};
        s.Sh(0x8, {0, 0});
        s.Context(update, 0x203, {0});
        if (v350) {
            s.Ctx(0x8F, {0xF});
            // The extra context write takes 3 words, so this no-op covers 30 where the one in the
            // other branch covers 33; both end at word 40.
            s.Filler(0xC01C1000);
        } else {
            s.Filler(0xC01F1000);
        }
        return 0;
    }
    if (r[1] != 0) {
        LOG_ERROR(Lib_GnmDriver, "Invalid shader address.");
        return static_cast<s32>(ResultInvalid);
    }
    WritePs(cmdbuf, r, update);
    return 0;
}

s32 Gs(u32* cmdbuf, u32 size, const u32* r, bool update) {
    if (!cmdbuf || size < 29) return static_cast<s32>(ResultInvalid);
    if (!GsChecks(r)) return static_cast<s32>(ResultInvalid);
    Slot s{cmdbuf};
    s.Sh(0x88, {r[0], 0});
    s.Sh(0x8A, {r[2], r[3]});
    s.Context(update, 0x2E5, {r[4]});
    s.Context(update, 0x29B, {r[5]});
    s.Context(update, 0x2E4, {r[6]});
    s.Filler(0xC00A1000);
    return 0;
}

s32 Hs(u32* cmdbuf, u32 size, const u32* r, u32 ls_hs_config, bool update) {
    if (!cmdbuf || size < 30) return static_cast<s32>(ResultInvalid);
    if (!GsChecks(r)) return static_cast<s32>(ResultInvalid);
    Slot s{cmdbuf};
    s.Sh(0x108, {r[0], 0});
    s.Sh(0x10A, {r[2], r[3]});
    // The order differs from the record: r[5] and r[6] go to the neighbouring registers 0x286 and
    // 0x287, and r[4] follows on its own.
    s.Context(update, 0x286, {r[5], r[6]});
    s.Context(update, 0x2DB, {r[4]});
    s.Context(update, 0x2D6, {ls_hs_config});
    s.Filler(0xC00A1000);
    return 0;
}

s32 Cs(u32* cmdbuf, u32 size, const u32* r, u32 modifier, bool with_modifier) {
    if (!cmdbuf || size < 25) return static_cast<s32>(ResultInvalid);
    if (!r) {
        LOG_ERROR(Lib_GnmDriver, "Null pointer in shader registers.");
        return static_cast<s32>(ResultInvalid);
    }
    if (with_modifier && (modifier & ~0x3C0u)) {
        LOG_ERROR(Lib_GnmDriver, "Invalid modifier mask.");
        return static_cast<s32>(ResultInvalid);
    }
    if (r[1] != 0) {
        LOG_ERROR(Lib_GnmDriver, "Invalid shader address.");
        return static_cast<s32>(ResultInvalid);
    }
    // Only bits 6 to 9 can be modified. Unlike in Modified, a modifier of 0 is applied too and
    // clears those bits; the plain form keeps r[2] as it is.
    const u32 word1 = with_modifier ? (r[2] & 0xFFFFFC3F) | modifier : r[2];
    Slot s{cmdbuf};
    s.Sh(0x20C, {r[0], 0});
    s.Sh(0x212, {word1, r[3]});
    s.Sh(0x207, {r[4], r[5], r[6]});
    // 13 words of SH writes plus this 12-word no-op make 25. There are no context writes, so this
    // stage has no update form.
    s.Filler(0xC00A1000);
    return 0;
}

// Each of the three code tables must fit in 64 words, because LowShaders places them that far
// apart. They hold 32, 29 and 27 words.
constexpr std::array<u32, 32> shader_code{
    0xBEEB03FF, 0x00000007, 0x36020081, 0x34020281, 0x360000C2, 0x4A0202C1, 0x4A0000C1, 0x7E020B01,
    0x7E000B00, 0x7E040280, 0x7E0602F2, 0xF80008CF, 0x03020001, 0xF800020F, 0x03030303, 0xBF810000,
    0x5362724F, 0x07726468, 0x00004047, 0x00000000, 0x47F8C29F, 0x9B2DA5CF, 0xFF7C5B7D, 0x00000017,
    0x0FE000F1, 0x00000000, 0x000C0000, 0x00000004, 0x00000000, 0x00000004, 0x00000000, 0x00000007,
};
constexpr std::array<u32, 29> ps0_code{
    0xBEEB03FF, 0x00000003, 0x7E000280, 0x5E000100, 0xBF800000, 0xF8001C0F, 0x00000000, 0xBF810000,
    0x5362724F, 0x07726468, 0x00002043, 0x00000000, 0xB0A45B2B, 0x1D39766D, 0x72044B7B, 0x0000000F,
    0x0FE000F0, 0x00000000, 0x000C0000, 0x00000004, 0x00000000, 0x00000004, 0x00000002, 0x00000002,
    0x00000000, 0x00000000, 0x00000010, 0x0000000F, 0x0000000C,
};
constexpr std::array<u32, 27> ps1_code{
    0xBEEB03FF, 0x00000003, 0x7E040280, 0xF8001803, 0x02020202, 0xBF810000, 0x5362724F,
    0x07726468, 0x00001841, 0x04080002, 0x98B9CB94, 0x00000000, 0x6F130734, 0x0000000F,
    0x0FE000F2, 0x00000000, 0x00002000, 0x00000000, 0x00000000, 0x00000002, 0x00000002,
    0x00000002, 0x00000000, 0x00000000, 0x00000010, 0x00000003, 0x0000000C,
};

// The executable loads far above the 2^40 the program-address registers can
// name, so the code is copied into a low mapping once, 256 bytes apart.
const u32* LowShaders() {
    // The static makes the mapping and the copy happen once, even when several threads make the
    // first call together. The pointer counts u32 words, so + 64 is 256 bytes.
    static const u32* const base = [] {
        auto* low = static_cast<u32*>(runtime_low_map(3 * 256, 1 | 2));
        ASSERT_MSG(low != nullptr, "No low mapping for the built-in shaders");
        std::memset(low, 0, 3 * 256);
        std::copy(shader_code.begin(), shader_code.end(), low);
        std::copy(ps0_code.begin(), ps0_code.end(), low + 64);
        std::copy(ps1_code.begin(), ps1_code.end(), low + 128);
        return low;
    }();
    return base;
}

std::array<u32, 2> ProgramAddress(const u32* code) {
    // The registers hold the address in units of 256 bytes, so the code must start on such a
    // boundary; lower bits would be lost. 0x12345600 gives the words 0x123456 and 0. Below 2^40
    // the second word is 0, as the stage writers need.
    const u64 shifted = reinterpret_cast<u64>(code) >> 8;
    return {static_cast<u32>(shifted), static_cast<u32>(shifted >> 32)};
}

} // namespace

const u32* EmbeddedShaderCode(u32 index) {
    // index must be 0 to 2, in the order LowShaders copies the code: 0 is the vertex shader, 1 and
    // 2 are the pixel shaders. It is not checked here.
    return LowShaders() + 64 * index;
}

// This and the getters below return views of static tables, so the spans stay valid for the whole
// run.
std::span<const u32> InitSequence() {
    return kInitSequence;
}
std::span<const u32> InitSequence175() {
    return kInitSequence175;
}
std::span<const u32> InitSequence200() {
    return kInitSequence200;
}
std::span<const u32> InitSequence350() {
    return kInitSequence350;
}
std::span<const u32> ClearStateSequence() {
    return kClearStateSequence;
}
std::span<const u32> CtxInitSequence() {
    return kCtxInitSequence;
}
std::span<const u32> CtxInitSequence400() {
    return kCtxInitSequence400;
}

// The init calls return the number of words used, with 0 for a refusal, where the s32 builders
// return 0 for success.
u32 sceGnmDrawInitDefaultHardwareState(u32* cmdbuf, u32 size) {
    return DrawInitDefault(cmdbuf, size, kInitSequence);
}
u32 sceGnmDrawInitDefaultHardwareState175(u32* cmdbuf, u32 size) {
    return DrawInitDefault(cmdbuf, size, kInitSequence175);
}
u32 sceGnmDrawInitDefaultHardwareState200(u32* cmdbuf, u32 size) {
    return DrawInitDefault(cmdbuf, size, kInitSequence200);
}
u32 sceGnmDrawInitDefaultHardwareState350(u32* cmdbuf, u32 size) {
    return DrawInitDefault(cmdbuf, size, kInitSequence350);
}

u32 sceGnmDispatchInitDefaultHardwareState(u32* cmdbuf, u32 size) {
    if (size < 256) return 0;
    Slot s{cmdbuf};
    // Sh could not write these three packets, as their headers have bit 1 set.
    s.Put(0xC0017602);
    s.Put(0x216);
    s.Put(0xFFFFFFFF);
    s.Put(0xC0017602);
    s.Put(0x217);
    s.Put(0xFFFFFFFF);
    s.Put(0xC0017602);
    s.Put(0x215);
    s.Put(0x170);
    for (u32 w : {0xC0055800u, 0x28000000u, 0u, 0u, 0u, 0u, 0x0000000Au}) {
        s.Put(w);
    }
    // 16 words come before this no-op and it covers 240, which fills the 256 words returned.
    s.Filler(0xC0EE1000);
    return 256;
}

u32 sceGnmDrawInitToDefaultContextState(u32* cmdbuf, u32 size) {
    if (size != 32) return 0;
    return CopyContextTable(cmdbuf, kCtxInitSequence, 32);
}
u32 sceGnmDrawInitToDefaultContextState400(u32* cmdbuf, u32 size) {
    if (size != 256) return 0;
    return CopyContextTable(cmdbuf, kCtxInitSequence400, 256);
}
u32 sceGnmDrawInitToDefaultContextStateInternalCommand(u32* cmdbuf, u32 size) {
    return sdk_version >= 0x4000000 ? sceGnmDrawInitToDefaultContextState400(cmdbuf, size)
                                    : sceGnmDrawInitToDefaultContextState(cmdbuf, size);
}
// Gives the exact size that the matching InternalCommand accepts. Both test the same sdk_version,
// so it must not change between the two calls.
u32 sceGnmDrawInitToDefaultContextStateInternalSize() {
    return sdk_version >= 0x4000000 ? 256 : 32;
}

s32 sceGnmDrawIndex(u32* cmdbuf, u32 size, u32 index_count, u64 index_addr, u32 flags, u32) {
    // flags may carry only bit 0 and bits 29 to 31; any other bit refuses the call.
    if (!cmdbuf || size != 10 || index_addr == 0 || (flags & 0x1FFFFFFE) != 0) {
        return static_cast<s32>(ResultInvalid);
    }
    Slot s{cmdbuf};
    // The packet has 6 words and carries index_count twice, before and after the address. The
    // no-op adds 4 for the required 10.
    for (u32 w : {0xC0042700u, index_count, static_cast<u32>(index_addr),
                  static_cast<u32>(index_addr >> 32), index_count, 0u}) {
        s.Put(w);
    }
    s.Filler(0xC0021000);
    return 0;
}

s32 sceGnmDrawIndexAuto(u32* cmdbuf, u32 size, u32 index_count, u32 flags) {
    if (!cmdbuf || size != 7 || (flags & 0x1FFFFFFE) != 0) return static_cast<s32>(ResultInvalid);
    Slot s{cmdbuf};
    s.Put(0xC0012D00);
    s.Put(index_count);
    s.Put(2);
    s.Filler(0xC0021000);
    return 0;
}

s32 sceGnmDrawIndexOffset(u32* cmdbuf, u32 size, u32 index_offset, u32 index_count, u32 flags) {
    if (!cmdbuf || size != 9) return static_cast<s32>(ResultInvalid);
    Slot s{cmdbuf};
    s.Put(Pred(0xC0033500, flags));
    s.Put(index_count);
    s.Put(index_offset);
    s.Put(index_count);
    s.Put(0);
    s.Filler(0xC0021000);
    return 0;
}

s32 sceGnmDrawIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 stage, u32 vertex_offset,
                       u32 instance_offset, u32 flags) {
    if (size != 9 || BadIndirect(cmdbuf, stage, vertex_offset, instance_offset)) {
        return static_cast<s32>(ResultInvalid);
    }
    // The last argument is 2 for draws without an index buffer, as in sceGnmDrawIndexAuto, and 0
    // for indexed draws.
    return DrawIndirectCommon(cmdbuf, 0xC0032400, data_offset, stage, vertex_offset,
                              instance_offset, flags, 2);
}

s32 sceGnmDrawIndexIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 stage, u32 vertex_offset,
                            u32 instance_offset, u32 flags) {
    if (size != 9 || BadIndirect(cmdbuf, stage, vertex_offset, instance_offset)) {
        return static_cast<s32>(ResultInvalid);
    }
    return DrawIndirectCommon(cmdbuf, 0xC0032500, data_offset, stage, vertex_offset,
                              instance_offset, flags, 0);
}

s32 sceGnmDrawIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count, u32 stage,
                            u32 vertex_offset, u32 instance_offset, u32 flags) {
    if (size != 11 || BadIndirect(cmdbuf, stage, vertex_offset, instance_offset)) {
        return static_cast<s32>(ResultInvalid);
    }
    // 16 is the byte distance between argument records, four words for a plain draw; the indexed
    // forms pass 20 for five words.
    return MultiCommon(cmdbuf, 0xC0052C00, data_offset, max_count, stage, vertex_offset,
                       instance_offset, flags, 16, 2);
}

s32 sceGnmDrawIndexIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count, u32 stage,
                                 u32 vertex_offset, u32 instance_offset, u32 flags) {
    if (size != 11 || BadIndirect(cmdbuf, stage, vertex_offset, instance_offset) ||
        !IndexedStageOk(stage)) {
        return static_cast<s32>(ResultInvalid);
    }
    return MultiCommon(cmdbuf, 0xC0053800, data_offset, max_count, stage, vertex_offset,
                       instance_offset, flags, 20, 0);
}

s32 sceGnmDrawIndirectCountMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                                 u64 count_addr, u32 stage, u32 vertex_offset, u32 instance_offset,
                                 u32 flags) {
    if (size != 16 || BadIndirect(cmdbuf, stage, vertex_offset, instance_offset)) {
        return static_cast<s32>(ResultInvalid);
    }
    return CountMultiCommon(cmdbuf, 0xC0089C00, data_offset, max_count, count_addr, stage,
                            vertex_offset, instance_offset, flags, 16, 2);
}

s32 sceGnmDrawIndexIndirectCountMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                                      u64 count_addr, u32 stage, u32 vertex_offset,
                                      u32 instance_offset, u32 flags) {
    if (size != 16 || BadIndirect(cmdbuf, stage, vertex_offset, instance_offset) ||
        !IndexedStageOk(stage)) {
        return static_cast<s32>(ResultInvalid);
    }
    return CountMultiCommon(cmdbuf, 0xC0089D00, data_offset, max_count, count_addr, stage,
                            vertex_offset, instance_offset, flags, 20, 0);
}

s32 sceGnmDispatchDirect(u32* cmdbuf, u32 size, u32 threads_x, u32 threads_y, u32 threads_z,
                         u32 flags) {
    // Combining the three counts tests their top bits at once, so a single count of 2^31 or more
    // is enough to refuse the call.
    if (!cmdbuf || size != 9 || ((threads_x | threads_y | threads_z) & 0x80000000u)) {
        return static_cast<s32>(ResultInvalid);
    }
    Slot s{cmdbuf};
    s.Put(Pred(0xC0031502, flags));
    s.Put(threads_x);
    s.Put(threads_y);
    s.Put(threads_z);
    // Bits 3 and 4 of flags pass through and bit 0 is always set: flags of 0x19 give 0x19, and
    // flags of 0 give 1. Bit 0 of flags itself goes to the header through Pred.
    s.Put((flags & 0x18) | 1);
    s.Filler(0xC0021000);
    return 0;
}

s32 sceGnmDispatchIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 flags) {
    if (!cmdbuf || size != 7) return static_cast<s32>(ResultInvalid);
    Slot s{cmdbuf};
    s.Put(Pred(0xC0011602, flags));
    s.Put(data_offset);
    s.Put((flags & 0x18) | 1);
    s.Filler(0xC0021000);
    return 0;
}

s32 sceGnmDispatchIndirectOnMec(u32* cmdbuf, u32 size, u64 args, u32 flags) {
    // This form takes a full 64-bit address in place of an offset, so it must be nonzero and a
    // multiple of 4.
    if (!cmdbuf || size != 8 || args == 0 || (args & 3) != 0) {
        return static_cast<s32>(ResultInvalid);
    }
    Slot s{cmdbuf};
    s.Put(Pred(0xC0021602, flags));
    s.Put(static_cast<u32>(args));
    s.Put(static_cast<u32>(args >> 32));
    s.Put((flags & 0x18) | 1);
    s.Filler(0xC0021000);
    return 0;
}

s32 sceGnmComputeWaitOnAddress(u32* cmdbuf, u32 size, u64 address, u32 mask, u32 function,
                               u32 reference) {
    if (!cmdbuf || size != 14) return static_cast<s32>(ResultInvalid);
    // Small values name a register and larger ones a memory address. The choice sets bit 4 of the
    // next word and decides the mask: a memory address is rounded down to 4 bytes, a register
    // keeps its low 16 bits.
    const bool memory = address >= 0x10000;
    Slot s{cmdbuf};
    s.Put(0xC0021000);
    s.Put(0);
    // The opening no-op covers words 0 to 3, so the wait packet starts at word 4 and takes 7
    // words; the last no-op brings the block to 14.
    s.at = 4;
    s.Put(0xC0053C00);
    s.Put((function & 7) | (memory ? 0x10u : 0u));
    s.Put(memory ? static_cast<u32>(address) & 0xFFFFFFFC : static_cast<u32>(address) & 0xFFFF);
    s.Put(static_cast<u32>(address >> 32));
    s.Put(reference);
    s.Put(mask);
    s.Put(0x0000000A);
    s.Filler(0xC0011000);
    return 0;
}

s32 sceGnmComputeWaitSemaphore(u32* cmdbuf, u32 size, u64 semaphore, u32 behaviour) {
    if (!cmdbuf || size != 10) return static_cast<s32>(ResultInvalid);
    Slot s{cmdbuf};
    s.Put(0xC0021000);
    s.Put(0);
    s.at = 4;
    s.Put(0xC0013900);
    s.Put(static_cast<u32>(semaphore));
    // The upper address half shares its word with the added control bits, so it must stay below
    // 0x00100000 to leave them intact.
    s.Put(static_cast<u32>(semaphore >> 32) + 0xE0000000u + (behaviour == 1 ? 0x00100000u : 0u));
    s.Filler(0xC0011000);
    return 0;
}

s32 sceGnmSetVgtControl(u32* cmdbuf, u32 size, u32 prim_group_size_minus_one,
                        u32 partial_vs_wave_mode, u32 wd_switch_only_on_eop_mode) {
    if (!cmdbuf || size != 3 || prim_group_size_minus_one >= 256 || partial_vs_wave_mode >= 2 ||
        wd_switch_only_on_eop_mode >= 2) {
        return static_cast<s32>(ResultInvalid);
    }
    // The mode goes to bit 16 and the group size below it, which is why the size must be under
    // 256: 127 with mode 1 gives 0x1007F. The single packet fills the 3 words without a no-op.
    Slot{cmdbuf}.Ctx(0x2AA, {prim_group_size_minus_one + partial_vs_wave_mode * 0x10000});
    return 0;
}

s32 sceGnmResetVgtControl(u32* cmdbuf, u32 size) {
    if (!cmdbuf || size != 3) return static_cast<s32>(ResultInvalid);
    // The same value that row 42 of the init list gives this register, a group size of 255 with
    // mode 0.
    Slot{cmdbuf}.Ctx(0x2AA, {0xFF});
    return 0;
}

s32 sceGnmInsertPushMarker(u32* cmdbuf, u32 size, const char* name) {
    return Marker(cmdbuf, size, name, 0x68750001);
}

s32 sceGnmInsertSetMarker(u32* cmdbuf, u32 size, const char* name) {
    return Marker(cmdbuf, size, name, 0x68750003);
}

s32 sceGnmInsertPushColorMarker(u32* cmdbuf, u32 size, const char* name, u32 color) {
    if (!cmdbuf || !name) return static_cast<s32>(ResultInvalid);
    const u32 l = static_cast<u32>(std::strlen(name));
    // The size rule of Marker with the name counted 4 bytes longer, to make room for the colour. A
    // name of 3 characters gives 3 + 4 = 7, so size must be 9.
    const u32 m = ((l + 12) >> 2) + ((l + 16) >> 3) * 2;
    if (size != m + 2) return static_cast<s32>(ResultInvalid);
    cmdbuf[0] = NopHeader(m);
    cmdbuf[1] = 0x6875000E;
    auto* bytes = reinterpret_cast<u8*>(cmdbuf);
    std::memcpy(bytes + 8, name, l + 1);
    // The position depends on the name's length and need not be a multiple of 4: 3 characters put
    // the colour at byte 20 and 4 put it at 21, so it is copied as bytes.
    std::memcpy(bytes + l + 17, &color, 4);
    std::memset(bytes + l + 21, 0, (m + 2) * 4 - (l + 21));
    return 0;
}

s32 sceGnmInsertPopMarker(u32* cmdbuf, u32 size) {
    if (!cmdbuf || size != 6) return static_cast<s32>(ResultInvalid);
    for (u32 i = 0; i < 6; ++i) {
        cmdbuf[i] = 0;
    }
    // A count of 4 makes this one packet span all 6 words.
    cmdbuf[0] = 0xC0041000;
    cmdbuf[1] = 0x68750002;
    return 0;
}

s32 sceGnmInsertDingDongMarker(u32* cmdbuf, u32 size) {
    if (!cmdbuf || size != 4) return static_cast<s32>(ResultInvalid);
    cmdbuf[0] = 0xC0021000;
    cmdbuf[1] = cmdbuf[2] = cmdbuf[3] = 0;
    return 0;
}

// In the pairs below, the set form writes the context registers and the update form puts the same
// values in no-ops; the SH writes are real in both.
s32 sceGnmSetVsShader(u32* cmdbuf, u32 size, const u32* vs_regs, u32 modifier) {
    return Vs(cmdbuf, size, vs_regs, modifier, false);
}
s32 sceGnmUpdateVsShader(u32* cmdbuf, u32 size, const u32* vs_regs, u32 modifier) {
    return Vs(cmdbuf, size, vs_regs, modifier, true);
}
s32 sceGnmSetPsShader(u32* cmdbuf, u32 size, const u32* ps_regs) {
    return Ps(cmdbuf, size, ps_regs, false, false);
}
s32 sceGnmSetPsShader350(u32* cmdbuf, u32 size, const u32* ps_regs) {
    return Ps(cmdbuf, size, ps_regs, false, true);
}
s32 sceGnmUpdatePsShader(u32* cmdbuf, u32 size, const u32* ps_regs) {
    return Ps(cmdbuf, size, ps_regs, true, false);
}
s32 sceGnmUpdatePsShader350(u32* cmdbuf, u32 size, const u32* ps_regs) {
    return Ps(cmdbuf, size, ps_regs, true, true);
}

s32 sceGnmSetEsShader(u32* cmdbuf, u32 size, const u32* es_regs, u32 modifier) {
    if (!cmdbuf || size < 20) return static_cast<s32>(ResultInvalid);
    if (!CommonChecks(es_regs, modifier, 0x030003C0)) return static_cast<s32>(ResultInvalid);
    Slot s{cmdbuf};
    s.Sh(0xC8, {es_regs[0], 0});
    s.Sh(0xCA, {Modified(es_regs[2], modifier), es_regs[3]});
    // 8 words of SH writes and 12 skipped ones make 20.
    s.Filler(0xC00A1000);
    return 0;
}

s32 sceGnmSetGsShader(u32* cmdbuf, u32 size, const u32* gs_regs) {
    return Gs(cmdbuf, size, gs_regs, false);
}
s32 sceGnmUpdateGsShader(u32* cmdbuf, u32 size, const u32* gs_regs) {
    return Gs(cmdbuf, size, gs_regs, true);
}
s32 sceGnmSetHsShader(u32* cmdbuf, u32 size, const u32* hs_regs, u32 ls_hs_config) {
    return Hs(cmdbuf, size, hs_regs, ls_hs_config, false);
}
s32 sceGnmUpdateHsShader(u32* cmdbuf, u32 size, const u32* hs_regs, u32 ls_hs_config) {
    return Hs(cmdbuf, size, hs_regs, ls_hs_config, true);
}

s32 sceGnmSetLsShader(u32* cmdbuf, u32 size, const u32* ls_regs, u32 modifier) {
    if (!cmdbuf || size < 23) return static_cast<s32>(ResultInvalid);
    if (!CommonChecks(ls_regs, modifier, 0x030003C0)) return static_cast<s32>(ResultInvalid);
    u32 word1 = ls_regs[2];
    if (modifier != 0) {
        // A modifier without bits 24 and 25 leaves those bits of the word as they were and
        // replaces only bits 6 to 9. Modified would clear both fields.
        word1 = (modifier & 0x03000000) == 0 ? (word1 & 0xFFFFFC3F) | modifier
                                             : (word1 & 0xFCFFFC3F) | modifier;
    }
    Slot s{cmdbuf};
    s.Sh(0x148, {ls_regs[0], 0});
    // Register 0x14B gets ls_regs[3] twice, here alone and again as the second value of the next
    // packet. This write is counted in the 11 words before the no-op that ends the block at 23.
    s.Sh(0x14B, {ls_regs[3]});
    s.Sh(0x14A, {word1, ls_regs[3]});
    s.Filler(0xC00A1000);
    return 0;
}

s32 sceGnmSetCsShader(u32* cmdbuf, u32 size, const u32* cs_regs) {
    return Cs(cmdbuf, size, cs_regs, 0, false);
}
s32 sceGnmSetCsShaderWithModifier(u32* cmdbuf, u32 size, const u32* cs_regs, u32 modifier) {
    return Cs(cmdbuf, size, cs_regs, modifier, true);
}

// The size argument is not read, so the caller must provide the 29 words that WriteVs fills.
s32 sceGnmSetEmbeddedVsShader(u32* cmdbuf, u32, u32 shader_id, u32) {
    if (shader_id != 0) {
        LOG_ERROR(Lib_GnmDriver, "Unknown shader id {}", shader_id);
        return static_cast<s32>(ResultUnknownShader);
    }
    static const std::array<u32, 8> vs_regs = [] {
        const auto address = ProgramAddress(EmbeddedShaderCode(0));
        // The words after the address repeat the last six of shader_code, so a change to one table
        // has to be made in both.
        return std::array<u32, 8>{address[0], address[1], 0x000C0000, 0x00000004, 0, 4, 0, 7};
    }();
    WriteVs(cmdbuf, vs_regs.data(), vs_regs[2], false);
    return 0;
}

s32 sceGnmSetEmbeddedPsShader(u32* cmdbuf, u32, u32 shader_id, u32) {
    if (shader_id >= 2) {
        LOG_ERROR(Lib_GnmDriver, "Unknown shader id {}", shader_id);
        return static_cast<s32>(ResultUnknownShader);
    }
    static const std::array<u32, 13> ps0_regs = [] {
        const auto a = ProgramAddress(EmbeddedShaderCode(1));
        return std::array<u32, 13>{a[0], a[1], 0x000C0000, 0x00000004, 0,   4,  2,
                                   2,    0,    0,          0x10,       0xF, 0xC};
    }();
    static const std::array<u32, 12> ps1_regs = [] {
        const auto a = ProgramAddress(EmbeddedShaderCode(2));
        return std::array<u32, 12>{a[0], a[1], 0x00002000, 0, 0, 2, 2, 2, 0, 0, 0x10, 3};
    }();
    // WritePs reads up to r[11], so the 12 words of the second table are enough. As it fills 40
    // words and the size is not read here, the caller must provide that many.
    WritePs(cmdbuf, shader_id == 0 ? ps0_regs.data() : ps1_regs.data(), false);
    return 0;
}

s32 sceGnmSetGsRingSizes(u32 esgs_ring_size, u32 gsvs_ring_size) {
    // Accepts 4 MiB to 8 MiB in whole MiB. Both sizes are tested before either register is
    // written, so a refusal changes neither.
    const auto valid = [](u32 v) { return v >= 0x400000 && v <= 0x800000 && (v % 0x100000) == 0; };
    if (!valid(esgs_ring_size) || !valid(gsvs_ring_size)) {
        return static_cast<s32>(ResultBadRingSize);
    }
    if (liverpool) {
        // The registers take units of 256 bytes: 0x400000 is written as 0x4000.
        liverpool->WriteRegister(AmdGpu::UconfigRegBase + 0x240, esgs_ring_size >> 8);
        liverpool->WriteRegister(AmdGpu::UconfigRegBase + 0x241, gsvs_ring_size >> 8);
    }
    return 0;
}

} // namespace Libraries::GnmDriver
