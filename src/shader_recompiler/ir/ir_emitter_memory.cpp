// Control, interface data, constants, shared memory, buffers, images and
// lanes. The opcode's argument types are not compared with the operands
// here: a mismatch shows in the dump.
#include <array>

#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter.h"

namespace Shader::IR {

// HasSideEffects lists ConditionRef, so MayHaveSideEffects answers true for it even when nothing
// uses the returned U1.
U1 IREmitter::ConditionRef(const U1& value) {
    return Inst<U1>(Opcode::ConditionRef, value);
}
// Prologue, Epilogue, both discards, the barriers and the two geometry emits return nothing, so no
// operand can refer to them. Their entries in HasSideEffects are what tell a dead-code walk that
// they matter; a new opcode of this kind needs an entry there too.
void IREmitter::Prologue() {
    Inst(Opcode::Prologue);
}
void IREmitter::Epilogue() {
    Inst(Opcode::Epilogue);
}
void IREmitter::Discard() {
    Inst(Opcode::Discard);
}
// The conditional form is a separate opcode with the condition as its operand, not Discard with an
// optional argument, so a pass that looks for discards has to handle both Discard and DiscardCond.
void IREmitter::Discard(const U1& condition) {
    Inst(Opcode::DiscardCond, condition);
}
void IREmitter::Barrier() {
    Inst(Opcode::Barrier);
}
// The barriers carry neither operands nor flags: the scope is told by the opcode alone.
void IREmitter::SubgroupBarrier() {
    Inst(Opcode::SubgroupBarrier);
}
void IREmitter::WorkgroupMemoryBarrier() {
    Inst(Opcode::WorkgroupMemoryBarrier);
}
void IREmitter::DeviceMemoryBarrier() {
    Inst(Opcode::DeviceMemoryBarrier);
}
void IREmitter::EmitVertex() {
    Inst(Opcode::EmitVertex);
}
void IREmitter::EmitPrimitive() {
    Inst(Opcode::EmitPrimitive);
}
U64 IREmitter::Memtime() {
    return Inst<U64>(Opcode::Memtime);
}

// The instruction has a fixed shape of one text and four slots, whatever the number of arguments.
// With two arguments, slots 0 and 1 hold them, slots 2 and 3 hold Void instructions, and the count
// passed along is 2. With none, all four are Void and the count is 0; five arguments fail the
// assertion.
void IREmitter::DebugPrint(StaticText format, std::span<const Value> format_args) {
    constexpr std::size_t max_args = 4;
    ASSERT_MSG(format_args.size() <= max_args, "DebugPrint only supports up to {} format args",
               max_args);
    // Every slot refers to an instruction; unused ones to fresh Void
    // instructions, made in slot order.
    std::array<Value, max_args> slots;
    // The loop runs to max_args, not to the span's size, so no slot is left as a default Value.
    // The bounds test comes first in the conditional, so format_args is never read past its end.
    for (std::size_t i = 0; i < max_args; ++i) {
        slots[i] = i < format_args.size() ? format_args[i] : Inst(Opcode::Void);
    }
    // The text takes the first operand, which puts format argument i at operand i + 1.
    const Value text{format.Get()};
    // This goes to the block directly because the operands form one braced list and the argument
    // count must travel with them. The Void fillers were made earlier in this call, so they exist
    // before the instruction that refers to them.
    block->PrependNewInst(insertion_point, Opcode::DebugPrint,
                          {text, slots[0], slots[1], slots[2], slots[3]},
                          static_cast<u32>(format_args.size()));
}

// The component and index are plain integers, fixed when the instruction is emitted. The
// tessellation accessors further down take U32 values instead, so their indices can be results of
// other instructions.
F32 IREmitter::GetAttribute(IR::Attribute attribute, u32 comp, u32 index) {
    return Inst<F32>(Opcode::GetAttribute, attribute, comp, index);
}
// The U1 and U32 reads have opcodes of their own and take no index, unlike the F32 read with its
// three operands.
U1 IREmitter::GetAttributeU1(IR::Attribute attribute, u32 comp) {
    return Inst<U1>(Opcode::GetAttributeU1, attribute, comp);
}
U32 IREmitter::GetAttributeU32(IR::Attribute attribute, u32 comp) {
    return Inst<U32>(Opcode::GetAttributeU32, attribute, comp);
}
// The value sits between the attribute and the component, so the component is operand 2 here but
// operand 1 in GetAttribute. Code that handles both opcodes can't share one operand index for it.
void IREmitter::SetAttribute(IR::Attribute attribute, const F32& value, u32 comp) {
    Inst(Opcode::SetAttribute, attribute, value, comp);
}
F32 IREmitter::GetPatch(IR::Patch patch) {
    return Inst<F32>(Opcode::GetPatch, patch);
}
// As with SetAttribute, the write yields no value and relies on its entry in HasSideEffects to
// count as live.
void IREmitter::SetPatch(IR::Patch patch, const F32& value) {
    Inst(Opcode::SetPatch, patch, value);
}
F32 IREmitter::GetTessGenericAttribute(const U32& vertex_index, const U32& attr_index,
                                       const U32& comp_index) {
    return Inst<F32>(Opcode::GetTessGenericAttribute, vertex_index, attr_index, comp_index);
}
// The value comes first here and there is no vertex index, whereas the matching read,
// ReadTcsGenericOuputAttribute, starts with the vertex index. The attribute and component indices
// still land at operands 1 and 2 in both.
void IREmitter::SetTcsGenericAttribute(const F32& value, const U32& attr_index,
                                       const U32& comp_index) {
    Inst(Opcode::SetTcsGenericAttribute, value, attr_index, comp_index);
}
F32 IREmitter::ReadTcsGenericOuputAttribute(const U32& vertex_index, const U32& attr_index,
                                            const U32& comp_index) {
    return Inst<F32>(Opcode::ReadTcsGenericOuputAttribute, vertex_index, attr_index, comp_index);
}
U32 IREmitter::GetPcLo(const U32& offset) {
    return Inst<U32>(Opcode::GetPcLo, offset);
}

U32 IREmitter::ReadConst(const Value& base, const U32& offset) {
    return Inst<U32>(Opcode::ReadConst, base, offset);
}
// The buffer info travels in the instruction's flags, not as an operand, so it has no use record
// and argument indices start at the handle. Copying an Inst copies its flags, and ReplaceOpcode
// leaves them as they are. The buffer and image emitters below pass their info the same way.
U32 IREmitter::ReadConstBuffer(const Value& handle, const U32& index, BufferInstInfo info) {
    return Inst<U32>(Opcode::ReadConstBuffer, Flags{info}, handle, index);
}

// The width alone picks the opcode, and the unnamed bool has no influence on the result. The
// return type is a plain Value because it differs by case: 16 gives the result of LoadSharedU16,
// 64 that of LoadSharedU64. Whether the access is to GDS is kept in the flags.
Value IREmitter::LoadShared(int bit_size, bool, const U32& address, bool is_gds) {
    switch (bit_size) {
    case 16:
        return Inst(Opcode::LoadSharedU16, Flags{is_gds}, address);
    case 32:
        return Inst(Opcode::LoadSharedU32, Flags{is_gds}, address);
    case 64:
        return Inst(Opcode::LoadSharedU64, Flags{is_gds}, address);
    default:
        // No return follows the switch, so this case relies on UNREACHABLE_MSG not coming back. A
        // width of 8 ends up here as well.
        UNREACHABLE_MSG("Invalid bit size {}", bit_size);
    }
}

// The parameters and the operands are in opposite order: the method takes the value before the
// address, but the instruction stores the address as operand 0, where LoadShared has it, and the
// value as operand 1. The value's own type is not compared with bit_size, so the caller has to
// keep the two in step.
void IREmitter::WriteShared(int bit_size, const Value& value, const U32& address, bool is_gds) {
    switch (bit_size) {
    case 16:
        Inst(Opcode::WriteSharedU16, Flags{is_gds}, address, value);
        return;
    case 32:
        Inst(Opcode::WriteSharedU32, Flags{is_gds}, address, value);
        return;
    case 64:
        Inst(Opcode::WriteSharedU64, Flags{is_gds}, address, value);
        return;
    default:
        UNREACHABLE_MSG("Invalid bit size {}", bit_size);
    }
}

namespace {

// Picks between the two widths of one operation by the type of the data operand. The default
// argument for the location is evaluated at the call, so a report about an unsupported type, such
// as F32, points to the emitter method and not to this helper.
Opcode ByValueWidth(Type type, Opcode op32, Opcode op64,
                    std::source_location location = std::source_location::current()) {
    switch (type) {
    case Type::U32:
        return op32;
    case Type::U64:
        return op64;
    default:
        Detail::InvalidType(type, location);
    }
}

} // namespace

// The second macro argument is the opcode name without its width: SharedAtomicIAdd is pasted into
// SharedAtomicIAdd32 and SharedAtomicIAdd64, and both must exist in the opcode table. The result
// is built with the untyped Inst because its type is known only once the opcode has been picked.
#define ZARN_SHARED_ATOMIC(name, op)                                                               \
    U32U64 IREmitter::name(const U32& address, const U32U64& data, bool is_gds) {                  \
        const Opcode opcode = ByValueWidth(data.Type(), Opcode::op##32, Opcode::op##64);           \
        return Inst(opcode, Flags{is_gds}, address, data);                                         \
    }

// None of these operations needs a signedness choice: in two's complement, adding, subtracting and
// the bitwise operations give the same bits for signed and unsigned data. Minimum and maximum do
// need one and are therefore written out below.
ZARN_SHARED_ATOMIC(SharedAtomicIAdd, SharedAtomicIAdd)
ZARN_SHARED_ATOMIC(SharedAtomicISub, SharedAtomicISub)
ZARN_SHARED_ATOMIC(SharedAtomicAnd, SharedAtomicAnd)
ZARN_SHARED_ATOMIC(SharedAtomicOr, SharedAtomicOr)
ZARN_SHARED_ATOMIC(SharedAtomicXor, SharedAtomicXor)
#undef ZARN_SHARED_ATOMIC

U32U64 IREmitter::SharedAtomicIMin(const U32& address, const U32U64& data, bool is_signed,
                                   bool is_gds) {
    // Two choices are made here, signedness by the flag and width by the data's type, which makes
    // four opcodes. Signedness changes the answer: between 0xFFFFFFFF and 1, the signed minimum is
    // 0xFFFFFFFF, read as -1, and the unsigned minimum is 1.
    const Opcode opcode =
        is_signed
            ? ByValueWidth(data.Type(), Opcode::SharedAtomicSMin32, Opcode::SharedAtomicSMin64)
            : ByValueWidth(data.Type(), Opcode::SharedAtomicUMin32, Opcode::SharedAtomicUMin64);
    return Inst(opcode, Flags{is_gds}, address, data);
}

U32U64 IREmitter::SharedAtomicIMax(const U32& address, const U32U64& data, bool is_signed,
                                   bool is_gds) {
    // The same operands as for the minimum give the reverse: between 0xFFFFFFFF and 1, the signed
    // maximum is 1 and the unsigned maximum is 0xFFFFFFFF.
    const Opcode opcode =
        is_signed
            ? ByValueWidth(data.Type(), Opcode::SharedAtomicSMax32, Opcode::SharedAtomicSMax64)
            : ByValueWidth(data.Type(), Opcode::SharedAtomicUMax32, Opcode::SharedAtomicUMax64);
    return Inst(opcode, Flags{is_gds}, address, data);
}

U32U64 IREmitter::SharedAtomicCmpSwap(const U32& address, const U32U64& data, const U32U64& cmp,
                                      bool is_gds) {
    // The data alone decides the width. The comparison value has no part in the choice, so the
    // caller must pass it in the same width as the data. It is stored last, after the new value.
    const Opcode opcode =
        ByValueWidth(data.Type(), Opcode::SharedAtomicCmpSwap32, Opcode::SharedAtomicCmpSwap64);
    return Inst(opcode, Flags{is_gds}, address, data, cmp);
}

// Increment and decrement have no data operand from which a width could be read, so the caller
// names it as the template argument. U32 and U64 are the types specialised here.
template <> U32 IREmitter::SharedAtomicInc<U32>(const U32& address, bool is_gds) {
    return Inst<U32>(Opcode::SharedAtomicInc32, Flags{is_gds}, address);
}
template <> U64 IREmitter::SharedAtomicInc<U64>(const U32& address, bool is_gds) {
    return Inst<U64>(Opcode::SharedAtomicInc64, Flags{is_gds}, address);
}
template <> U32 IREmitter::SharedAtomicDec<U32>(const U32& address, bool is_gds) {
    return Inst<U32>(Opcode::SharedAtomicDec32, Flags{is_gds}, address);
}
template <> U64 IREmitter::SharedAtomicDec<U64>(const U32& address, bool is_gds) {
    return Inst<U64>(Opcode::SharedAtomicDec64, Flags{is_gds}, address);
}

// The narrow and 64-bit loads name their result type, so callers get a typed value. The
// multi-dword loads below return a plain Value, since their type depends on the dword count.
U8 IREmitter::LoadBufferU8(const Value& handle, const Value& address, BufferInstInfo info) {
    return Inst<U8>(Opcode::LoadBufferU8, Flags{info}, handle, address);
}
U16 IREmitter::LoadBufferU16(const Value& handle, const Value& address, BufferInstInfo info) {
    return Inst<U16>(Opcode::LoadBufferU16, Flags{info}, handle, address);
}
U64 IREmitter::LoadBufferU64(const Value& handle, const Value& address, BufferInstInfo info) {
    return Inst<U64>(Opcode::LoadBufferU64, Flags{info}, handle, address);
}

namespace {

// The array must list the opcodes by rising dword count, because the count is turned into an
// index: 1 reads ops[0] and 3 reads ops[2], the x3 form.
Opcode ByDwords(int num_dwords, std::array<Opcode, 4> ops) {
    // The check has to come before the subtraction is used as an index: a count of 0 would give
    // -1, which becomes a huge unsigned index into the array.
    if (num_dwords < 1 || num_dwords > 4)
        UNREACHABLE_MSG("Invalid number of dwords {}", num_dwords);
    return ops[num_dwords - 1];
}

} // namespace

Value IREmitter::LoadBufferU32(int num_dwords, const Value& handle, const Value& address,
                               BufferInstInfo info) {
    // U32 and F32 loads differ only in the opcode family; the operands and flags are laid out
    // alike. For example, a count of 2 emits LoadBufferU32x2 here and LoadBufferF32x2 in the next
    // method.
    const Opcode op = ByDwords(num_dwords, {Opcode::LoadBufferU32, Opcode::LoadBufferU32x2,
                                            Opcode::LoadBufferU32x3, Opcode::LoadBufferU32x4});
    return Inst(op, Flags{info}, handle, address);
}
Value IREmitter::LoadBufferF32(int num_dwords, const Value& handle, const Value& address,
                               BufferInstInfo info) {
    const Opcode op = ByDwords(num_dwords, {Opcode::LoadBufferF32, Opcode::LoadBufferF32x2,
                                            Opcode::LoadBufferF32x3, Opcode::LoadBufferF32x4});
    return Inst(op, Flags{info}, handle, address);
}
// There is a single opcode for formatted access and no dword count is passed; what the access
// needs beyond handle and address comes from the info.
Value IREmitter::LoadBufferFormat(const Value& handle, const Value& address, BufferInstInfo info) {
    return Inst(Opcode::LoadBufferFormatF32, Flags{info}, handle, address);
}

// The stores keep the handle and address at operands 0 and 1, as the loads do, and append the data
// as operand 2. They return nothing, and HasSideEffects covers them through a range of opcodes
// that begins at StoreBufferU8, so the order of the opcode table matters for them.
void IREmitter::StoreBufferU8(const Value& handle, const Value& address, const U8& data,
                              BufferInstInfo info) {
    Inst(Opcode::StoreBufferU8, Flags{info}, handle, address, data);
}
void IREmitter::StoreBufferU16(const Value& handle, const Value& address, const U16& data,
                               BufferInstInfo info) {
    Inst(Opcode::StoreBufferU16, Flags{info}, handle, address, data);
}
void IREmitter::StoreBufferU64(const Value& handle, const Value& address, const U64& data,
                               BufferInstInfo info) {
    Inst(Opcode::StoreBufferU64, Flags{info}, handle, address, data);
}
void IREmitter::StoreBufferU32(int num_dwords, const Value& handle, const Value& address,
                               const Value& data, BufferInstInfo info) {
    // The count picks the opcode without a look at the data, so the caller must pass data with
    // that many components: a count of 4 selects StoreBufferU32x4 even if the value is a single
    // U32.
    const Opcode op = ByDwords(num_dwords, {Opcode::StoreBufferU32, Opcode::StoreBufferU32x2,
                                            Opcode::StoreBufferU32x3, Opcode::StoreBufferU32x4});
    Inst(op, Flags{info}, handle, address, data);
}
void IREmitter::StoreBufferF32(int num_dwords, const Value& handle, const Value& address,
                               const Value& data, BufferInstInfo info) {
    const Opcode op = ByDwords(num_dwords, {Opcode::StoreBufferF32, Opcode::StoreBufferF32x2,
                                            Opcode::StoreBufferF32x3, Opcode::StoreBufferF32x4});
    Inst(op, Flags{info}, handle, address, data);
}
void IREmitter::StoreBufferFormat(const Value& handle, const Value& address, const Value& data,
                                  BufferInstInfo info) {
    Inst(Opcode::StoreBufferFormatF32, Flags{info}, handle, address, data);
}

Value IREmitter::BufferAtomicIAdd(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    // The value is a plain Value here, not a U32U64, so the type system doesn't keep other types
    // out. ByValueWidth does so when the method runs.
    const Opcode op =
        ByValueWidth(value.Type(), Opcode::BufferAtomicIAdd32, Opcode::BufferAtomicIAdd64);
    return Inst(op, Flags{info}, handle, address, value);
}
Value IREmitter::BufferAtomicIMin(const Value& handle, const Value& address, const Value& value,
                                  bool is_signed, BufferInstInfo info) {
    // An example of both choices: a U64 value with is_signed false selects BufferAtomicUMin64, and
    // a U32 value with is_signed true selects BufferAtomicSMin32.
    const Opcode op =
        is_signed
            ? ByValueWidth(value.Type(), Opcode::BufferAtomicSMin32, Opcode::BufferAtomicSMin64)
            : ByValueWidth(value.Type(), Opcode::BufferAtomicUMin32, Opcode::BufferAtomicUMin64);
    return Inst(op, Flags{info}, handle, address, value);
}
Value IREmitter::BufferAtomicIMax(const Value& handle, const Value& address, const Value& value,
                                  bool is_signed, BufferInstInfo info) {
    const Opcode op =
        is_signed
            ? ByValueWidth(value.Type(), Opcode::BufferAtomicSMax32, Opcode::BufferAtomicSMax64)
            : ByValueWidth(value.Type(), Opcode::BufferAtomicUMax32, Opcode::BufferAtomicUMax64);
    return Inst(op, Flags{info}, handle, address, value);
}

// This macro takes the complete opcode name, width included, and pastes nothing. The value's type
// isn't looked at, so these methods emit the 32-bit opcode whatever they are given.
#define ZARN_BUFFER_ATOMIC(name, opcode)                                                           \
    Value IREmitter::name(const Value& handle, const Value& address, const Value& value,           \
                          BufferInstInfo info) {                                                   \
        return Inst(Opcode::opcode, Flags{info}, handle, address, value);                          \
    }

// The And, Or and Xor methods after this group go through ByValueWidth and have a 64-bit form as
// well. Moving an operation from one group to the other requires that its 64-bit opcode exists.
ZARN_BUFFER_ATOMIC(BufferAtomicISub, BufferAtomicISub32)
ZARN_BUFFER_ATOMIC(BufferAtomicFMin, BufferAtomicFMin32)
ZARN_BUFFER_ATOMIC(BufferAtomicFMax, BufferAtomicFMax32)
ZARN_BUFFER_ATOMIC(BufferAtomicSwap, BufferAtomicSwap32)
#undef ZARN_BUFFER_ATOMIC

#define ZARN_BUFFER_ATOMIC_WIDE(name)                                                              \
    Value IREmitter::name(const Value& handle, const Value& address, const Value& value,           \
                          BufferInstInfo info) {                                                   \
        const Opcode op = ByValueWidth(value.Type(), Opcode::name##32, Opcode::name##64);          \
        return Inst(op, Flags{info}, handle, address, value);                                      \
    }

ZARN_BUFFER_ATOMIC_WIDE(BufferAtomicAnd)
ZARN_BUFFER_ATOMIC_WIDE(BufferAtomicOr)
ZARN_BUFFER_ATOMIC_WIDE(BufferAtomicXor)
#undef ZARN_BUFFER_ATOMIC_WIDE

Value IREmitter::BufferAtomicInc(const Value& handle, const Value& address, BufferInstInfo info) {
    // With no value operand there is no type to choose a width from, and the 32-bit opcode is
    // fixed. The shared counterparts solve this with a template argument instead.
    return Inst(Opcode::BufferAtomicInc32, Flags{info}, handle, address);
}
Value IREmitter::BufferAtomicDec(const Value& handle, const Value& address, BufferInstInfo info) {
    return Inst(Opcode::BufferAtomicDec32, Flags{info}, handle, address);
}
Value IREmitter::BufferAtomicCmpSwap(const Value& handle, const Value& address, const Value& value,
                                     const Value& cmp_value, BufferInstInfo info) {
    // The new value is operand 2 and the comparison value operand 3. Swapping them would still
    // build an instruction, since both are plain Values, but it would compare with the wrong one.
    const Opcode op =
        ByValueWidth(value.Type(), Opcode::BufferAtomicCmpSwap32, Opcode::BufferAtomicCmpSwap64);
    return Inst(op, Flags{info}, handle, address, value, cmp_value);
}
Value IREmitter::BufferAtomicFCmpSwap(const Value& handle, const Value& address, const Value& value,
                                      const Value& cmp_value, BufferInstInfo info) {
    // The float form has the same operand order as the integer one but a fixed 32-bit opcode, so
    // the value's type is not checked here.
    return Inst(Opcode::BufferAtomicFCmpSwap32, Flags{info}, handle, address, value, cmp_value);
}

U32 IREmitter::DataAppend(const U32& counter) {
    // The execution state is fetched at the point of emission and recorded as operand 1. Callers
    // pass just the counter, and the instruction keeps an explicit reference to the state it was
    // built under.
    const U1 exec = GetExec();
    return Inst<U32>(Opcode::DataAppend, counter, exec);
}
U32 IREmitter::DataConsume(const U32& counter) {
    const U1 exec = GetExec();
    return Inst<U32>(Opcode::DataConsume, counter, exec);
}

Value IREmitter::ImageHandle(const Value& descriptor_lo, const Value& descriptor_hi) {
    return Inst(Opcode::ImageHandle, descriptor_lo, descriptor_hi);
}
// All four address values are stored whether or not the caller has a use for them, so the handle,
// the sampler and each address keep fixed operand positions.
Value IREmitter::ImageSampleRaw(const Value& handle, const Value& sampler, const Value& address1,
                                const Value& address2, const Value& address3, const Value& address4,
                                TextureInstInfo info) {
    return Inst(Opcode::ImageSampleRaw, Flags{info}, handle, sampler, address1, address2, address3,
                address4);
}
// The implicit form stores the bias at operand 2, where the explicit form stores the level of
// detail. Both are F32, so the opcode is what tells which one the operand means.
Value IREmitter::ImageSampleImplicitLod(const Value& handle, const Value& coords, const F32& bias,
                                        const Value& offset, TextureInstInfo info) {
    return Inst(Opcode::ImageSampleImplicitLod, Flags{info}, handle, coords, bias, offset);
}
Value IREmitter::ImageSampleExplicitLod(const Value& handle, const Value& coords, const F32& lod,
                                        const Value& offset, TextureInstInfo info) {
    return Inst(Opcode::ImageSampleExplicitLod, Flags{info}, handle, coords, lod, offset);
}
// The reference value is inserted at operand 2, which moves the bias or level of detail to operand
// 3 and the offset to operand 4, one place later than in the forms without a reference.
Value IREmitter::ImageSampleDrefImplicitLod(const Value& handle, const Value& coords,
                                            const F32& dref, const F32& bias, const Value& offset,
                                            TextureInstInfo info) {
    return Inst(Opcode::ImageSampleDrefImplicitLod, Flags{info}, handle, coords, dref, bias,
                offset);
}
Value IREmitter::ImageSampleDrefExplicitLod(const Value& handle, const Value& coords,
                                            const F32& dref, const F32& lod, const Value& offset,
                                            TextureInstInfo info) {
    return Inst(Opcode::ImageSampleDrefExplicitLod, Flags{info}, handle, coords, dref, lod, offset);
}
Value IREmitter::ImageGather(const Value& handle, const Value& coords, const Value& offset,
                             TextureInstInfo info) {
    return Inst(Opcode::ImageGather, Flags{info}, handle, coords, offset);
}
// Here the reference value comes last, after the offset, unlike the sampling methods, where it
// precedes the offset. The offset therefore stays at operand 2 in both gather forms.
Value IREmitter::ImageGatherDref(const Value& handle, const Value& coords, const Value& offset,
                                 const F32& dref, TextureInstInfo info) {
    return Inst(Opcode::ImageGatherDref, Flags{info}, handle, coords, offset, dref);
}
// skip_mips is an operand and not part of the flags, so it can be the result of another
// instruction.
Value IREmitter::ImageQueryDimension(const Value& handle, const U32& lod, const U1& skip_mips,
                                     TextureInstInfo info) {
    return Inst(Opcode::ImageQueryDimensions, Flags{info}, handle, lod, skip_mips);
}
Value IREmitter::ImageQueryLod(const Value& handle, const Value& coords, TextureInstInfo info) {
    return Inst(Opcode::ImageQueryLod, Flags{info}, handle, coords);
}
Value IREmitter::ImageGradient(const Value& handle, const Value& coords,
                               const Value& derivatives_dx, const Value& derivatives_dy,
                               const Value& offset, const F32& lod_clamp, TextureInstInfo info) {
    return Inst(Opcode::ImageGradient, Flags{info}, handle, coords, derivatives_dx, derivatives_dy,
                offset, lod_clamp);
}
Value IREmitter::ImageRead(const Value& handle, const Value& coords, const U32& lod,
                           const U32& sample, TextureInstInfo info) {
    return Inst(Opcode::ImageRead, Flags{info}, handle, coords, lod, sample);
}
// The first four operands match those of ImageRead, with the texel added at the end. The write has
// no result and is kept apart from dead code by its own entry in HasSideEffects.
void IREmitter::ImageWrite(const Value& handle, const Value& coords, const U32& lod,
                           const U32& sample, const Value& texel, TextureInstInfo info) {
    Inst(Opcode::ImageWrite, Flags{info}, handle, coords, lod, sample, texel);
}

// As with the fixed-width buffer macro, the full opcode name is passed and the value's type has no
// influence on it.
#define ZARN_IMAGE_ATOMIC(name, opcode)                                                            \
    Value IREmitter::name(const Value& handle, const Value& coords, const Value& value,            \
                          TextureInstInfo info) {                                                  \
        return Inst(Opcode::opcode, Flags{info}, handle, coords, value);                           \
    }

// The signed and unsigned minimum and maximum are methods of their own here, and ImageAtomicIMin
// and ImageAtomicIMax build on them.
ZARN_IMAGE_ATOMIC(ImageAtomicIAdd, ImageAtomicIAdd32)
ZARN_IMAGE_ATOMIC(ImageAtomicSMin, ImageAtomicSMin32)
ZARN_IMAGE_ATOMIC(ImageAtomicUMin, ImageAtomicUMin32)
ZARN_IMAGE_ATOMIC(ImageAtomicSMax, ImageAtomicSMax32)
ZARN_IMAGE_ATOMIC(ImageAtomicUMax, ImageAtomicUMax32)
ZARN_IMAGE_ATOMIC(ImageAtomicFMax, ImageAtomicFMax32)
ZARN_IMAGE_ATOMIC(ImageAtomicFMin, ImageAtomicFMin32)
ZARN_IMAGE_ATOMIC(ImageAtomicInc, ImageAtomicInc32)
ZARN_IMAGE_ATOMIC(ImageAtomicDec, ImageAtomicDec32)
ZARN_IMAGE_ATOMIC(ImageAtomicAnd, ImageAtomicAnd32)
ZARN_IMAGE_ATOMIC(ImageAtomicOr, ImageAtomicOr32)
ZARN_IMAGE_ATOMIC(ImageAtomicXor, ImageAtomicXor32)
ZARN_IMAGE_ATOMIC(ImageAtomicExchange, ImageAtomicExchange32)
#undef ZARN_IMAGE_ATOMIC

Value IREmitter::ImageAtomicIMin(const Value& handle, const Value& coords, const Value& value,
                                 bool is_signed, TextureInstInfo info) {
    // This forwards to a method instead of choosing an opcode, so the operand layout stays defined
    // in the macro alone. A true is_signed ends in ImageAtomicSMin32, a false one in
    // ImageAtomicUMin32.
    return is_signed ? ImageAtomicSMin(handle, coords, value, info)
                     : ImageAtomicUMin(handle, coords, value, info);
}
Value IREmitter::ImageAtomicIMax(const Value& handle, const Value& coords, const Value& value,
                                 bool is_signed, TextureInstInfo info) {
    return is_signed ? ImageAtomicSMax(handle, coords, value, info)
                     : ImageAtomicUMax(handle, coords, value, info);
}
Value IREmitter::ImageAtomicCmpSwap(const Value& handle, const Value& coords, const Value& value,
                                    const Value& cmp_value, TextureInstInfo info) {
    return Inst(Opcode::ImageAtomicCmpSwap32, Flags{info}, handle, coords, value, cmp_value);
}

// The four cube methods take the same three coordinates in the same order, and each emits one
// instruction for one F32. A caller that needs the face and both coordinates makes three calls
// with the same x, y and z.
F32 IREmitter::CubeFaceIndex(const Value& x, const Value& y, const Value& z) {
    return Inst<F32>(Opcode::CubeFaceIndex, x, y, z);
}
F32 IREmitter::CubeFaceCoordS(const Value& x, const Value& y, const Value& z) {
    return Inst<F32>(Opcode::CubeFaceCoordS, x, y, z);
}
F32 IREmitter::CubeFaceCoordT(const Value& x, const Value& y, const Value& z) {
    return Inst<F32>(Opcode::CubeFaceCoordT, x, y, z);
}
F32 IREmitter::CubeFaceMajorAxis(const Value& x, const Value& y, const Value& z) {
    return Inst<F32>(Opcode::CubeFaceMajorAxis, x, y, z);
}

U32 IREmitter::LaneId() {
    return Inst<U32>(Opcode::LaneId);
}
U32 IREmitter::WarpId() {
    return Inst<U32>(Opcode::WarpId);
}
U32 IREmitter::QuadBroadcast(const U32& value, const U32& quad_lane) {
    return Inst<U32>(Opcode::QuadBroadcast, value, quad_lane);
}
U32 IREmitter::Shuffle(const U32& value, const U32& lane) {
    return Inst<U32>(Opcode::Shuffle, value, lane);
}
// The second operand is a mask, whereas Shuffle takes a lane there; both are U32, so the compiler
// won't notice a mix-up.
U32 IREmitter::ShuffleXor(const U32& value, const U32& lane_mask) {
    return Inst<U32>(Opcode::ShuffleXor, value, lane_mask);
}
U32 IREmitter::ReadFirstLane(const U32& value) {
    return Inst<U32>(Opcode::ReadFirstLane, value);
}
U32 IREmitter::ReadLane(const U32& value, const U32& lane) {
    return Inst<U32>(Opcode::ReadLane, value, lane);
}
// The result is a new value and the instruction behind old_value is left unchanged. Code that is
// to see the written lane must use the returned U32.
U32 IREmitter::WriteLane(const U32& old_value, const U32& value, const U32& lane) {
    return Inst<U32>(Opcode::WriteLane, old_value, value, lane);
}
// The result is U64, the type that BallotFindLsb takes as its mask, so the two can be chained
// without a conversion.
U64 IREmitter::Ballot(const U1& bit) {
    return Inst<U64>(Opcode::Ballot, bit);
}
U32 IREmitter::BallotFindLsb(const U64& mask) {
    return Inst<U32>(Opcode::BallotFindLsb, mask);
}
U1 IREmitter::GroupAny(const U1& bit) {
    return Inst<U1>(Opcode::GroupAny, bit);
}

} // namespace Shader::IR
