/*
 * Decodes the short GCN subroutine that loads vertex attributes, and later finds the V# of each
 * attribute. A parser walks the words from the start until S_SETPC_B64, remembers which scalar
 * registers were filled from a table, and turns each buffer load into an attribute that refers to
 * that table. Two pieces of thread-local state shortcut this: an installed snapshot, consulted
 * first, and a cache of parses keyed by guest address, whose hits count only while the guest bytes
 * still match. Attributes hold where a V# lies rather than the V# itself, so one parse serves many
 * draws.
 */
#include "shader_recompiler/frontend/fetch_shader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <unordered_map>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/guest_memory.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/reg.h"

namespace Shader::Gcn {

namespace {

// The snapshot installed on this thread, or null. It is a borrowed pointer, set and restored only
// by ScopedFetchShaderSnapshot.
thread_local const FetchShaderSnapshot* t_snapshot = nullptr;

// Optimisation mask bit that sends every parse to guest memory.
constexpr u64 NoParseCacheBit = u64{1} << 1;
constexpr std::size_t MaxCacheEntries = 4095;
// A user-data register pair or table entry that names the V# in the user
// data itself.
constexpr u8 UserDataTable = 104;

// A parse together with the exact bytes it came from, through S_SETPC_B64. The bytes are compared
// with guest memory on a hit, because the guest may put other code at the same address.
struct CacheEntry {
    std::vector<u8> code;
    FetchShaderData data;
};

// One map per thread, so lookups and inserts need no lock; the price is that each thread parses a
// subroutine for itself.
std::unordered_map<u64, CacheEntry>& ThreadCache() {
    thread_local std::unordered_map<u64, CacheEntry> cache;
    return cache;
}

// `bits` must stay below 32, as the shift that builds the mask is undefined from there on.
// Field(word, 15, 7) shifts right by 15 and keeps the low 7 bits, giving 0 to 127.
constexpr u32 Field(u32 word, u32 position, u32 bits) {
    return (word >> position) & ((1u << bits) - 1);
}

// Opcode values are numbered per encoding from a base; taking the base away leaves the number that
// stands in the instruction word.
constexpr u32 Number(Opcode opcode, u32 base) {
    return static_cast<u32>(opcode) - base;
}

// Matches by the Info's address, not its contents: an equal copy of the Info does not find the
// snapshot and falls back to live memory.
const FetchShaderSnapshot* SnapshotFor(const Info& info) {
    return t_snapshot != nullptr && t_snapshot->info == &info ? t_snapshot : nullptr;
}

// Whether guest memory at `address` holds `code` now.
bool GuestHolds(u64 address, std::span<const u8> code) {
    // The view can come back shorter than asked, so its size is compared before memcmp may read
    // that many bytes.
    const std::span<const u8> now = GuestMemoryView(address, code.size());
    return now.size() == code.size() && std::memcmp(now.data(), code.data(), code.size()) == 0;
}

std::span<const u32> UserData(const Info& info) {
    return info.UserDataInForce();
}

// The 64-bit value in user-data dwords index and index + 1.
std::optional<u64> UserDataPointer(std::span<const u32> user_data, u32 index) {
    // Both halves must lie inside: with 16 dwords, index 14 is the last that gives a value, and 15
    // gives nullopt.
    if (index + 1 >= user_data.size()) return std::nullopt;
    return u64{user_data[index]} | (u64{user_data[index + 1]} << 32);
}

// Where a buffer load's V# came from: the table loaded into its registers.
struct TableSlot {
    u32 offset = 0;
    u32 base = 0;
    bool loaded = false;
};

// One pass over one subroutine. `out` belongs to the caller and is filled as the walk goes, so
// after a failed Run it may hold a partial result that the caller has to reset.
class Parser {
  public:
    Parser(u64 address_, std::span<const u8> code_, FetchShaderData& out_)
        : address{address_}, code{code_}, out{out_} {}

    bool Run() {
        // The caller may pass a record used before; without the reset its attributes would stay in
        // front of the new ones.
        out = FetchShaderData{};
        for (u32 pos = 0;;) {
            const std::optional<u32> word = Word(pos);
            if (!word) return false;
            const InstEncoding encoding = GetInstructionEncoding(*word);
            // The fixed steps of 4 and 8 bytes are right because no accepted instruction carries a
            // literal: the operand checks on SMRD, VOP1 and VOP2 refuse the forms that would.
            // Accepting a new form means checking its length here too.
            switch (encoding) {
            case InstEncoding::SMRD:
                if (!LoadTable(*word)) return false;
                pos += 4;
                break;
            case InstEncoding::MUBUF:
            case InstEncoding::MTBUF: {
                const std::optional<u32> second = Word(pos + 4);
                if (!second || !LoadAttribute(encoding, *word, *second)) return false;
                pos += 8;
                break;
            }
            case InstEncoding::VOP2:
                if (!AddOffset(*word)) return false;
                pos += 4;
                break;
            case InstEncoding::VOP1:
                // Only a move of the constant 1.0 passes. It is logged and dropped, so the
                // register's value does not reach the attribute list.
                if (Field(*word, 9, 8) != Number(Opcode::V_MOV_B32, OpcodeBase::VOP1) ||
                    Field(*word, 0, 9) != static_cast<u32>(OperandField::ConstFloatPos_1_0)) {
                    return Fail("unexpected VOP1 word {:#010x}", *word);
                }
                LOG_WARNING(Render_Recompiler, "Fetch shader has V{} = 1.0 which is ignored",
                            Field(*word, 17, 8));
                pos += 4;
                break;
            case InstEncoding::SOPP:
                // A wait has no effect on which attributes are loaded, so it is stepped over;
                // other SOPP instructions, branches among them, would break the straight walk.
                if (Field(*word, 16, 7) != Number(Opcode::S_WAITCNT, OpcodeBase::SOPP)) {
                    return Fail("unexpected SOPP word {:#010x}", *word);
                }
                pos += 4;
                break;
            case InstEncoding::SOP1:
                if (Field(*word, 8, 8) != Number(Opcode::S_SETPC_B64, OpcodeBase::SOP1)) {
                    return Fail("unexpected SOP1 word {:#010x}", *word);
                }
                // The size includes the final instruction: S_SETPC_B64 at byte 20 gives 24. A
                // successful parse therefore has a size of at least 4, and 0 can stand for none.
                out.size = pos + 4;
                return true;
            default:
                return Fail("Unexpected instruction encoding in fetch shader {}", encoding);
            }
        }
    }

  private:
    // Returns false in each case, so that a caller can log and leave in one statement.
    template <typename... Args> bool Fail(fmt::format_string<Args...> format, Args&&... args) {
        LOG_ERROR(Render_Recompiler, "Fetch shader at {:#x}: {}", address,
                  fmt::format(format, std::forward<Args>(args)...));
        return false;
    }

    // Words past the mapping, or past the cap, end the parse: the
    // subroutine must end with S_SETPC_B64 before either.
    std::optional<u32> Word(u32 pos) {
        if (pos + 4 > code.size()) {
            Fail("no S_SETPC_B64 within {} bytes{}", pos,
                 code.size() < MaxFetchShaderBytes ? " before the end of its mapping" : "");
            return std::nullopt;
        }
        u32 word;
        // Copied bytewise, since the code is a span of bytes with no promise of alignment.
        std::memcpy(&word, code.data() + pos, sizeof(word));
        return word;
    }

    // Records where a V# will come from without reading it. With sdst 8, a base field of 1 and an
    // immediate offset of 4, table[8] becomes {4, 2, true}: dword 4 of the table whose address is
    // in s2 and s3. The base field counts register pairs, hence the doubling.
    bool LoadTable(u32 word) {
        if (Field(word, 22, 5) != Number(Opcode::S_LOAD_DWORDX4, OpcodeBase::SMRD)) {
            return Fail("unexpected SMRD word {:#010x}", word);
        }
        const u32 sdst = Field(word, 15, 7);
        if (sdst + 4 > IR::NUM_SCALAR_REGS) return Fail("V# loaded into s{}", sdst);
        // A register offset cannot be known here.
        if (Field(word, 8, 1) == 0) return Fail("V# loaded at a register offset");
        table[sdst] = {Field(word, 0, 8), Field(word, 9, 6) * 2, true};
        return true;
    }

    // Joins a buffer load to the slot that an earlier LoadTable filled, so the order of the
    // instructions matters. With srsrc field 2 the V# is in s8: if table[8] holds {4, 2, true} the
    // attribute gets sgpr_base 2 and dword_offset 4; if nothing was loaded there it gets 104 and
    // 8, meaning dwords 8 to 11 of the user data.
    bool LoadAttribute(InstEncoding encoding, u32 word, u32 second) {
        const bool typed = encoding == InstEncoding::MTBUF;
        const u32 op = typed ? Field(word, 16, 3) : Field(word, 18, 7);
        // Operations 0 to 3 load one to four components, which is why op + 1 is the element count
        // below.
        if (op > 3) return Fail("unexpected buffer word {:#010x}", word);
        const u32 srsrc = Field(second, 16, 5) * 4;
        if (srsrc + 4 > IR::NUM_SCALAR_REGS) return Fail("V# in s{}", srsrc);
        // Registers no load filled hold the vertex shader's own: user data.
        const TableSlot& slot = table[srsrc];
        VertexAttribute& attribute = out.attributes.emplace_back();
        attribute.dest_vgpr = static_cast<u8>(Field(second, 8, 8));
        attribute.num_elements = static_cast<u8>(op + 1);
        attribute.sgpr_base = static_cast<u8>(slot.loaded ? slot.base : UserDataTable);
        attribute.dword_offset = static_cast<u8>(slot.loaded ? slot.offset : srsrc);
        attribute.index_vgpr = static_cast<u8>(Field(second, 0, 8));
        attribute.offset = static_cast<u8>(Field(word, 0, 12));
        // An untyped load leaves both formats 0, and GetSharp takes a zero data format to mean
        // that the V#'s own formats stand.
        if (typed) {
            attribute.data_format = static_cast<u8>(Field(word, 19, 4));
            attribute.num_format = static_cast<u8>(Field(word, 23, 3));
        }
        return true;
    }

    // Accepts only an addition of s0 to s15 to a register in place. The target decides the
    // meaning: v0 takes the vertex offset, v3 the instance offset.
    bool AddOffset(u32 word) {
        const u32 src0 = Field(word, 0, 9);
        const u32 vsrc1 = Field(word, 9, 8);
        const u32 vdst = Field(word, 17, 8);
        if (Field(word, 25, 6) != Number(Opcode::V_ADD_I32, OpcodeBase::VOP2) || src0 >= 16 ||
            vsrc1 != vdst) {
            return Fail("unexpected VOP2 word {:#010x}", word);
        }
        switch (vdst) {
        case 0:
            out.vertex_offset_sgpr = static_cast<s8>(src0);
            return true;
        case 3:
            out.instance_offset_sgpr = static_cast<s8>(src0);
            return true;
        default:
            return Fail("an offset added to v{}", vdst);
        }
    }

    u64 address;
    std::span<const u8> code;
    FetchShaderData& out;
    // Indexed by the first register of each loaded V#; only that entry is marked, not the three
    // after it.
    std::array<TableSlot, IR::NUM_SCALAR_REGS> table{};
};

} // namespace

// Selector values 4 to 7 name x, y, z and w. A one-component format turns {4, 0, 0, 7} into {4, 0,
// 0, 4}; format 7 turns {4, 5, 6, 7} into {6, 5, 4, 7}, and format 8 turns it into {7, 6, 5, 4}.
std::array<u8, 4> FetchDstSelect(const AmdGpu::Buffer& sharp) {
    std::array<u8, 4> select{};
    for (u32 i = 0; i < 4; ++i) {
        select[i] = static_cast<u8>(sharp.DstSel(i));
    }
    switch (sharp.DataFormat()) {
    case 1:
    case 2:
    case 4:
        for (u8& component : select) {
            if (component == 7) component = 4;
        }
        break;
    case 7:
        std::swap(select[0], select[2]);
        break;
    case 8:
        std::reverse(select.begin(), select.end());
        break;
    default:
        break;
    }
    return select;
}

u64 GetFetchShaderCode(const Info& info, u32 sgpr) {
    return UserDataPointer(UserData(info), sgpr).value_or(0);
}

bool ParseFetchShader(const Info& info, FetchShaderData& out) {
    if (const FetchShaderSnapshot* snapshot = SnapshotFor(info)) {
        // A snapshot without data is an answer too: the capture found no usable subroutine, and
        // guest memory is not tried again.
        if (!snapshot->data) return false;
        out = *snapshot->data;
        return true;
    }
    if (!info.has_fetch_shader) return false;
    const u64 address = GetFetchShaderCode(info, info.fetch_shader_sgpr);
    auto& cache = ThreadCache();
    const bool use_cache = (DisabledOptimizations() & NoParseCacheBit) == 0;
    if (use_cache) {
        if (const auto it = cache.find(address); it != cache.end()) {
            // A stale entry is not erased here; the parse below overwrites it under the same
            // address if it succeeds.
            if (GuestHolds(address, it->second.code)) {
                out = it->second.data;
                return true;
            }
        }
    }
    const std::span<const u8> code = GuestMemoryView(address, MaxFetchShaderBytes);
    if (!Parser{address, code, out}.Run()) {
        out = FetchShaderData{};
        return false;
    }
    // Emptied as a whole once it holds 4096 entries. This has to come before the entry is taken,
    // since clearing would leave the reference dangling.
    if (cache.size() > MaxCacheEntries) cache.clear();
    CacheEntry& entry = cache[address];
    entry.code.assign(code.begin(), code.begin() + out.size);
    entry.data = out;
    return true;
}

// Neither reads nor fills the thread's cache; the caller keeps the source and asks
// SameFetchShaderSource later whether the parse still holds.
bool ParseFetchShaderKeeping(const Info& info, FetchShaderData& out, FetchShaderSource& source) {
    source = FetchShaderSource{};
    if (SnapshotFor(info) != nullptr || !info.has_fetch_shader) return false;
    const u64 address = GetFetchShaderCode(info, info.fetch_shader_sgpr);
    // Parsed from a copy, so that the bytes kept are the ones parsed even
    // while the guest writes them.
    std::array<u8, MaxFetchShaderBytes> copy;
    const std::span<const u8> view = GuestMemoryView(address, MaxFetchShaderBytes);
    if (!view.empty()) std::memcpy(copy.data(), view.data(), view.size());
    // The span ends at the view's size, as the rest of the array was never written.
    if (!Parser{address, {copy.data(), view.size()}, out}.Run()) {
        out = FetchShaderData{};
        return false;
    }
    source.address = address;
    for (u32 i = 0; i < out.size; ++i) {
        source.code.push_back(copy[i]);
    }
    return true;
}

// The cheap tests come first, and guest memory is compared only when the address in user data
// still agrees.
bool SameFetchShaderSource(const Info& info, const FetchShaderSource& source) {
    if (SnapshotFor(info) != nullptr || !info.has_fetch_shader || source.code.empty() ||
        GetFetchShaderCode(info, info.fetch_shader_sgpr) != source.address ||
        (DisabledOptimizations() & NoParseCacheBit) != 0) {
        return false;
    }
    return GuestHolds(source.address, source.code);
}

std::optional<FetchShaderData> ParseFetchShader(const Info& info) {
    FetchShaderData data;
    if (!ParseFetchShader(info, data)) return std::nullopt;
    return data;
}

AmdGpu::Buffer VertexAttribute::GetSharp(const Info& info) const {
    if (const FetchShaderSnapshot* snapshot = SnapshotFor(info); snapshot && snapshot->data) {
        const auto& attributes = snapshot->data->attributes;
        // The first equal attribute is enough when there are duplicates: equal attributes name the
        // same place, offset and formats, so they resolve to the same V#.
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            if (attributes[i] == *this) {
                ASSERT_MSG(i < snapshot->sharps.size(), "Snapshot without the attribute's V#");
                return snapshot->sharps[i];
            }
        }
        UNREACHABLE_MSG("Fetch attribute missing from compiler snapshot");
    }
    const std::span<const u32> user_data = UserData(info);
    AmdGpu::Buffer sharp;
    if (sgpr_base == UserDataTable) {
        // All four dwords must fit: with 16 dwords of user data, offset 12 is the last accepted.
        if (u32{dword_offset} + 4 > user_data.size()) {
            LOG_ERROR(Render_Recompiler, "Vertex V# at user data {} past its {} dwords",
                      dword_offset, user_data.size());
            return AmdGpu::Buffer::Null();
        }
        std::memcpy(sharp.raw.data(), user_data.data() + dword_offset, sizeof(sharp.raw));
    } else {
        const std::optional<u64> table = UserDataPointer(user_data, sgpr_base);
        // Only the low 48 bits of the pair are address. The 0 used for a missing pair is never
        // read, as the test of `table` comes first.
        const u64 address = table.value_or(0) & ((u64{1} << 48) - 1);
        if (!table || !ReadGuestMemory(address + u64{dword_offset} * 4, sharp.raw.data(),
                                       sizeof(sharp.raw))) {
            LOG_ERROR(Render_Recompiler, "Vertex V# table in user data {} not readable", sgpr_base);
            return AmdGpu::Buffer::Null();
        }
    }
    // The base fills the low 40 bits of the first two dwords, with other fields above it. The sum
    // is masked so that a carry cannot reach them: base 0xFFFFFFFFF0 plus 0x20 wraps to 0x10.
    const u64 word0 = u64{sharp.raw[0]} | (u64{sharp.raw[1]} << 32);
    constexpr u64 BaseMask = (u64{1} << 40) - 1;
    const u64 moved = (word0 & ~BaseMask) | (((word0 & BaseMask) + offset) & BaseMask);
    sharp.raw[0] = static_cast<u32>(moved);
    sharp.raw[1] = static_cast<u32>(moved >> 32);
    if (data_format != 0) {
        // The data format sits in bits 15 to 18 of the last dword and the number format in bits 12
        // to 14; each is cleared before the new value goes in.
        sharp.raw[3] = (sharp.raw[3] & ~(0xFu << 15)) | (u32{data_format & 0xFu} << 15);
        sharp.raw[3] = (sharp.raw[3] & ~(7u << 12)) | (u32{num_format & 7u} << 12);
    }
    return sharp;
}

// Run this where the draw's user data and guest memory are still current. The V#s are stored in
// step with the attributes, which GetSharp relies on when it uses one index for both. After a
// failed parse `info` stays set and the V# list empty.
void FetchShaderSnapshot::Capture(const Info& info_) {
    info = &info_;
    sharps.clear();
    data = ParseFetchShader(info_);
    if (!data) return;
    for (const VertexAttribute& attribute : data->attributes) {
        sharps.push_back(attribute.GetSharp(info_));
    }
}

ScopedFetchShaderSnapshot::ScopedFetchShaderSnapshot(const FetchShaderSnapshot& snapshot)
    : saved{t_snapshot} {
    t_snapshot = &snapshot;
}

ScopedFetchShaderSnapshot::~ScopedFetchShaderSnapshot() {
    // Puts back the outer scope's snapshot, or null, so scopes must end in the reverse of the
    // order they began.
    t_snapshot = saved;
}

// The room for the attributes is taken before writing, as records written
// by earlier versions have it.
void FetchShaderData::Serialize(Serialization::Archive& archive) const {
    archive.container.resize(archive.container.size() + attributes.size() * 8 + 6);
    Serialization::Writer writer{archive};
    writer.Write(size);
    writer.Write(vertex_offset_sgpr);
    writer.Write(instance_offset_sgpr);
    writer.Write(attributes);
}

// The reads follow the order of the writes in Serialize; a change to one needs the same change in
// the other.
bool FetchShaderData::Deserialize(Serialization::Archive& archive) {
    Serialization::Reader reader{archive};
    *this = FetchShaderData{};
    if (!reader.Read(size) || !reader.Read(vertex_offset_sgpr) ||
        !reader.Read(instance_offset_sgpr) || !reader.Read(attributes)) {
        *this = FetchShaderData{};
        return false;
    }
    // A buffer load takes 8 bytes, so 4096 bytes of code can hold at most 512 attributes. A record
    // above either limit cannot come from a parse.
    if (size > MaxFetchShaderBytes || attributes.size() > MaxFetchShaderBytes / 8) {
        LOG_WARNING(Render, "Invalid or corrupted deserialization container/shader cache");
        archive.corrupt = true;
        *this = FetchShaderData{};
        return false;
    }
    return true;
}

} // namespace Shader::Gcn
