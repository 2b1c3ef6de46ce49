// Loads and stores of storage buffers and of workgroup shared memory.
#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_memory.h"
#include "shader_recompiler/exception.h"

namespace Shader::Backend::SPIRV {

// Each view counts in its own element size, so the offset must be the one kept in the same unit;
// pairing a view with another width's offset would address the wrong element. The returned
// reference points into the context's own buffer definition.
const EmitContext::BufferView& BufferViewOf(EmitContext& ctx, u32 handle, BufferWidth width,
                                            Id& offset) {
    const EmitContext::BufferDefinition& buffer = ctx.Buffer(handle);
    const EmitContext::BufferView* view = nullptr;
    switch (width) {
    case BufferWidth::U8:
        view = &buffer.view_u8, offset = buffer.offset;
        break;
    case BufferWidth::U16:
        view = &buffer.view_u16, offset = buffer.offset_words;
        break;
    case BufferWidth::U32:
        view = &buffer.view_u32, offset = buffer.offset_dwords;
        break;
    case BufferWidth::F32:
        view = &buffer.view_f32, offset = buffer.offset_dwords;
        break;
    case BufferWidth::U64:
        view = &buffer.view_u64, offset = buffer.offset_qwords;
        break;
    }
    // The pointer is set for each enumerator, so this tests the view itself, which is empty when
    // the buffer was not declared with that width.
    if (!*view) {
        throw TranslationError(
            fmt::format("Buffer {} is accessed through a view it does not have", handle));
    }
    return *view;
}

Id BufferPointer(EmitContext& ctx, u32 handle, BufferWidth width, Id index) {
    Id offset;
    const EmitContext::BufferView& view = BufferViewOf(ctx, handle, width, offset);
    // An empty offset id means there is nothing to add, and no addition is emitted. Otherwise both
    // terms count elements: index 5 with a dword offset of 4 reaches element 9.
    if (offset) {
        index = ctx.OpIAdd(ctx.U32[1], index, offset);
    }
    // The leading zero selects the first member of the buffer's block, the array; the index then
    // selects the element in it.
    return ctx.OpAccessChain(view.pointer_type, view.variable, ctx.u32_zero_value, index);
}

// Takes a byte address, unlike BufferPointer, and turns it into an element index by a shift. At 32
// bits, address 12 gives element 3, and so does 14, because the low two bits are dropped.
Id SharedPointer(EmitContext& ctx, u32 bits, Id address) {
    Id variable;
    Id pointer_type;
    u32 count = 0;
    u32 shift = 0;
    switch (bits) {
    case 16:
        variable = ctx.shared_memory_u16, pointer_type = ctx.shared_u16;
        count = ctx.shared_u16_count, shift = 1;
        break;
    case 32:
        variable = ctx.shared_memory_u32, pointer_type = ctx.shared_u32;
        count = ctx.shared_u32_count, shift = 2;
        break;
    // Any width other than 16 or 32 is handled as 64 bits.
    default:
        variable = ctx.shared_memory_u64, pointer_type = ctx.shared_u64;
        count = ctx.shared_u64_count, shift = 3;
        break;
    }
    // Shared memory is declared separately for each width, and an empty variable means this width
    // has no declaration to point into.
    if (!variable) {
        throw TranslationError(
            fmt::format("Shared memory is accessed as {}-bit values it does not declare", bits));
    }
    // Out-of-range indices stay inside the array: the host has no bounds
    // on workgroup memory.
    const Id index =
        ctx.OpUMin(ctx.U32[1], ctx.OpShiftRightLogical(ctx.U32[1], address, ctx.ConstU32(shift)),
                   ctx.ConstU32(count - 1));
    // Here the array is a member of a block, so the chain needs a member index first; otherwise
    // the variable is the array itself.
    if (ctx.shared_in_block) {
        return ctx.OpAccessChain(pointer_type, variable, ctx.u32_zero_value, index);
    }
    return ctx.OpAccessChain(pointer_type, variable, index);
}

namespace {

// The type must match the element type of the chosen view, because the pointer's type comes from
// that view.
Id LoadScalar(EmitContext& ctx, u32 handle, BufferWidth width, Id type, Id address) {
    return ctx.OpLoad(type, BufferPointer(ctx, handle, width, address));
}

// The views hold scalars, so a vector is read as consecutive elements and put together afterwards.
// The address counts elements, not bytes: three components at 10 come from 10, 11 and 12. At most
// four components fit the array.
Id LoadVector(EmitContext& ctx, u32 handle, BufferWidth width, Id scalar, Id vector, u32 count,
              Id address) {
    std::array<Id, 4> components{};
    for (u32 i = 0; i < count; ++i) {
        // The first component uses the address as it is, which saves adding zero.
        const Id index = i == 0 ? address : ctx.OpIAdd(ctx.U32[1], address, ctx.ConstU32(i));
        components[i] = LoadScalar(ctx, handle, width, scalar, index);
    }
    // The span stops at count, so the unused empty ids of a shorter vector are not passed on.
    return ctx.OpCompositeConstruct(vector, std::span<const Id>{components.data(), count});
}

void StoreScalar(EmitContext& ctx, u32 handle, BufferWidth width, Id address, Id value) {
    ctx.OpStore(BufferPointer(ctx, handle, width, address), value);
}

// The reverse of LoadVector: each component is extracted and stored on its own, so a vector write
// is several separate stores to consecutive elements.
void StoreVector(EmitContext& ctx, u32 handle, BufferWidth width, Id scalar, u32 count, Id address,
                 Id value) {
    for (u32 i = 0; i < count; ++i) {
        const Id index = i == 0 ? address : ctx.OpIAdd(ctx.U32[1], address, ctx.ConstU32(i));
        StoreScalar(ctx, handle, width, index, ctx.OpCompositeExtract(scalar, value, i));
    }
}

} // namespace

// In the buffer loads and stores the address is already an element index of the accessed width; no
// shift is applied to it here.
Id EmitLoadBufferU8(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadScalar(ctx, handle, BufferWidth::U8, ctx.U8, address);
}
Id EmitLoadBufferU16(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadScalar(ctx, handle, BufferWidth::U16, ctx.U16, address);
}
Id EmitLoadBufferU32(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadScalar(ctx, handle, BufferWidth::U32, ctx.U32[1], address);
}
Id EmitLoadBufferU32x2(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadVector(ctx, handle, BufferWidth::U32, ctx.U32[1], ctx.U32[2], 2, address);
}
Id EmitLoadBufferU32x3(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadVector(ctx, handle, BufferWidth::U32, ctx.U32[1], ctx.U32[3], 3, address);
}
Id EmitLoadBufferU32x4(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadVector(ctx, handle, BufferWidth::U32, ctx.U32[1], ctx.U32[4], 4, address);
}
// Reads one element of the 64-bit view rather than joining two dwords, so the buffer must have
// been declared with that view.
Id EmitLoadBufferU64(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadScalar(ctx, handle, BufferWidth::U64, ctx.U64, address);
}
Id EmitLoadBufferF32(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadScalar(ctx, handle, BufferWidth::F32, ctx.F32[1], address);
}
// Floats have a view of their own, so the components need no bit cast after loading.
Id EmitLoadBufferF32x2(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadVector(ctx, handle, BufferWidth::F32, ctx.F32[1], ctx.F32[2], 2, address);
}
Id EmitLoadBufferF32x3(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadVector(ctx, handle, BufferWidth::F32, ctx.F32[1], ctx.F32[3], 3, address);
}
Id EmitLoadBufferF32x4(EmitContext& ctx, IR::Inst*, u32 handle, Id address) {
    return LoadVector(ctx, handle, BufferWidth::F32, ctx.F32[1], ctx.F32[4], 4, address);
}
// Formatted access has to be lowered to plain loads before emission; meeting it here ends the
// translation.
void EmitLoadBufferFormatF32(EmitContext&) {
    throw TranslationError("LoadBufferFormatF32 is left in the program by the passes");
}
// A store needs a value of exactly the element type, so the value must already be 8 bits wide.
void EmitStoreBufferU8(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreScalar(ctx, handle, BufferWidth::U8, address, value);
}
void EmitStoreBufferU16(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreScalar(ctx, handle, BufferWidth::U16, address, value);
}
void EmitStoreBufferU32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreScalar(ctx, handle, BufferWidth::U32, address, value);
}
// The scalar type passed here is the type of each extracted component, and it must match the
// view's elements.
void EmitStoreBufferU32x2(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreVector(ctx, handle, BufferWidth::U32, ctx.U32[1], 2, address, value);
}
void EmitStoreBufferU32x3(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreVector(ctx, handle, BufferWidth::U32, ctx.U32[1], 3, address, value);
}
void EmitStoreBufferU32x4(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreVector(ctx, handle, BufferWidth::U32, ctx.U32[1], 4, address, value);
}
void EmitStoreBufferU64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreScalar(ctx, handle, BufferWidth::U64, address, value);
}
void EmitStoreBufferF32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreScalar(ctx, handle, BufferWidth::F32, address, value);
}
void EmitStoreBufferF32x2(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreVector(ctx, handle, BufferWidth::F32, ctx.F32[1], 2, address, value);
}
void EmitStoreBufferF32x3(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreVector(ctx, handle, BufferWidth::F32, ctx.F32[1], 3, address, value);
}
void EmitStoreBufferF32x4(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    StoreVector(ctx, handle, BufferWidth::F32, ctx.F32[1], 4, address, value);
}
// As with the formatted load, no SPIR-V is emitted for this opcode.
void EmitStoreBufferFormatF32(EmitContext&) {
    throw TranslationError("StoreBufferFormatF32 is left in the program by the passes");
}

// Shared accesses take byte addresses, which SharedPointer scales by the width given; that width
// must agree with the loaded type.
Id EmitLoadSharedU16(EmitContext& ctx, Id address) {
    return ctx.OpLoad(ctx.U16, SharedPointer(ctx, 16, address));
}
Id EmitLoadSharedU32(EmitContext& ctx, Id address) {
    return ctx.OpLoad(ctx.U32[1], SharedPointer(ctx, 32, address));
}
// Address 24 selects element 3 of the 64-bit array.
Id EmitLoadSharedU64(EmitContext& ctx, Id address) {
    return ctx.OpLoad(ctx.U64, SharedPointer(ctx, 64, address));
}
// Because the index is clamped, a write past the end changes the last element instead of being
// dropped.
void EmitWriteSharedU16(EmitContext& ctx, Id address, Id value) {
    ctx.OpStore(SharedPointer(ctx, 16, address), value);
}
void EmitWriteSharedU32(EmitContext& ctx, Id address, Id value) {
    ctx.OpStore(SharedPointer(ctx, 32, address), value);
}
void EmitWriteSharedU64(EmitContext& ctx, Id address, Id value) {
    ctx.OpStore(SharedPointer(ctx, 64, address), value);
}

} // namespace Shader::Backend::SPIRV
