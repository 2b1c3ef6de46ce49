// Values, registers, composites, packing and arithmetic. Where one operation
// makes several instructions, their operands are built in named locals: the
// order of instructions is fixed, and call arguments have none.
#include "shader_recompiler/ir/ir_emitter.h"

#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter_checks.h"

namespace Shader::IR {

namespace Detail {
// Builds the instructions for register access, the VCC forms, composites and packed formats,
// choosing each opcode by operand type or number format and stopping on a type or format it has
// none for. Without `forwarding`, a register access becomes an instruction at once; with it,
// values are kept by slot, reads are answered from there, and FlushWrites makes the writes still
// pending. VCC passes through three forms: lanes in pending_vcc, a 64-bit mask in vcc_mask, and
// the two halves in their slots. FlushVcc makes the first step and SplitVcc the second, in that
// order.
void InvalidType(Type type, std::source_location location) {
    UNREACHABLE_MSG("Invalid type = {}, functionName = {}, line = {}", type,
                    location.function_name(), location.line());
}
} // namespace Detail

// The type of true_value picks the opcode, which is enough because CheckSame has compared it with
// false_value first. Only U1, U32, F32 and U64 have a select; a vector stops here.
Value IREmitter::Select(const U1& condition, const Value& true_value, const Value& false_value) {
    Detail::CheckSame(true_value, false_value);
    switch (true_value.Type()) {
    case Type::U1:
        return Inst(Opcode::SelectU1, condition, true_value, false_value);
    case Type::U32:
        return Inst(Opcode::SelectU32, condition, true_value, false_value);
    case Type::F32:
        return Inst(Opcode::SelectF32, condition, true_value, false_value);
    case Type::U64:
        return Inst(Opcode::SelectU64, condition, true_value, false_value);
    default:
        UNREACHABLE_MSG("Invalid type {}", true_value.Type());
    }
}

// While translating, the float bits read back from a register are the float
// written there.
template <> U32 IREmitter::BitCast<U32, F32>(const F32& value) {
    // If the float was itself cast from a U32, that U32 is the answer and no instruction is made,
    // so a value that goes through both casts keeps its identity.
    if (forwarding != nullptr) {
        if (const Value inner = Uncast(value, Opcode::BitCastF32U32); !inner.IsEmpty()) {
            return U32{inner, U32::KnownType{}};
        }
    }
    // A float result is nearly always cast once, when written: looking for
    // an earlier cast of it, as the other direction does, costs more than
    // the rare one it would find.
    return Inst<U32>(Opcode::BitCastU32F32, value);
}
template <> F32 IREmitter::BitCast<F32, U32>(const U32& value) {
    // An immediate has no instruction to look a cast up by, and outside translation there is
    // nowhere to look, so both get a new cast each time.
    if (forwarding == nullptr || !value.IsInst()) return Inst<F32>(Opcode::BitCastF32U32, value);
    if (const Value inner = Uncast(value, Opcode::BitCastU32F32); !inner.IsEmpty()) {
        return F32{inner, F32::KnownType{}};
    }
    // Most float reads find the cast made: that path saves no registers for
    // making one.
    if (IR::Inst* const made = forwarding->FloatCast(value.Inst())) {
        return F32{Value{made}, F32::KnownType{}};
    }
    return SharedFloatCast(value);
}

// Makes the cast and notes it under the instruction that made the bits, where the next BitCast to
// F32 of the same value finds it. The caller has checked that `forwarding` is set and that the
// value is an instruction; both are used here unchecked.
F32 IREmitter::SharedFloatCast(const U32& value) {
    const F32 cast = Inst<F32>(Opcode::BitCastF32U32, value);
    forwarding->FloatCastMade(value.Inst(), cast.Inst());
    return cast;
}
template <> U16 IREmitter::BitCast<U16, F16>(const F16& value) {
    return Inst<U16>(Opcode::BitCastU16F16, value);
}
template <> F16 IREmitter::BitCast<F16, U16>(const U16& value) {
    return Inst<F16>(Opcode::BitCastF16U16, value);
}
template <> U32 IREmitter::BitCast<U32, U1>(const U1& value) {
    // A U1 has no bit cast opcode here: true becomes the integer 1 and false 0 through a select.
    return U32{Select(value, Imm32(1u), Imm32(0u))};
}

U32 IREmitter::GetUserData(IR::ScalarReg reg) {
    ASSERT(static_cast<u32>(reg) < NUM_SCALAR_REGS);
    return Inst<U32>(Opcode::GetUserData, reg);
}

// Tries the cheapest source first: bits already known for the slot, then a float known for it,
// which costs one cast, and last the register itself.
template <typename Reg> U32 IREmitter::ReadBits(u32 slot, Opcode op, Reg reg) {
    if (forwarding != nullptr) {
        if (const Value bits = forwarding->Read(slot); !bits.IsEmpty()) {
            return U32{bits, U32::KnownType{}};
        }
        // The slot was last given a float and nobody has asked for its bits yet. CastFloatBits
        // keeps what it makes, so a second read of the slot ends at the test above.
        if (!forwarding->Float(slot).IsEmpty()) return CastFloatBits(slot);
    }
    return ReadRegister<U32>(slot, op, reg);
}

// The float counterpart of ReadBits. The register opcodes deal in U32, so a float that is not
// known yet is read as bits and then cast.
template <typename Reg> F32 IREmitter::ReadFloat(u32 slot, Opcode op, Reg reg) {
    if (forwarding == nullptr) return BitCast<F32, U32>(Inst<U32>(op, reg));
    if (const Value& number = forwarding->Float(slot); !number.IsEmpty()) {
        return F32{number, F32::KnownType{}};
    }
    // The bits are an instruction here, and so is their cast.
    const F32 number = BitCast<F32, U32>(ReadRegister<U32>(slot, op, reg));
    // Kept beside the bits, so that the next float read of this slot returns the same value
    // without looking for the cast again.
    forwarding->KeepFloat(slot, number);
    return number;
}

// Needs `forwarding` set and a float known for the slot. The bits are kept in the slot, so reads
// and the later write of the register share one cast.
U32 IREmitter::CastFloatBits(u32 slot) {
    const U32 bits = BitCast<U32, F32>(F32{forwarding->Float(slot), F32::KnownType{}});
    forwarding->KeepBits(slot, bits);
    return bits;
}

template <typename Reg>
void IREmitter::WriteNumber(u32 slot, Opcode op, const U32F32& value, Reg reg) {
    // When NoteWrite takes the value, no instruction is made now, and a float stays a float until
    // something needs its bits.
    if (forwarding != nullptr && NoteWrite(slot, value)) return;
    // The set opcodes take bits, so a U32 goes in as it is and only an F32 needs the cast below.
    if (value.Type() != Type::F32) {
        Inst(op, reg, value);
        return;
    }
    // Outside translation, or a float immediate: its bits are made here.
    const U32 bits = BitCast<U32, F32>(F32{value, F32::KnownType{}});
    if (forwarding == nullptr) {
        Inst(op, reg, bits);
    } else {
        // While translating, the slot gets the bits in place of a set instruction; later reads are
        // answered from it.
        forwarding->Write(slot, bits);
    }
}

U32 IREmitter::ReadScalarBits(IR::ScalarReg reg) {
    // The index is added to a slot base, and MakeWrite tells the kinds of register apart by
    // comparing slots with those bases. An index past the bound could therefore pass for another
    // kind of register.
    ASSERT(static_cast<u32>(reg) < NUM_SCALAR_REGS);
    return ReadBits(RegTag::Scalar + static_cast<u32>(reg), Opcode::GetScalarRegister, reg);
}
F32 IREmitter::ReadScalarFloat(IR::ScalarReg reg) {
    ASSERT(static_cast<u32>(reg) < NUM_SCALAR_REGS);
    return ReadFloat(RegTag::Scalar + static_cast<u32>(reg), Opcode::GetScalarRegister, reg);
}
U32 IREmitter::ReadVectorBits(IR::VectorReg reg) {
    ASSERT(static_cast<u32>(reg) < NUM_VECTOR_REGS);
    return ReadBits(RegTag::Vector + static_cast<u32>(reg), Opcode::GetVectorRegister, reg);
}
F32 IREmitter::ReadVectorFloat(IR::VectorReg reg) {
    ASSERT(static_cast<u32>(reg) < NUM_VECTOR_REGS);
    return ReadFloat(RegTag::Vector + static_cast<u32>(reg), Opcode::GetVectorRegister, reg);
}

// Takes bits or a float alike; WriteNumber sorts them out. The slot is the base plus the index, so
// scalar register 5 has slot RegTag::Scalar + 5.
void IREmitter::WriteScalar(IR::ScalarReg reg, const U32F32& value) {
    ASSERT(static_cast<u32>(reg) < NUM_SCALAR_REGS);
    WriteNumber(RegTag::Scalar + static_cast<u32>(reg), Opcode::SetScalarRegister, value, reg);
}
void IREmitter::WriteVector(IR::VectorReg reg, const U32F32& value) {
    ASSERT(static_cast<u32>(reg) < NUM_VECTOR_REGS);
    WriteNumber(RegTag::Vector + static_cast<u32>(reg), Opcode::SetVectorRegister, value, reg);
}

// Turns a slot whose write was held back into its set instruction. It relies on the order of the
// bases: scalar registers lie below RegTag::Vector, vector registers from there up to RegTag::Scc,
// and the single registers from RegTag::Scc on. `forwarding` must be set.
void IREmitter::MakeWrite(u32 slot) {
    forwarding->WriteMade(slot);
    // A slot may hold only a float. Its bits are then cast here, ahead of the set instruction that
    // has them as its operand.
    const Value bits =
        forwarding->Bits(slot).IsEmpty() ? Value{CastFloatBits(slot)} : forwarding->Bits(slot);
    if (slot < RegTag::Vector) {
        // Undoes the sum made when the register was written: slot RegTag::Scalar + 7 gives scalar
        // register 7 back.
        Inst(Opcode::SetScalarRegister, static_cast<IR::ScalarReg>(slot - RegTag::Scalar), bits);
        return;
    }
    if (slot < RegTag::Scc) {
        Inst(Opcode::SetVectorRegister, static_cast<IR::VectorReg>(slot - RegTag::Vector), bits);
        return;
    }
    switch (slot) {
    case RegTag::Scc:
        Inst(Opcode::SetScc, bits);
        break;
    case RegTag::Exec:
        Inst(Opcode::SetExec, bits);
        break;
    case RegTag::VccLo:
        Inst(Opcode::SetVccLo, bits);
        break;
    case RegTag::VccHi:
        Inst(Opcode::SetVccHi, bits);
        break;
    // Whatever is not named above is written to M0, so a further single register needs its own
    // case, or its value would end up there.
    default:
        Inst(Opcode::SetM0, bits);
        break;
    }
}

// Makes every write still held back. Does nothing outside translation, where the writes were made
// at once.
void IREmitter::FlushWrites() {
    if (forwarding == nullptr) return;
    // VCC comes first: these two calls turn held lanes or a held mask into writes of the two
    // halves. Done after the pending slots were taken, they would leave those halves out of this
    // flush.
    FlushVcc();
    SplitVcc();
    for (const u16 slot : forwarding->TakePending()) {
        // Taken: MakeWrite's own mark is already clear.
        MakeWrite(slot);
    }
}

// Virtual registers and goto variables have no slot: each get and set makes its instruction at
// once, in translation or not, and FlushWrites has nothing to do for them.
Value IREmitter::GetVirtualReg(IR::VirtualReg reg) {
    return Inst(Opcode::GetVirtualRegister, reg);
}
void IREmitter::SetVirtualReg(IR::VirtualReg reg, const Value& value) {
    Inst(Opcode::SetVirtualRegister, reg, value);
}
U1 IREmitter::GetGotoVariable(u32 id) {
    return Inst<U1>(Opcode::GetGotoVariable, id);
}
void IREmitter::SetGotoVariable(u32 id, const U1& value) {
    Inst(Opcode::SetGotoVariable, id, value);
}
U1 IREmitter::GetScc() {
    return ReadRegister<U1>(RegTag::Scc, Opcode::GetScc);
}
U1 IREmitter::GetExec() {
    return ReadRegister<U1>(RegTag::Exec, Opcode::GetExec);
}
// Held lanes or a held mask are newer than what the slot has, so they are brought down to the
// halves before the read. This writes both halves, although only one is asked for.
U32 IREmitter::GetVccLo() {
    FlushVcc();
    SplitVcc();
    return ReadRegister<U32>(RegTag::VccLo, Opcode::GetVccLo);
}
U32 IREmitter::GetVccHi() {
    FlushVcc();
    SplitVcc();
    return ReadRegister<U32>(RegTag::VccHi, Opcode::GetVccHi);
}
U32 IREmitter::GetM0() {
    return ReadRegister<U32>(RegTag::M0, Opcode::GetM0);
}
void IREmitter::SetScc(const U1& value) {
    WriteRegister(RegTag::Scc, Opcode::SetScc, value);
}
void IREmitter::SetExec(const U1& value) {
    // Held lanes belong to the EXEC they were computed under, and their ballot reads EXEC, so it
    // has to be made before the new value is in place. The mask need not be split: once made, it
    // no longer depends on EXEC.
    FlushVcc();
    WriteRegister(RegTag::Exec, Opcode::SetExec, value);
}
// Replaces one half only, so the older VCC is split first. Otherwise the high half would be lost,
// or a later split would write the old low half over this one.
void IREmitter::SetVccLo(const U32& value) {
    FlushVcc();
    SplitVcc();
    WriteRegister(RegTag::VccLo, Opcode::SetVccLo, value);
}
void IREmitter::SetVccHi(const U32& value) {
    FlushVcc();
    SplitVcc();
    WriteRegister(RegTag::VccHi, Opcode::SetVccHi, value);
}
// Both halves are replaced, so whatever was held is dropped unused, without the ballot that
// SetVccLo and SetVccHi may have to make for it.
void IREmitter::SetVcc(const U32& lo, const U32& hi) {
    if (forwarding != nullptr) {
        // Left set, either of these would be taken for the newer value, and the next flush and
        // split would write it over the halves given here.
        forwarding->pending_vcc = Value{};
        forwarding->vcc_mask = Value{};
    }
    WriteRegister(RegTag::VccLo, Opcode::SetVccLo, lo);
    WriteRegister(RegTag::VccHi, Opcode::SetVccHi, hi);
}
void IREmitter::SetVccLanes(const U1& lanes) {
    if (forwarding == nullptr) return WriteVccLanes(lanes);
    // Only noted, so lanes that are replaced before anyone reads the mask never cost a ballot. An
    // older vcc_mask may stay behind: readers look at the lanes first or call FlushVcc, which
    // overwrites it.
    forwarding->pending_vcc = lanes;
}
void IREmitter::FlushVcc() {
    if (forwarding == nullptr || forwarding->pending_vcc.IsEmpty()) return;
    const U1 lanes{forwarding->pending_vcc};
    // Emptied so that the next call returns early and does not make a second ballot of the same
    // lanes.
    forwarding->pending_vcc = Value{};
    // The ballot reads EXEC here; the halves it splits into do not.
    forwarding->vcc_mask = Ballot(lanes);
}
// Call FlushVcc before this. With lanes still pending, vcc_mask may be an older value, and its
// halves would be written as if they were current.
void IREmitter::SplitVcc() {
    if (forwarding == nullptr || forwarding->vcc_mask.IsEmpty()) return;
    const U64 mask{forwarding->vcc_mask, U64::KnownType{}};
    // From here on the halves are the value. Should the mask be wanted again, PackHalves can
    // recognise them and hand back this same U64.
    forwarding->vcc_mask = Value{};
    WriteVccHalves(mask);
}
namespace {

// The value whose unpacked halves these are at the index, or empty.
const IR::Inst* UnpackedHalf(const Value& word, u32 index) {
    if (!word.IsInst()) return nullptr;
    const IR::Inst* const extract = word.Inst();
    // The opcode is checked before the operands are read, as only an extract has a vector first
    // and an index second.
    if (extract->GetOpcode() != Opcode::CompositeExtractU32x2) return nullptr;
    const Value vector = extract->Arg(0);
    const Value at = extract->Arg(1);
    // The index must match the half: for the high word, only an extract with the immediate 1
    // counts. CompositeExtract makes its index an immediate, so its results can pass.
    if (!vector.IsInst() || !at.IsImmediate() || at.U32() != index) return nullptr;
    // A pair built in some other way, such as by CompositeConstruct, has no single U64 behind it
    // and does not count.
    return vector.Inst()->GetOpcode() == Opcode::UnpackUint2x32 ? vector.Inst() : nullptr;
}

} // namespace

U64 IREmitter::PackHalves(const U32& lo, const U32& hi) {
    if (forwarding != nullptr) {
        const IR::Inst* const unpacked = UnpackedHalf(lo, 0);
        // Both words must come from the same unpack. The low word of one mask with the high word
        // of another is a new value and has to be packed.
        if (unpacked != nullptr && UnpackedHalf(hi, 1) == unpacked) {
            return U64{unpacked->Arg(0)};
        }
    }
    return PackUint2x32(CompositeConstruct(lo, hi));
}

U1 IREmitter::GetVccLanes() {
    // Held lanes can be returned as they are, without a ballot and its inverse, because SetExec
    // flushes them: while they are pending, EXEC is still the one they were set under.
    if (forwarding != nullptr && !forwarding->pending_vcc.IsEmpty()) {
        return U1{forwarding->pending_vcc};
    }
    return InverseBallot(GetVccMask());
}
// Prefers the mask as it is held and leaves it unsplit. Only when none is held are the halves read
// and joined, and PackHalves still avoids the packing if they came from one unpack.
U64 IREmitter::GetVccMask() {
    // Has to come before the test of vcc_mask, which may be out of date while lanes are pending.
    FlushVcc();
    if (forwarding != nullptr && !forwarding->vcc_mask.IsEmpty()) {
        return U64{forwarding->vcc_mask, U64::KnownType{}};
    }
    const U32 lo = GetVccLo();
    const U32 hi = GetVccHi();
    return PackHalves(lo, hi);
}
void IREmitter::WriteVccLanes(const U1& lanes) {
    WriteVccHalves(Ballot(lanes));
}
// Element 0 of the unpacked pair is the low word: the mask 0x0000000500000003 writes 3 to VccLo
// and 5 to VccHi. SplitVcc uses this for a held mask, WriteVccLanes for a ballot made on the spot.
void IREmitter::WriteVccHalves(const U64& mask) {
    const Value halves = UnpackUint2x32(mask);
    WriteRegister(RegTag::VccLo, Opcode::SetVccLo, CompositeExtract(halves, 0));
    WriteRegister(RegTag::VccHi, Opcode::SetVccHi, CompositeExtract(halves, 1));
}
void IREmitter::SetM0(const U32& value) {
    WriteRegister(RegTag::M0, Opcode::SetM0, value);
}

// Gives the branch condition as a U1. SCC and EXEC are U1 registers and need at most a negation;
// VCC is a mask and is first reduced to one bit.
U1 IREmitter::Condition(IR::Condition cond) {
    switch (cond) {
    case IR::Condition::False:
        return Imm1(false);
    case IR::Condition::True:
        return Imm1(true);
    case IR::Condition::Scc0:
        return LogicalNot(GetScc());
    case IR::Condition::Scc1:
        return GetScc();
    case IR::Condition::Vccz:
    case IR::Condition::Vccnz: {
        // Reading the halves flushes and splits any VCC still held, so the test sees the latest
        // value.
        const U32 lo = GetVccLo();
        const U32 hi = GetVccHi();
        const Value vcc = CompositeConstruct(lo, hi);
        // Each lane tests its own bit of the mask, not the mask as a whole. With the mask 5, lanes
        // 0 and 2 get true for Vccnz and lane 1 gets false; Vccz is the negation.
        const U1 lane_bit = InverseBallot(PackUint2x32(vcc));
        return cond == IR::Condition::Vccz ? LogicalNot(lane_bit) : lane_bit;
    }
    case IR::Condition::Execz:
        return LogicalNot(GetExec());
    case IR::Condition::Execnz:
        return GetExec();
    }
    // The switch returns for all eight conditions, so only a value outside the enum gets here.
    UNREACHABLE();
}

U1 IREmitter::LogicalAnd(const U1& a, const U1& b) {
    return Inst<U1>(Opcode::LogicalAnd, a, b);
}
U1 IREmitter::LogicalOr(const U1& a, const U1& b) {
    return Inst<U1>(Opcode::LogicalOr, a, b);
}
U1 IREmitter::LogicalXor(const U1& a, const U1& b) {
    return Inst<U1>(Opcode::LogicalXor, a, b);
}
U1 IREmitter::LogicalNot(const U1& value) {
    return Inst<U1>(Opcode::LogicalNot, value);
}
U1 IREmitter::InverseBallot(const U64& mask) {
    return Inst<U1>(Opcode::InverseBallot, mask);
}
U64 IREmitter::PackUint2x32(const Value& vector) {
    return Inst<U64>(Opcode::PackUint2x32, vector);
}
Value IREmitter::UnpackUint2x32(const U64& value) {
    return Inst(Opcode::UnpackUint2x32, value);
}
F64 IREmitter::PackDouble2x32(const Value& vector) {
    return Inst<F64>(Opcode::PackDouble2x32, vector);
}
Value IREmitter::UnpackDouble2x32(const F64& value) {
    return Inst(Opcode::UnpackDouble2x32, value);
}

// The one width that also takes vectors: two U32x2 or two F32x2 go to opcodes of their own. The
// three and four element forms accept scalars only.
Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2) {
    Detail::CheckSame(e1, e2);
    switch (e1.Type()) {
    case Type::U32:
        return Inst(Opcode::CompositeConstructU32x2, e1, e2);
    case Type::F32:
        return Inst(Opcode::CompositeConstructF32x2, e1, e2);
    case Type::U32x2:
        return Inst(Opcode::CompositeConstructU32x2x2, e1, e2);
    case Type::F32x2:
        return Inst(Opcode::CompositeConstructF32x2x2, e1, e2);
    default:
        Detail::InvalidType(e1.Type());
    }
}

Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2, const Value& e3) {
    Detail::CheckSame(e1, e2, e3);
    switch (e1.Type()) {
    case Type::U32:
        return Inst(Opcode::CompositeConstructU32x3, e1, e2, e3);
    case Type::F32:
        return Inst(Opcode::CompositeConstructF32x3, e1, e2, e3);
    default:
        Detail::InvalidType(e1.Type());
    }
}

Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2, const Value& e3,
                                    const Value& e4) {
    Detail::CheckSame(e1, e2, e3, e4);
    switch (e1.Type()) {
    case Type::U32:
        return Inst(Opcode::CompositeConstructU32x4, e1, e2, e3, e4);
    case Type::F32:
        return Inst(Opcode::CompositeConstructF32x4, e1, e2, e3, e4);
    default:
        Detail::InvalidType(e1.Type());
    }
}

// For a count known only at run time; it picks the overload of that width, which then checks the
// types. A single element is refused too, not passed through.
Value IREmitter::CompositeConstruct(std::span<const Value> elements) {
    switch (elements.size()) {
    case 2:
        return CompositeConstruct(elements[0], elements[1]);
    case 3:
        return CompositeConstruct(elements[0], elements[1], elements[2]);
    case 4:
        return CompositeConstruct(elements[0], elements[1], elements[2], elements[3]);
    default:
        UNREACHABLE_MSG("Composite construct with {} elements, only 2-4 are supported",
                        elements.size());
    }
}

namespace {

// The vector types with their width and extract and insert opcodes.
struct CompositeKind {
    Type type;
    // Number of elements, and so the bound for an index: a width of 3 allows 0 to 2.
    std::size_t width;
    Opcode extract;
    Opcode insert;
};

// CompositeExtract and CompositeInsert accept exactly the types listed here. Each row must pair a
// type with its own opcodes, as nothing later compares them.
constexpr CompositeKind COMPOSITES[] = {
    {Type::U32x2, 2, Opcode::CompositeExtractU32x2, Opcode::CompositeInsertU32x2},
    {Type::U32x3, 3, Opcode::CompositeExtractU32x3, Opcode::CompositeInsertU32x3},
    {Type::U32x4, 4, Opcode::CompositeExtractU32x4, Opcode::CompositeInsertU32x4},
    {Type::F32x2, 2, Opcode::CompositeExtractF32x2, Opcode::CompositeInsertF32x2},
    {Type::F32x3, 3, Opcode::CompositeExtractF32x3, Opcode::CompositeInsertF32x3},
    {Type::F32x4, 4, Opcode::CompositeExtractF32x4, Opcode::CompositeInsertF32x4},
};

// Returns null for scalars and any other type without a row; both callers test for that before
// using the result.
const CompositeKind* FindComposite(Type type) {
    for (const CompositeKind& kind : COMPOSITES) {
        if (kind.type == type) return &kind;
    }
    return nullptr;
}

} // namespace

Value IREmitter::CompositeExtract(const Value& vector, std::size_t element) {
    const CompositeKind* kind = FindComposite(vector.Type());
    // The next line reads through `kind`, so this relies on InvalidType not returning.
    if (kind == nullptr) Detail::InvalidType(vector.Type());
    if (element >= kind->width) UNREACHABLE_MSG("Out of bounds element {}", element);
    // The index is a constant operand, which is what UnpackedHalf looks for when it recognises the
    // halves of a mask.
    return Inst(kind->extract, vector, Imm32(static_cast<u32>(element)));
}

Value IREmitter::CompositeInsert(const Value& vector, const Value& object, std::size_t element) {
    const CompositeKind* kind = FindComposite(vector.Type());
    if (kind == nullptr) Detail::InvalidType(vector.Type());
    if (element >= kind->width) UNREACHABLE_MSG("Out of bounds element {}", element);
    // The operand order is vector, new element, index. The result is a separate value; uses of
    // `vector` still see the old elements.
    return Inst(kind->insert, vector, object, Imm32(static_cast<u32>(element)));
}

Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, std::size_t element1,
                                  std::size_t element2) {
    Detail::CheckSame(vector1, vector2);
    // Indices count through both vectors in a row, hence the bound of 4 for two pairs: 0 and 1 are
    // in vector1, 2 and 3 in vector2. Elements 1 and 2 give the second of vector1 and the first of
    // vector2.
    if (element1 >= 4 || element2 >= 4) {
        UNREACHABLE_MSG("One or more out of bounds elements {}, {}", element1, element2);
    }
    const U32 i1 = Imm32(static_cast<u32>(element1));
    const U32 i2 = Imm32(static_cast<u32>(element2));
    switch (vector1.Type()) {
    case Type::U32x2:
        return Inst(Opcode::CompositeShuffleU32x2, vector1, vector2, i1, i2);
    case Type::F32x2:
        return Inst(Opcode::CompositeShuffleF32x2, vector1, vector2, i1, i2);
    default:
        Detail::InvalidType(vector1.Type());
    }
}

Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, std::size_t element1,
                                  std::size_t element2, std::size_t element3) {
    Detail::CheckSame(vector1, vector2);
    // Two vectors of three make six elements: index 2 is the last of vector1 and index 3 the first
    // of vector2.
    if (element1 >= 6 || element2 >= 6 || element3 >= 6) {
        UNREACHABLE_MSG("One or more out of bounds elements {}, {}, {}", element1, element2,
                        element3);
    }
    const U32 i1 = Imm32(static_cast<u32>(element1));
    const U32 i2 = Imm32(static_cast<u32>(element2));
    const U32 i3 = Imm32(static_cast<u32>(element3));
    switch (vector1.Type()) {
    case Type::U32x3:
        return Inst(Opcode::CompositeShuffleU32x3, vector1, vector2, i1, i2, i3);
    case Type::F32x3:
        return Inst(Opcode::CompositeShuffleF32x3, vector1, vector2, i1, i2, i3);
    default:
        Detail::InvalidType(vector1.Type());
    }
}

Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, std::size_t element1,
                                  std::size_t element2, std::size_t element3,
                                  std::size_t element4) {
    Detail::CheckSame(vector1, vector2);
    // With four elements each, 0 to 3 select from vector1 and 4 to 7 from vector2, so index 7 is
    // its last element.
    if (element1 >= 8 || element2 >= 8 || element3 >= 8 || element4 >= 8) {
        UNREACHABLE_MSG("One or more out of bounds elements {}, {}, {}, {}", element1, element2,
                        element3, element4);
    }
    const U32 i1 = Imm32(static_cast<u32>(element1));
    const U32 i2 = Imm32(static_cast<u32>(element2));
    const U32 i3 = Imm32(static_cast<u32>(element3));
    const U32 i4 = Imm32(static_cast<u32>(element4));
    switch (vector1.Type()) {
    case Type::U32x4:
        return Inst(Opcode::CompositeShuffleU32x4, vector1, vector2, i1, i2, i3, i4);
    case Type::F32x4:
        return Inst(Opcode::CompositeShuffleF32x4, vector1, vector2, i1, i2, i3, i4);
    default:
        Detail::InvalidType(vector1.Type());
    }
}

namespace {

using AmdGpu::NumberFormat;

// The opcode for a number format, Void where the format is refused.
struct PackOps {
    // The tables below fill these by position. All five have the same type, so two opcodes in the
    // wrong order would still compile.
    Opcode unorm, snorm, uint, sint, fp;
    Opcode For(NumberFormat format) const {
        switch (format) {
        case NumberFormat::Unorm:
            return unorm;
        case NumberFormat::Snorm:
            return snorm;
        case NumberFormat::Uint:
            return uint;
        case NumberFormat::Sint:
            return sint;
        case NumberFormat::Float:
            return fp;
        // A format outside the five gives the same answer as one a table refuses, so callers need
        // a single test for Void.
        default:
            return Opcode::Void;
        }
    }
};

constexpr PackOps PACK_2X16{Opcode::PackUnorm2x16, Opcode::PackSnorm2x16, Opcode::PackUint2x16,
                            Opcode::PackSint2x16, Opcode::PackHalf2x16};
constexpr PackOps UNPACK_2X16{Opcode::UnpackUnorm2x16, Opcode::UnpackSnorm2x16,
                              Opcode::UnpackUint2x16, Opcode::UnpackSint2x16,
                              Opcode::UnpackHalf2x16};
// No float form for four 8-bit fields: the last entry is Void, and asking for it stops in
// ZARN_PACK.
constexpr PackOps PACK_4X8{Opcode::PackUnorm4x8, Opcode::PackSnorm4x8, Opcode::PackUint4x8,
                           Opcode::PackSint4x8, Opcode::Void};
constexpr PackOps UNPACK_4X8{Opcode::UnpackUnorm4x8, Opcode::UnpackSnorm4x8, Opcode::UnpackUint4x8,
                             Opcode::UnpackSint4x8, Opcode::Void};
// The reverse of the other layouts: only Float has an opcode, and the four normalised and integer
// formats are refused.
constexpr PackOps PACK_10_11_11{Opcode::Void, Opcode::Void, Opcode::Void, Opcode::Void,
                                Opcode::PackUfloat10_11_11};
constexpr PackOps UNPACK_10_11_11{Opcode::Void, Opcode::Void, Opcode::Void, Opcode::Void,
                                  Opcode::UnpackUfloat10_11_11};
constexpr PackOps PACK_2_10_10_10{Opcode::PackUnorm2_10_10_10, Opcode::PackSnorm2_10_10_10,
                                  Opcode::PackUint2_10_10_10, Opcode::PackSint2_10_10_10,
                                  Opcode::Void};
constexpr PackOps UNPACK_2_10_10_10{Opcode::UnpackUnorm2_10_10_10, Opcode::UnpackSnorm2_10_10_10,
                                    Opcode::UnpackUint2_10_10_10, Opcode::UnpackSint2_10_10_10,
                                    Opcode::Void};

} // namespace

// The whole body of each function below: it uses their parameters `number_format` and `value` by
// name and returns from them. `layout` must be a string literal, since it is joined to the message
// at compile time.
#define ZARN_PACK(ops, layout)                                                                     \
    do {                                                                                           \
        const Opcode op = (ops).For(number_format);                                                \
        if (op == Opcode::Void) {                                                                  \
            UNREACHABLE_MSG("Unsupported " layout " number format: {}", number_format);            \
        }                                                                                          \
        return Inst(op, value);                                                                    \
    } while (0)

U32 IREmitter::Pack2x16(AmdGpu::NumberFormat number_format, const Value& value) {
    ZARN_PACK(PACK_2X16, "2x16");
}
// The format picks the entry and the layout the table: Unorm leads to UnpackUnorm2x16, Float to
// UnpackHalf2x16. All five formats work for this layout.
Value IREmitter::Unpack2x16(AmdGpu::NumberFormat number_format, const U32& value) {
    ZARN_PACK(UNPACK_2X16, "2x16");
}
U32 IREmitter::Pack4x8(AmdGpu::NumberFormat number_format, const Value& value) {
    ZARN_PACK(PACK_4X8, "4x8");
}
Value IREmitter::Unpack4x8(AmdGpu::NumberFormat number_format, const U32& value) {
    ZARN_PACK(UNPACK_4X8, "4x8");
}
U32 IREmitter::Pack10_11_11(AmdGpu::NumberFormat number_format, const Value& value) {
    ZARN_PACK(PACK_10_11_11, "10_11_11");
}
Value IREmitter::Unpack10_11_11(AmdGpu::NumberFormat number_format, const U32& value) {
    ZARN_PACK(UNPACK_10_11_11, "10_11_11");
}
// Takes the two normalised and the two integer formats. Float finds Void in the table and stops
// with the layout and the format in the message.
U32 IREmitter::Pack2_10_10_10(AmdGpu::NumberFormat number_format, const Value& value) {
    ZARN_PACK(PACK_2_10_10_10, "2_10_10_10");
}
Value IREmitter::Unpack2_10_10_10(AmdGpu::NumberFormat number_format, const U32& value) {
    ZARN_PACK(UNPACK_2_10_10_10, "2_10_10_10");
}

#undef ZARN_PACK

} // namespace Shader::IR
