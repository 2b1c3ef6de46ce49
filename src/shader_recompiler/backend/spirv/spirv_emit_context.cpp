/*
 * Declares the types, constants, push block, shared memory and storage buffers of one module
 * during construction, then resolves buffer, image and sampler handles and IR values to ids for
 * the emitters. Later declarations build on the type ids and constants of earlier ones. The
 * binding counters belong to the caller and move on as buffers are declared, so numbering
 * continues from whatever they held. Buffer offsets are loaded by a separate call, because loads
 * must stand in a function body.
 */
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Backend::SPIRV {

namespace {

// Type sets are bit masks; this is true when at least one bit is shared.
bool Has(IR::Type set, IR::Type type) {
    return (set & type) != IR::Type::Void;
}

// The motion-vector outputs exist only for the vertex stage that runs as a
// hardware vertex shader, with object motion asked for and its buffers made.
bool WantsObjectMotion(const Info& info, const RuntimeInfo& runtime_info, u64 positions) {
    return info.stage == HwStage::Vs && info.l_stage == SwStage::Vertex &&
           runtime_info.hw.vs.object_motion != 0 && positions != 0;
}

} // namespace

EmitContext::EmitContext(const Profile& profile_, const RuntimeInfo& runtime_info_,
                         const Info& info_, Bindings& bindings_, const MotionAddresses& motion_,
                         u64 read_images_)
    : Sirit::Module{profile_.supported_spirv}, info{info_},
      runtime_info{runtime_info_}, profile{profile_}, read_images{read_images_},
      hw_stage{info_.stage}, sw_stage{info_.l_stage}, motion{motion_}, bindings{bindings_} {
    // Clearing the addresses here lets later code test motion.positions alone instead of repeating
    // the stage and option checks.
    if (!WantsObjectMotion(info, runtime_info, motion.positions)) {
        motion = {};
    }
    // Raw 64-bit addresses can be dereferenced only under the physical storage buffer model, and
    // both direct memory and the motion buffers are reached by address. Motion must therefore be
    // settled before this line.
    const bool physical = info.features.uses_direct_memory || motion.positions != 0;
    SetMemoryModel(physical ? spv::AddressingModel::PhysicalStorageBuffer64
                            : spv::AddressingModel::Logical,
                   spv::MemoryModel::GLSL450);
    String(fmt::format("{:#x}", info.pgm_hash));
    AddCapability(spv::Capability::Shader);

    // Arithmetic types come first because the steps below use their ids; a null type id would end
    // up in the declarations otherwise.
    DefineArithmeticTypes();
    DefinePushDataBlock();
    DefineInputs();
    DefineOutputs();
    DefineSharedMemory();
    DefineBuffers();
    DefineImagesAndSamplers();
    DefineFunctions();
}

EmitContext::~EmitContext() = default;

std::string_view EmitContext::StageName() const {
    return NameOf(hw_stage);
}

void EmitContext::DefineArithmeticTypes() {
    void_id = Name(TypeVoid(), "void_id");
    U1[1] = Name(TypeBool(), "bool_id");
    U8 = Name(TypeUInt(8), "u8_id");
    S8 = Name(TypeSInt(8), "i8_id");
    U16 = Name(TypeUInt(16), "u16_id");
    S16 = Name(TypeSInt(16), "i16_id");
    // A 16-bit or 64-bit float type in the module requires the matching capability, so both are
    // declared on demand. Without the feature the ids stay null, which Def relies on to refuse a
    // 64-bit float immediate.
    if (info.features.uses_fp16) {
        F16[1] = Name(TypeFloat(16), "f16_id");
    }
    if (info.features.uses_fp64) {
        F64[1] = Name(TypeFloat(64), "f64_id");
    }
    F32[1] = Name(TypeFloat(32), "f32_id");
    S32[1] = Name(TypeSInt(32), "i32_id");
    U32[1] = Name(TypeUInt(32), "u32_id");
    U64 = Name(TypeUInt(64), "u64_id");
    // Starts at 2 because entry 1 is the scalar, from which each vector is built; SPIR-V has no
    // one-component vectors.
    for (u32 count = 2; count <= 4; ++count) {
        if (info.features.uses_fp16) {
            F16[count] = Name(TypeVector(F16[1], count), fmt::format("f16vec{}_id", count));
        }
        if (info.features.uses_fp64) {
            F64[count] = Name(TypeVector(F64[1], count), fmt::format("f64vec{}_id", count));
        }
        F32[count] = Name(TypeVector(F32[1], count), fmt::format("f32vec{}_id", count));
        S32[count] = Name(TypeVector(S32[1], count), fmt::format("i32vec{}_id", count));
        U32[count] = Name(TypeVector(U32[1], count), fmt::format("u32vec{}_id", count));
        U1[count] = Name(TypeVector(U1[1], count), fmt::format("bvec{}_id", count));
    }

    // The constants need the scalar types above, since ConstU32 and its siblings pass those ids as
    // the type.
    true_value = ConstantTrue(U1[1]);
    false_value = ConstantFalse(U1[1]);
    u8_one_value = Constant(U8, 1u);
    u8_zero_value = Constant(U8, 0u);
    u16_zero_value = Constant(U16, 0u);
    u32_one_value = ConstU32(1);
    u32_zero_value = ConstU32(0);
    f32_one_value = ConstF32(1.0f);
    f32_zero_value = ConstF32(0.0f);
    u64_one_value = Constant(U64, u64{1});
    u64_zero_value = Constant(U64, u64{0});
    pi_x2 = ConstF32(6.2831855f);

    input_f32 = Name(TypePointer(spv::StorageClass::Input, F32[1]), "input_f32");
    input_u32 = Name(TypePointer(spv::StorageClass::Input, U32[1]), "input_u32");
    input_s32 = Name(TypePointer(spv::StorageClass::Input, S32[1]), "input_s32");
    output_f32 = Name(TypePointer(spv::StorageClass::Output, F32[1]), "output_f32");
    output_u32 = Name(TypePointer(spv::StorageClass::Output, U32[1]), "output_u32");
    output_s32 = Name(TypePointer(spv::StorageClass::Output, S32[1]), "output_s32");

    full_result_i32x2 = Name(TypeStruct(S32[1], S32[1]), "full_result_i32x2");
    full_result_u32x2 = Name(TypeStruct(U32[1], U32[1]), "full_result_u32x2");
    // The second member, the exponent, is a signed 32-bit integer for both float widths.
    frexp_result_f32 = Name(TypeStruct(F32[1], S32[1]), "frexp_result_f32");
    if (info.features.uses_fp64) {
        frexp_result_f64 = Name(TypeStruct(F64[1], S32[1]), "frexp_result_f64");
    }
    if (info.features.uses_direct_memory) {
        physical_pointer_type_u32 = TypePointer(spv::StorageClass::PhysicalStorageBuffer, U32[1]);
    }
}

void EmitContext::DefinePushDataBlock() {
    const Id u32x4 = U32[4];
    // Member order is a contract: LoadPushMember addresses members by number and
    // DefineBufferProperties expects the buffer offsets in members 4 to 7. Inserting a member
    // earlier shifts both.
    push_data_type =
        TypeStruct(F32[1], F32[1], F32[1], F32[1], u32x4, u32x4, u32x4, U32[2], U32[1], U32[1]);
    Name(push_data_type, "AuxData");
    Decorate(push_data_type, spv::Decoration::Block);
    static constexpr std::array<std::string_view, 10> names{
        "xoffset",      "yoffset",      "xscale",       "yscale",       "buf_offsets0",
        "buf_offsets1", "buf_offsets2", "buf_offsets3", "motion_param", "scene_size"};
    // Four floats fill bytes 0 to 15, three four-word vectors bytes 16 to 63, a two-word vector 64
    // to 71, and two words end the block at 80. The vectors hold 3 * 16 + 8 = 56 one-byte buffer
    // offsets. These offsets have to agree with the layout the host pushes.
    static constexpr std::array<u32, 10> offsets{0, 4, 8, 12, 16, 32, 48, 64, 72, 76};
    for (u32 member = 0; member < names.size(); ++member) {
        MemberName(push_data_type, member, names[member]);
        MemberDecorate(push_data_type, member, spv::Decoration::Offset, offsets[member]);
    }
    push_data_block = DefineVariable(push_data_type, std::nullopt, spv::StorageClass::PushConstant);
    Name(push_data_block, "push_data");
}

// The type must be exactly the member's declared type, for instance U32[2] for member 7, or the
// access chain is invalid. The index is a constant because SPIR-V demands one when selecting a
// struct member.
Id EmitContext::LoadPushMember(u32 member, Id type) {
    const Id pointer = TypePointer(spv::StorageClass::PushConstant, type);
    return OpLoad(type, OpAccessChain(pointer, push_data_block, ConstU32(member)));
}

Id EmitContext::DefineVariable(Id type, std::optional<spv::BuiltIn> builtin,
                               spv::StorageClass storage, std::optional<Id> initializer) {
    const Id pointer_type = TypePointer(storage, type);
    const Id id = AddGlobalVariable(pointer_type, storage, initializer);
    if (builtin) {
        Decorate(id, spv::Decoration::BuiltIn, *builtin);
    }
    // Variables are listed whatever their storage class: from SPIR-V 1.4 on an entry point names
    // all the globals it uses, not just its inputs and outputs.
    interfaces.push_back(id);
    return id;
}

void EmitContext::DefineSharedMemory() {
    const IR::Type types = info.shared_types;
    if (types == IR::Type::Void) {
        return;
    }
    // Guest code of any stage may use the data share; only compute has it.
    if (hw_stage != HwStage::Cs) {
        throw TranslationError(fmt::format("Shared memory in a {} shader", hw_stage));
    }
    // Shared memory moved to a storage buffer leaves only the extra bytes.
    const bool in_storage =
        std::any_of(info.buffers.begin(), info.buffers.end(), [](const BufferResource& buffer) {
            return buffer.buffer_type == static_cast<u8>(BufferType::SharedMemory);
        });
    // With 32768 bytes asked for by the guest and 16 extra, this is 32784, or 16 when a storage
    // buffer stands in for the guest's part. The sum is 64-bit so that it cannot wrap before the
    // limit check.
    const u64 size =
        (in_storage ? 0 : u64{runtime_info.hw.cs.shared_memory_size}) + info.extra_shared_memory;
    // A limit of 0 in the profile turns the check off.
    if (profile.max_shared_memory_size != 0 && size > profile.max_shared_memory_size) {
        throw TranslationError(fmt::format("Shared memory of {} bytes exceeds the device's {}",
                                           size, profile.max_shared_memory_size));
    }
    // Counts how many of the three widths the shader uses. A single width gets a plain array.
    // Several widths must see the same bytes, so each one's array is wrapped in a Block with
    // explicit layout and its variable marked Aliased; a value stored as U32 can then be read back
    // as two U16.
    const u32 used = static_cast<u32>(Has(types, IR::Type::U16)) +
                     static_cast<u32>(Has(types, IR::Type::U32)) +
                     static_cast<u32>(Has(types, IR::Type::U64));
    shared_in_block = used > 1;
    const auto define = [&](IR::Type type, Id element, u32 element_bytes, std::string_view name,
                            Id& variable, Id& variable_type, Id& element_pointer, u32& count) {
        if (!Has(types, type)) {
            return;
        }
        // A zero size still needs an element: SPIR-V has no empty arrays.
        count = static_cast<u32>(std::max<u64>(1, (size + element_bytes - 1) / element_bytes));
        const Id array = TypeArray(element, ConstU32(count));
        Id declared = array;
        if (shared_in_block) {
            // Stride, Block and Offset belong to the explicit layout alone; the plain array of the
            // single-width case carries none of them.
            Decorate(array, spv::Decoration::ArrayStride, element_bytes);
            declared = TypeStruct(array);
            Decorate(declared, spv::Decoration::Block);
            MemberDecorate(declared, 0, spv::Decoration::Offset, 0u);
        }
        variable_type = TypePointer(spv::StorageClass::Workgroup, declared);
        element_pointer = TypePointer(spv::StorageClass::Workgroup, element);
        variable = DefineVariable(declared, std::nullopt, spv::StorageClass::Workgroup);
        if (shared_in_block) {
            Decorate(variable, spv::Decoration::Aliased);
        }
        Name(variable, name);
    };
    // Each call writes its ids and count through the references. A width the shader does not use
    // leaves them null and 0.
    define(IR::Type::U16, U16, 2, "shared_mem_u16", shared_memory_u16, shared_memory_u16_type,
           shared_u16, shared_u16_count);
    define(IR::Type::U32, U32[1], 4, "shared_mem_u32", shared_memory_u32, shared_memory_u32_type,
           shared_u32, shared_u32_count);
    define(IR::Type::U64, U64, 8, "shared_mem_u64", shared_memory_u64, shared_memory_u64_type,
           shared_u64, shared_u64_count);
}

// Records are appended in the order of info.buffers, one per resource, so a resource's position
// there is the handle that Buffer() takes.
void EmitContext::DefineBuffers() {
    for (const BufferResource& resource : info.buffers) {
        const AmdGpu::Buffer sharp = resource.GetSharp(info);
        // The type arrives as a raw byte, so its range is checked before the cast to the
        // enumeration.
        if (resource.buffer_type > static_cast<u8>(BufferType::UserClipPlanes)) {
            throw TranslationError(fmt::format("Unknown buffer type {}", resource.buffer_type));
        }
        const auto buffer_type = static_cast<BufferType>(resource.buffer_type);
        // The size is read before the new record is appended, which makes it the index that record
        // will have.
        if (buffer_type == BufferType::Flatbuf) {
            flatbuf_index = buffers.size();
        } else if (buffer_type == BufferType::BdaPagetable) {
            bda_pagetable_index = buffers.size();
        } else if (buffer_type == BufferType::FaultBuffer) {
            fault_buffer_index = buffers.size();
        }
        // Offsets reach the shader as one byte per buffer index; an index
        // past the bytes would read other members of the block.
        if (profile.needs_buffer_offsets && buffer_type == BufferType::Guest &&
            bindings.buffer >= PushData::MaxBufferOffsets) {
            throw TranslationError(fmt::format(
                "Buffer index {} of the pipeline has no offset in the push block (at most {})",
                bindings.buffer, PushData::MaxBufferOffsets));
        }
        BufferDefinition& definition = buffers.emplace_back();
        // This number counts over the whole pipeline and differs from the handle: if an earlier
        // stage left the counter at 3, this shader's handle 0 has buffer_index 3. The push block's
        // offsets are looked up by this number.
        definition.buffer_index = bindings.buffer++;
        definition.buffer_type = buffer_type;
        definition.used_types = resource.used_types;
        const bool is_coherent = buffer_type == BufferType::SharedMemory || sharp.MemoryType() == 3;
        const bool is_written = resource.is_written != 0;
        // One variable is declared per access width, since a storage buffer's element type is
        // fixed by its declaration. Widths the shader does not use keep a null view.
        for (const IR::Type type :
             {IR::Type::U64, IR::Type::U32, IR::Type::F32, IR::Type::U16, IR::Type::U8}) {
            if (Has(resource.used_types, type)) {
                DefineBuffer(definition, type, is_written, is_coherent, buffer_type);
            }
        }
        // Moves on once per resource, after all its views are declared, so that the views share
        // one descriptor. A resource without used types still takes its binding, which keeps the
        // numbers of later ones in step.
        ++bindings.binding;
    }
}

void EmitContext::DefineBuffer(BufferDefinition& definition, IR::Type type, bool is_written,
                               bool is_coherent, BufferType buffer_type) {
    Id element;
    u32 stride = 0;
    BufferView* view = nullptr;
    switch (type) {
    case IR::Type::U64:
        element = U64, stride = 8, view = &definition.view_u64;
        break;
    case IR::Type::U32:
        element = U32[1], stride = 4, view = &definition.view_u32;
        break;
    case IR::Type::F32:
        element = F32[1], stride = 4, view = &definition.view_f32;
        break;
    case IR::Type::U16:
        element = U16, stride = 2, view = &definition.view_u16;
        break;
    default:
        element = U8, stride = 1, view = &definition.view_u8;
        break;
    }
    const Id array = TypeRuntimeArray(element);
    const Id block = TypeStruct(array);
    // Types are deduplicated, so two U32 buffers get the same array and block ids. Decorating
    // those a second time would make the module invalid, so the list remembers which arrays are
    // done; the block follows its array.
    if (std::find(buffer_array_types.begin(), buffer_array_types.end(), array) ==
        buffer_array_types.end()) {
        buffer_array_types.push_back(array);
        Decorate(array, spv::Decoration::ArrayStride, stride);
        Decorate(block, spv::Decoration::Block);
        MemberName(block, 0, "data");
        MemberDecorate(block, 0, spv::Decoration::Offset, 0u);
    }
    const Id element_pointer = TypePointer(spv::StorageClass::StorageBuffer, element);
    const Id variable = DefineVariable(block, std::nullopt, spv::StorageClass::StorageBuffer);
    Decorate(variable, spv::Decoration::Binding, bindings.binding);
    Decorate(variable, spv::Decoration::DescriptorSet, 0u);
    // Coherent matters only to a buffer that this shader writes; one that it merely reads is
    // marked NonWritable instead.
    if (!is_written) {
        Decorate(variable, spv::Decoration::NonWritable);
    } else if (is_coherent) {
        Decorate(variable, spv::Decoration::Coherent);
    }
    switch (buffer_type) {
    case BufferType::Flatbuf:
        Name(variable, "srt_flatbuf");
        break;
    case BufferType::BdaPagetable:
        Name(variable, "bda_pagetable");
        break;
    case BufferType::FaultBuffer:
        Name(variable, "fault_buffer");
        break;
    case BufferType::GdsBuffer:
        Name(variable, "gds_buffer");
        break;
    case BufferType::SharedMemory:
        Name(variable, "ssbo_shmem");
        break;
    case BufferType::UserClipPlanes:
        Name(variable, "clip_planes");
        break;
    case BufferType::Guest:
        Name(variable, fmt::format("ssbo_{}", bindings.buffer));
        break;
    }
    *view = {variable, element_pointer};
}

// Emits loads and shifts, so it has to run once the entry block is open and before an emitter
// reads the offset ids. When the device needs no offsets, those ids stay null.
void EmitContext::DefineBufferProperties() {
    if (!profile.needs_buffer_offsets || buffers.empty()) {
        return;
    }
    for (BufferDefinition& definition : buffers) {
        // Buffers of the other types have no byte in the push block.
        if (definition.buffer_type != BufferType::Guest) {
            continue;
        }
        const u32 b = definition.buffer_index;
        const Id pointer = TypePointer(spv::StorageClass::PushConstant, U32[1]);
        // Four offsets are packed into a word and sixteen into a vector. For b = 37 the member is
        // 4 + 37 / 16 = 6, the component (37 >> 2) & 3 = 1, and the byte 37 & 3 = 1, that is bits
        // 8 to 15 of that word.
        const Id word = OpLoad(U32[1], OpAccessChain(pointer, push_data_block, ConstU32(4 + b / 16),
                                                     ConstU32((b >> 2) & 3)));
        definition.offset = OpBitFieldUExtract(U32[1], word, ConstU32((b & 3) * 8), ConstU32(8));
        Name(definition.offset, fmt::format("buf{}_off", b));
        // The views are indexed by element, so the byte offset is scaled once per width in use: 16
        // bytes are 8 halfwords, 4 dwords or 2 qwords. The U8 view can take the unscaled offset.
        const IR::Type used = definition.used_types;
        if (Has(used, IR::Type::U16)) {
            definition.offset_words = OpShiftRightLogical(U32[1], definition.offset, u32_one_value);
            Name(definition.offset_words, fmt::format("buf{}_word_off", b));
        }
        // The float view takes the same dword offset: without it a buffer
        // read only as floats would ignore its offset.
        if (Has(used, IR::Type::U32) || Has(used, IR::Type::F32)) {
            definition.offset_dwords = OpShiftRightLogical(U32[1], definition.offset, ConstU32(2));
            Name(definition.offset_dwords, fmt::format("buf{}_dword_off", b));
        }
        if (Has(used, IR::Type::U64)) {
            definition.offset_qwords = OpShiftRightLogical(U32[1], definition.offset, ConstU32(3));
            Name(definition.offset_qwords, fmt::format("buf{}_qword_off", b));
        }
    }
}

const EmitContext::BufferDefinition& EmitContext::Buffer(u32 handle) const {
    if (handle >= buffers.size()) {
        throw TranslationError(
            fmt::format("Buffer handle {} past the shader's {} buffers", handle, buffers.size()));
    }
    return buffers[handle];
}

const EmitContext::TextureDefinition& EmitContext::Texture(u32 handle) const {
    // A handle packs two indices, the image in the low 16 bits and the sampler in the high 16:
    // 0x00020005 means image 5 with sampler 2.
    const u32 index = handle & 0xFFFF;
    if (index >= images.size()) {
        throw TranslationError(
            fmt::format("Image handle {} past the shader's {} images", index, images.size()));
    }
    return images[index];
}

Id EmitContext::Sampler(u32 handle) const {
    // The shift leaves at most 16 bits, so no mask is needed.
    const u32 index = handle >> 16;
    if (index >= samplers.size()) {
        throw TranslationError(
            fmt::format("Sampler handle {} past the shader's {} samplers", index, samplers.size()));
    }
    return samplers[index];
}

Id EmitContext::EmitFlatbufferLoad(Id index) {
    // Without a flat buffer the index is still NoBuffer, which is past any size, so the first test
    // fails before the list is indexed. The last test catches a flat buffer that was declared
    // without a U32 view.
    if (flatbuf_index >= buffers.size() ||
        buffers[flatbuf_index].buffer_type != BufferType::Flatbuf ||
        !buffers[flatbuf_index].view_u32) {
        throw TranslationError("The shader reads user data but has no flat buffer");
    }
    const BufferView& view = buffers[flatbuf_index].view_u32;
    // The zero selects the block's single member, the runtime array; the second index selects the
    // dword in it. The index is not checked against the buffer's length.
    return OpLoad(U32[1], OpAccessChain(view.pointer_type, view.variable, u32_zero_value, index));
}

Id EmitContext::Def(const IR::Value& value) {
    // The id is whatever has been recorded on the instruction, so an operand's definition must be
    // recorded before its users ask for it.
    if (value.IsInst()) {
        return Id{value.Inst()->Definition()};
    }
    switch (value.Type()) {
    // Gives a null id, which is no valid operand; it stands for the absence of a value.
    case IR::Type::Void:
        return Id{};
    case IR::Type::U1:
        return value.U1() ? true_value : false_value;
    // Immediates become module-level constants. Constants are deduplicated, so asking again for
    // the same type and value adds no second declaration.
    case IR::Type::U8:
        return Constant(U8, value.U8());
    case IR::Type::U16:
        return Constant(U16, value.U16());
    case IR::Type::U32:
        return ConstU32(value.U32());
    case IR::Type::U64:
        return ConstU64(value.U64());
    case IR::Type::F32:
        return ConstF32(value.F32());
    case IR::Type::F64:
        // The type id is null unless the shader info announced 64-bit floats; a constant of a null
        // type would be invalid.
        if (!F64[1]) {
            throw TranslationError("A 64-bit float immediate in a shader without 64-bit floats");
        }
        return Constant(F64[1], value.F64());
    // Yields the id of a debug string, not of a typed constant, so it fits only instructions that
    // take a string id.
    case IR::Type::StringLiteral:
        return String(value.StringLiteral());
    default:
        UNREACHABLE_MSG("Immediate type {}", value.Type());
    }
}

} // namespace Shader::Backend::SPIRV
