// The state of one SPIR-V emission: the module under construction and every
// id the per-opcode emitters need. Construction declares, in this order, the
// arithmetic types and constants, the push block "AuxData", the stage inputs
// and outputs, workgroup shared memory, the storage buffers, the images and
// samplers and the helper functions, and advances the caller's Bindings:
// each buffer takes one binding and one buffer index, an image one binding
// (one per mip level when bound per level), a sampler one.
//
// A context serves one EmitSPIRV call on one thread. Guest values that no
// declaration can express raise Shader::TranslationError; broken invariants
// of the IR end the process.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_map.h>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/backend/spirv/spirv_module.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/value.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "amdgpu/image_types.h"

namespace Shader::Backend::SPIRV {

using Sirit::Id;

// The type ids of one component type: [1] scalar, [2] to [4] vectors.
struct VectorIds {
    std::array<Id, 4> ids{};
    [[nodiscard]] Id& operator[](u32 count) { return ids[count - 1]; }
    [[nodiscard]] Id operator[](u32 count) const { return ids[count - 1]; }
};

// One generic stage input or output.
struct AttributeInfo {
    // The variable; for pre-loaded per-vertex inputs the three vertices' values.
    std::array<Id, 3> id{};
    Id pointer_type;
    Id component_type;
    u32 num_components = 0;
    bool is_integer = false; // values cross the IR as float bit patterns
    bool is_loaded = false;
    bool is_array = false; // indexed by vertex first
};

class EmitContext final : public Sirit::Module {
  public:
    // Addresses of the object-motion buffers, read once per emission.
    struct MotionAddresses {
        u64 positions = 0;
        u64 params = 0;
        u64 positions_slots = 0;
    };

    struct BufferView {
        Id variable;
        Id pointer_type; // StorageBuffer pointer to one element
        [[nodiscard]] explicit operator bool() const { return static_cast<bool>(variable); }
    };

    struct BufferDefinition {
        u32 buffer_index = 0;
        BufferType buffer_type = BufferType::Guest;
        Id offset;
        Id offset_words;
        Id offset_dwords;
        Id offset_qwords;
        BufferView view_u8;
        BufferView view_u16;
        BufferView view_u32;
        BufferView view_f32;
        BufferView view_u64;
        IR::Type used_types = IR::Type::Void;
    };

    struct TextureDefinition {
        const VectorIds* data_types = nullptr;
        Id variable;
        Id sampled_type;
        Id image_type;
        AmdGpu::ImageType view_type = AmdGpu::ImageType::Color2D;
        bool is_integer = false;
        bool is_signed = false;
        bool is_storage = false;
        u16 mip_array = 0;
        u32 num_levels = 1;   // bindings: one, or one per level of a mip array
        u32 sharp_levels = 1; // the T#'s levels from its base to its last
    };

    // read_images: bit i set when image resource i is read texel by texel,
    // which a storage image can only do with its format declared.
    EmitContext(const Profile& profile, const RuntimeInfo& runtime_info, const Info& info,
                Bindings& bindings, const MotionAddresses& motion, u64 read_images);
    ~EmitContext();

    EmitContext(const EmitContext&) = delete;
    EmitContext& operator=(const EmitContext&) = delete;

    // The id of an instruction's result or of an immediate's constant.
    [[nodiscard]] Id Def(const IR::Value& value);

    Id DefineVariable(Id type, std::optional<spv::BuiltIn> builtin, spv::StorageClass storage,
                      std::optional<Id> initializer = std::nullopt);

    // Late definitions that need the entry block; the prologue asks for them.
    void DefineBufferProperties();
    void DefineAmdPerVertexAttribs();
    void DefineWorkgroupIndex();

    // The u32 of the flat buffer at the dword index.
    Id EmitFlatbufferLoad(Id index);

    // The buffer record of a handle; a handle past the shader's buffers is
    // refused.
    [[nodiscard]] const BufferDefinition& Buffer(u32 handle) const;
    [[nodiscard]] const TextureDefinition& Texture(u32 handle) const;
    // The sampler variable of an image handle's high half; one past the
    // shader's samplers is refused.
    [[nodiscard]] Id Sampler(u32 handle) const;

    [[nodiscard]] Id ConstU32(u32 value) { return Constant(U32[1], value); }
    [[nodiscard]] Id ConstS32(s32 value) { return Constant(S32[1], value); }
    [[nodiscard]] Id ConstF32(f32 value) { return Constant(F32[1], value); }
    [[nodiscard]] Id ConstU64(u64 value) { return Constant(U64, value); }
    // A load of push-block member index (0 to 9) of the given type.
    Id LoadPushMember(u32 member, Id type);

    // Output control points of a hull shader.
    [[nodiscard]] u32 TcsOutputVertices() const;

    // The short name of the hardware stage, as in debug names.
    [[nodiscard]] std::string_view StageName() const;

    const Info& info;
    const RuntimeInfo& runtime_info;
    const Profile& profile;
    u64 read_images;
    HwStage hw_stage;
    SwStage sw_stage;
    MotionAddresses motion;

    Id current_label;
    // What each deferred phi stands for, in the order they were made: an IR
    // phi, or the index of a loop-exit phi (emit_spirv_loop_exits.h).
    static constexpr u32 IrPhi = ~0u;
    std::vector<u32> deferred_phis;

    Id void_id;
    Id U8;
    Id S8;
    Id U16;
    Id S16;
    Id U64;
    VectorIds F16;
    VectorIds F32;
    VectorIds F64;
    VectorIds S32;
    VectorIds U32;
    VectorIds U1;
    Id full_result_i32x2;
    Id full_result_u32x2;
    Id frexp_result_f32;
    Id frexp_result_f64;

    Id pi_x2;
    Id true_value;
    Id false_value;
    Id u8_one_value;
    Id u8_zero_value;
    Id u16_zero_value;
    Id u32_one_value;
    Id u32_zero_value;
    Id f32_one_value;
    Id f32_zero_value;
    Id u64_one_value;
    Id u64_zero_value;

    Id shared_u16;
    Id shared_u32;
    Id shared_u64;

    Id input_u32;
    Id input_f32;
    Id input_s32;
    Id output_u32;
    Id output_f32;
    Id output_s32;

    Id gl_in;

    boost::container::small_vector<Id, 16> interfaces;

    Id output_position;
    Id output_point_size;
    Id output_layer;
    Id output_viewport_index;
    Id primitive_id;
    Id vertex_index;
    Id instance_index;
    Id push_data_block;
    Id push_data_type;
    Id motion_cur_output;
    Id motion_prev_output;
    Id motion_cur_input;
    // Locations the fragment stage's generic inputs take, one bit each.
    u32 fragment_input_locations = 0;
    Id motion_prev_input;
    Id motion_vector_output;
    Id base_vertex;
    Id base_instance;
    Id frag_coord;
    Id front_facing;
    Id frag_depth;
    Id frag_stencil_ref;
    Id sample_mask_output;
    Id sample_mask_input;
    Id helper_invocation;
    Id sample_index;
    Id input_layer;
    Id clip_distances;
    Id cull_distances;
    Id patch_vertices;
    Id output_tess_level_outer;
    Id output_tess_level_inner;
    Id tess_coord;
    std::array<Id, 30> patches{};

    Id workgroup_id;
    Id num_workgroups;
    Id workgroup_index;
    Id local_invocation_id;
    Id local_invocation_index;
    Id invocation_id;
    Id subgroup_local_invocation_id;
    Id subgroup_lt_mask;

    Id image_u32;
    Id image_s32;
    Id image_f32;

    Id shared_memory_u16;
    Id shared_memory_u32;
    Id shared_memory_u64;
    Id shared_memory_u16_type;
    Id shared_memory_u32_type;
    Id shared_memory_u64_type;
    // Elements of each shared view; accesses are clamped to them.
    u32 shared_u16_count = 0;
    u32 shared_u32_count = 0;
    u32 shared_u64_count = 0;
    bool shared_in_block = false; // several widths overlay one block

    Id bary_coord_smooth;
    Id bary_coord_smooth_centroid;
    Id bary_coord_smooth_sample;
    Id bary_coord_nopersp;
    Id bary_coord_nopersp_sample;
    Id bary_coord_pull_model;
    Id bary_coord_khr;
    Id bary_coord_nopersp_khr;

    Bindings& bindings;
    boost::container::small_vector<Id, 16> buffer_array_types;
    boost::container::small_vector<BufferDefinition, 16> buffers;
    boost::container::small_vector<TextureDefinition, 8> images;
    boost::container::small_vector<Id, 4> samplers;

    tsl::robin_map<u32, Id> first_to_last_label_map;

    static constexpr std::size_t NoBuffer = ~std::size_t{0};
    std::size_t flatbuf_index = NoBuffer;
    std::size_t bda_pagetable_index = NoBuffer;
    std::size_t fault_buffer_index = NoBuffer;

    Id physical_pointer_type_u32;
    Id sampler_type;
    Id sampler_pointer_type;

    Id input_attr_array;
    Id output_attr_array;
    std::array<AttributeInfo, 32> input_params{};
    std::array<AttributeInfo, 32> output_params{};
    std::array<AttributeInfo, 8> frag_outputs{};
    // The record of the clip distances passed as a generic output, when
    // they are (kept apart from the parameters' records).
    AttributeInfo clip_distance_attribute{};

    Id uf11_to_f32;
    Id f32_to_uf11;
    Id uf10_to_f32;
    Id f32_to_uf10;
    Id get_bda_pointer;
    Id read_const;
    Id read_const_dynamic;

    // A leftover WriteLane is reported once per shader.
    bool write_lane_reported = false;

  private:
    void DefineArithmeticTypes();
    void DefinePushDataBlock();
    void DefineInputs();
    void DefineOutputs();
    void DefineVertexBlock();
    void DefineFragmentInputs();
    void DefineVertexAttributes();
    void DefineFragmentOutputs();
    void DefineSharedMemory();
    void DefineBuffers();
    void DefineBuffer(BufferDefinition& definition, IR::Type type, bool is_written,
                      bool is_coherent, BufferType buffer_type);
    void DefineImagesAndSamplers();
    void DefineFunctions();
    Id DefineUfloatToF32(u32 mantissa_bits, std::string_view name);
    Id DefineF32ToUfloat(u32 mantissa_bits, std::string_view name);
    Id DefineGetBdaPointer();
    Id DefineReadConst(bool dynamic);
    Id DefineImageType(const ImageResource& resource, const AmdGpu::Image& sharp, Id component_type,
                       bool is_read);

    // The attribute record of a variable by number format.
    AttributeInfo MakeAttribute(AmdGpu::NumberFormat format, Id variable, u32 num_components,
                                bool output, bool is_array);
    Id DefineGeneric(Id type, u32 location, spv::StorageClass storage, std::string_view name);
};

} // namespace Shader::Backend::SPIRV
