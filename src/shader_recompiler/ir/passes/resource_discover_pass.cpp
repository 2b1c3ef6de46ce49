/*
 * Walks the program once and builds one record for each buffer, image or data-ring instruction, in
 * program order. For a resource with a sharp it copies the arguments of the handle's producer into
 * a SharpReference, then replaces recognised guest arithmetic on them with the unmodified source
 * value and a pattern tag. The source check comes last: by then only immediates, constant reads
 * and user data may remain, so arithmetic that matched no pattern refuses the shader. The
 * instructions stay in place, and the one change made to the IR is the sharp_source flag on
 * constant buffer reads.
 */
#include "shader_recompiler/ir/passes/resource_discover_pass.h"

#include <array>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Optimization {

using IR::Inst;
using IR::Opcode;
using IR::Value;

namespace {

bool Is(const Value& value, Opcode op) {
    return value.IsInst() && value.Inst() != nullptr && value.Inst()->GetOpcode() == op;
}

// The kind is tested before U32() is called, so an immediate of another type counts as unequal
// instead of being read as a u32.
bool IsImm(const Value& value, u32 imm) {
    return value.IsImmediate() && value.Kind() == IR::Type::U32 && value.U32() == imm;
}

bool IsAnyImm(const Value& value) {
    return value.IsImmediate() && value.Kind() == IR::Type::U32;
}

// Writes the producer's arguments from slot first onwards and moves num_dwords to their end.
// Passing the current num_dwords as first therefore appends: two producers of four arguments each
// fill slots 0 to 3 and then 4 to 7.
void CopyArgs(SharpReference& ref, const Value& producer, u32 first) {
    if (!producer.IsInst() || producer.Inst() == nullptr) {
        Gcn::Refuse("Sharp without a producing instruction");
    }
    const Inst* const inst = producer.Inst();
    const std::size_t count = inst->NumArgs();
    // Tested before the copy, so the array is never overrun: 4 + 4 = 8 just fits, 4 + 5 = 9
    // refuses.
    if (first + count > ref.dwords.size()) Gcn::Refuse("Sharp of {} dwords", first + count);
    for (std::size_t i = 0; i < count; ++i)
        ref.dwords[first + i] = inst->Arg(i);
    ref.num_dwords = static_cast<u32>(first + count);
}

// Sharp dwords come from the guest's own code: anything we cannot trace to a
// location the draw path reads refuses the shader.
void MarkReadConstBufferSharpSources(const SharpReference& ref) {
    for (u32 i = 0; i < ref.num_dwords; ++i) {
        const Value& dword = ref.dwords[i];
        // Immediates need no location; their value is already known.
        if (!dword.IsInst()) continue;
        Inst* const producer = dword.Inst();
        switch (producer->GetOpcode()) {
        case Opcode::ReadConstBuffer: {
            auto flags = IR::BufferInstInfo::FromRaw(producer->Flags<u64>());
            // The flag is added to the raw flags already there, so the read's other fields
            // survive. It sits on the producing instruction and so holds for every user of that
            // read.
            flags.sharp_source = 1;
            producer->SetFlags(flags.Raw());
            break;
        }
        case Opcode::ReadConst:
        case Opcode::GetUserData:
            break;
        default:
            Gcn::Refuse("Sharp dword {} comes from {}", i, producer->GetOpcode());
        }
    }
}

// Tries the inline constant buffer first, then the two stride shapes, and records at most one of
// them. When nothing matches the reference is left alone, and the source check decides on it.
void CheckBufferPatterns(SharpReference& ref, const Inst& producer) {
    Value& d0 = ref.dwords[0];
    if (Is(d0, Opcode::IAdd32)) {
        const Inst* const add = d0.Inst();
        const Value a = add->Arg(0);
        const Value b = add->Arg(1);
        // The addition may have its operands either way round. Exactly one must be an instruction,
        // which the condition below checks before the pair is used.
        const Value inst_operand = a.IsInst() ? a : b;
        const Value imm = a.IsInst() ? b : a;
        if (a.IsInst() != b.IsInst() && IsAnyImm(imm) && Is(inst_operand, Opcode::GetPcLo) &&
            IsAnyImm(inst_operand.Inst()->Arg(0))) {
            // The program counter is an immediate here, so the address folds to a constant: 0x100
            // + 0x40 gives 0x140. The high dword is replaced by zero, and both then pass the
            // source check as immediates.
            d0 = Value{inst_operand.Inst()->Arg(0).U32() + imm.U32()};
            ref.dwords[1] = Value{0u};
            ref.pattern = SharpPattern::InlineCbuf;
            return;
        }
    }
    if (producer.NumArgs() < 3) return;
    const Value d1 = producer.Arg(1);
    const Value d2 = producer.Arg(2);
    if (Is(d1, Opcode::BitwiseOr32) && IsAnyImm(d1.Inst()->Arg(1))) {
        // For x | 0x100000 the reference keeps x, and 0x100000 goes to pattern_imm to be applied
        // again later.
        ref.dwords[1] = d1.Inst()->Arg(0);
        ref.pattern_imm = d1.Inst()->Arg(1).U32();
        ref.pattern = SharpPattern::StridePatch;
        return;
    }
    // Both dwords must match before either is replaced. With x & 0xFFFF and y << 4 the reference
    // keeps x and y, and pattern_imm holds the shift count 4.
    if (Is(d1, Opcode::BitwiseAnd32) && IsImm(d1.Inst()->Arg(1), 0xFFFF) &&
        Is(d2, Opcode::ShiftLeftLogical32) && IsAnyImm(d2.Inst()->Arg(1))) {
        ref.dwords[1] = d1.Inst()->Arg(0);
        ref.dwords[2] = d2.Inst()->Arg(0);
        ref.pattern_imm = d2.Inst()->Arg(1).U32();
        ref.pattern = SharpPattern::ClearStrideAndPatchRecords;
    }
}

void DiscoverBufferSharp(Inst& inst, ResourceDiscoveryList& list) {
    ResourceDiscovery& record = list.emplace_back();
    record.inst = &inst;
    const Value handle = inst.Arg(0);
    CopyArgs(record.sharp, handle, 0);
    for (u32 i = 0; i < record.sharp.num_dwords; ++i) {
        Value& dword = record.sharp.dwords[i];
        // One ReadFirstLane is looked through. This has to precede the source check, which accepts
        // no such opcode.
        if (Is(dword, Opcode::ReadFirstLane)) dword = dword.Inst()->Arg(0);
    }
    CheckBufferPatterns(record.sharp, *handle.Inst());
    MarkReadConstBufferSharpSources(record.sharp);
}

// Matches dword 3 as 0xD0000000 | (x & 0x0FFFFFFF), which swaps the top four bits: 0xB1234567
// becomes 0xD1234567. Dword 4 must keep bits 13 and up of its source and take the rest from
// another instruction. Nothing is written until both dwords match, so a partial match leaves the
// reference whole.
void CheckCubePattern(SharpReference& ref) {
    if (ref.num_dwords < 5) return;
    const Value d3 = ref.dwords[3];
    const Value d4 = ref.dwords[4];
    if (!Is(d3, Opcode::BitwiseOr32) || !IsImm(d3.Inst()->Arg(0), 0xD0000000)) return;
    const Value low = d3.Inst()->Arg(1);
    if (!Is(low, Opcode::BitwiseAnd32) || !IsImm(low.Inst()->Arg(1), 0x0FFFFFFF)) return;
    if (!Is(d4, Opcode::BitwiseOr32) || !d4.Inst()->Arg(0).IsInst()) return;
    const Value depth = d4.Inst()->Arg(1);
    if (!Is(depth, Opcode::BitwiseAnd32) || !IsImm(depth.Inst()->Arg(1), 0xFFFFE000)) return;
    ref.dwords[3] = low.Inst()->Arg(0);
    ref.dwords[4] = depth.Inst()->Arg(0);
    ref.pattern = SharpPattern::CubeTo2DArray;
}

// Each shape rewrites only dword 0, and the first one that matches ends the search.
void CheckSamplerPatterns(SharpReference& ref) {
    Value& d0 = ref.dwords[0];
    if (Is(d0, Opcode::SelectU32)) {
        const Inst* const select = d0.Inst();
        const Value cond = select->Arg(0);
        const Value masked = select->Arg(1);
        const Value w = select->Arg(2);
        // The shape is a select on bits 12 to 19 of another dword being zero: if so, a value with
        // bits 9 to 11 cleared is taken, otherwise w. The reference keeps w, and pattern_value
        // keeps the tested dword so that the choice can be made again from its contents.
        if (Is(cond, Opcode::IEqual32) && IsImm(cond.Inst()->Arg(1), 0)) {
            const Value field = cond.Inst()->Arg(0);
            if (Is(field, Opcode::BitFieldUExtract) && IsImm(field.Inst()->Arg(1), 12) &&
                IsImm(field.Inst()->Arg(2), 8) && field.Inst()->Arg(0).IsInst() &&
                Is(masked, Opcode::BitwiseAnd32) && masked.Inst()->Arg(0).IsInst() &&
                IsImm(masked.Inst()->Arg(1), 0xFFFFF1FF) && w.IsInst()) {
                ref.pattern_value = field.Inst()->Arg(0);
                d0 = w;
                ref.pattern = SharpPattern::DisableAnisoLod0;
                return;
            }
        }
    }
    // This mask clears bits 0 to 8 and must be the first operand. The last shape below is also a
    // BitwiseAnd32, but with its mask as the second operand.
    if (Is(d0, Opcode::BitwiseAnd32) && IsImm(d0.Inst()->Arg(0), 0xFFFFFE00)) {
        d0 = d0.Inst()->Arg(1);
        ref.pattern = SharpPattern::ForceClampToWrap;
        return;
    }
    if (Is(d0, Opcode::BitwiseOr32) && IsImm(d0.Inst()->Arg(0), 18)) {
        const Value inner = d0.Inst()->Arg(1);
        if (Is(inner, Opcode::BitwiseAnd32) && IsImm(inner.Inst()->Arg(0), 0xFFFFFE00)) {
            d0 = inner.Inst()->Arg(1);
            ref.pattern = SharpPattern::ForceClampToLastTexel;
            return;
        }
    }
    // Clears bits 9 to 11 and 16 to 18.
    if (Is(d0, Opcode::BitwiseAnd32) && IsImm(d0.Inst()->Arg(1), 0xFFF8F1FF)) {
        d0 = d0.Inst()->Arg(0);
        ref.pattern = SharpPattern::ClearAnisoRatioAndThreshold;
    }
}

void DiscoverImageSharp(Inst& inst, ResourceDiscoveryList& list) {
    const Value handle = inst.Arg(0);
    if (!Is(handle, Opcode::ImageHandle)) Gcn::Refuse("Image without an image handle");
    ResourceDiscovery& record = list.emplace_back();
    record.inst = &inst;
    const Inst* const image = handle.Inst();
    CopyArgs(record.sharp, image->Arg(0), 0);
    // An image handle may carry one half or two. Without an instruction for the second, the sharp
    // ends after the first producer's dwords.
    if (image->Arg(1).IsInst()) CopyArgs(record.sharp, image->Arg(1), record.sharp.num_dwords);
    CheckCubePattern(record.sharp);
    MarkReadConstBufferSharpSources(record.sharp);
    // Other image instructions have no sampler, so their sampler reference stays empty.
    if (inst.GetOpcode() != Opcode::ImageSampleRaw) return;
    CopyArgs(record.sampler, inst.Arg(1), 0);
    CheckSamplerPatterns(record.sampler);
    MarkReadConstBufferSharpSources(record.sampler);
}

} // namespace

namespace {

// The ranges rest on the order of the enumerators: an opcode inserted between two bounds is
// classified with them.
constexpr bool IsBufferOpcode(Opcode op) {
    return (op >= Opcode::LoadBufferU8 && op <= Opcode::LoadBufferFormatF32) ||
           op == Opcode::ReadConstBuffer ||
           (op >= Opcode::StoreBufferU8 && op <= Opcode::BufferAtomicFCmpSwap32);
}

constexpr bool IsImageOpcode(Opcode op) {
    return op == Opcode::ImageSampleRaw || op == Opcode::ImageQueryDimensions ||
           op == Opcode::ImageQueryLod || op == Opcode::ImageRead || op == Opcode::ImageWrite ||
           (op >= Opcode::ImageAtomicIAdd32 && op <= Opcode::ImageAtomicCmpSwap32);
}

constexpr bool IsSharedOpcode(Opcode op) {
    return op >= Opcode::LoadSharedU16 && op <= Opcode::SharedAtomicCmpSwap64;
}

enum class ResourceKind : u8 { None, Buffer, Image, DataRing, Shared };

// What the discovery walk does with each opcode, read once per instruction:
// the walk visits every instruction of the program and finds few resources.
constexpr auto ResourceKinds = [] {
    // Value initialisation sets each entry to None, so an opcode that no test claims is skipped by
    // the walk.
    std::array<ResourceKind, IR::Detail::NUM_OPCODES> kinds{};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const Opcode op = static_cast<Opcode>(i);
        if (IsBufferOpcode(op)) {
            kinds[i] = ResourceKind::Buffer;
        } else if (IsImageOpcode(op)) {
            kinds[i] = ResourceKind::Image;
        } else if (op == Opcode::DataAppend || op == Opcode::DataConsume) {
            kinds[i] = ResourceKind::DataRing;
        } else if (IsSharedOpcode(op)) {
            kinds[i] = ResourceKind::Shared;
        }
    }
    return kinds;
}();

// Shared-memory operations reach the data ring where their flag says so.
bool IsDataRingShared(const Inst& inst) {
    return (inst.Flags<u64>() & 1) != 0;
}

} // namespace

bool IsBufferInstruction(const Inst& inst) {
    return IsBufferOpcode(inst.GetOpcode());
}

bool IsImageInstruction(const Inst& inst) {
    return IsImageOpcode(inst.GetOpcode());
}

bool IsDataRingInstruction(const Inst& inst) {
    const Opcode op = inst.GetOpcode();
    if (op == Opcode::DataAppend || op == Opcode::DataConsume) return true;
    return IsSharedOpcode(op) && IsDataRingShared(inst);
}

ResourceDiscoveryList ResourceDiscoverPass(IR::Program& program, const Profile&) {
    // A record is a few hundred bytes: the walk gathers the instructions
    // first, so that the list is made once at its size instead of moving
    // every record as it doubles.
    std::vector<std::pair<Inst*, ResourceKind>> found;
    for (IR::Block* const block : program.blocks) {
        for (Inst& inst : block->Instructions()) {
            const ResourceKind kind = ResourceKinds[static_cast<std::size_t>(inst.GetOpcode())];
            if (kind == ResourceKind::None) continue;
            // The table knows only the opcode, while the data ring bit is kept per instruction, so
            // it has to be tested here.
            if (kind == ResourceKind::Shared && !IsDataRingShared(inst)) continue;
            found.emplace_back(&inst, kind);
        }
    }
    ResourceDiscoveryList list;
    list.reserve(found.size());
    for (const auto& [inst, kind] : found) {
        switch (kind) {
        case ResourceKind::Buffer:
            DiscoverBufferSharp(*inst, list);
            break;
        case ResourceKind::Image:
            DiscoverImageSharp(*inst, list);
            break;
        case ResourceKind::None:
        case ResourceKind::Shared:
        case ResourceKind::DataRing:
            // A data-ring operation has no sharp, so its record holds just the instruction. None
            // cannot occur here, because the walk filtered it out.
            list.emplace_back().inst = inst;
            break;
        }
    }
    return list;
}

// Must run before patching starts, since patching itself turns some listed instructions into Void.
void CheckDiscoveryLive(const ResourceDiscoveryList& list) {
    for (const ResourceDiscovery& record : list) {
        ASSERT_MSG(record.inst->GetOpcode() != Opcode::Void,
                   "A discovered resource instruction was removed before patching");
    }
}

} // namespace Shader::Optimization
