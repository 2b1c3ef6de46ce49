/*
 * Builds small shader programs by hand and turns them into SPIR-V words. A Program keeps its
 * pools, shader record and IR program together: a test creates blocks, fills them through an
 * emitter, appends syntax nodes that give the blocks their structured order, and then calls Emit.
 * Creating a block does not place it in the control flow, so each one also needs a node in the
 * syntax list. The profile and runtime functions supply the device and stage facts that Emit takes
 * beside the program.
 */
#include "spirv_emit_support.h"

#include <sstream>

#include "shader_recompiler/backend/spirv/emit_spirv.h"

namespace SpirvEmitTest {

// Fields not set here stay zero from the value-initialisation. Tests therefore start from a device
// without trinary min/max, float32 round-to-zero or explicit workgroup layout, and switch those on
// in their own copy of the profile.
Profile DeviceProfile() {
    Profile profile{};
    profile.max_viewport_width = 16384;
    profile.max_viewport_height = 16384;
    profile.subgroup_size = 8;
    // The SPIR-V version word holds the major number in bits 16 to 23 and the minor in bits 8 to
    // 15, so this is 1.6.
    profile.supported_spirv = 0x00010600;
    profile.max_shared_memory_size = 32768;
    profile.dma_page_bits = 12;
    profile.support_separate_denorm_behavior = 1;
    profile.support_separate_rounding_mode = 1;
    profile.support_float64 = 1;
    profile.support_fp16_signed_zero_nan_preserve = 1;
    profile.support_fp32_signed_zero_nan_preserve = 1;
    profile.support_fp64_signed_zero_nan_preserve = 1;
    profile.support_float16 = 1;
    profile.supports_buffer_float_minmax = 1;
    profile.supports_image_float_minmax = 1;
    profile.supports_buffer_int64_atomics = 1;
    profile.supports_shared_int64_atomics = 1;
    profile.supports_shader_clock = 1;
    profile.supports_stencil_export = 1;
    profile.needs_buffer_offsets = 1; // storage-buffer offsets align to 16 bytes
    return profile;
}

RuntimeInfo ComputeRuntime(u32 size_x, u32 shared_bytes) {
    RuntimeInfo runtime{};
    runtime.l_stage = SwStage::Compute;
    runtime.stage = HwStage::Cs;
    runtime.hw.cs.workgroup_size = {size_x, 1, 1};
    runtime.hw.cs.shared_memory_size = shared_bytes;
    return runtime;
}

RuntimeInfo VertexRuntime() {
    RuntimeInfo runtime{};
    runtime.l_stage = SwStage::Vertex;
    runtime.stage = HwStage::Vs;
    return runtime;
}

RuntimeInfo FragmentRuntime() {
    RuntimeInfo runtime{};
    runtime.l_stage = SwStage::Fragment;
    runtime.stage = HwStage::Fs;
    return runtime;
}

Program::Program(HwStage stage, SwStage l_stage) {
    info.stage = stage;
    info.l_stage = l_stage;
    info.pgm_hash = 0x1234abcd;
}

IR::Block* Program::NewBlock() {
    IR::Block* block = pools.block_pool.Create(pools.inst_pool);
    program.blocks.push_back(block);
    return block;
}

void Program::AddBlock(IR::Block* block) {
    program.syntax_list.push_back({.type = IR::AbstractSyntaxNode::Type::Block, .block = block});
}

// The body pointer only names the branch target: the body still needs its own AddBlock after this
// node. The matching AddEndIf takes the same merge block.
void Program::AddIf(const IR::U1& cond, IR::Block* body, IR::Block* merge) {
    program.syntax_list.push_back(
        {.type = IR::AbstractSyntaxNode::Type::If, .cond = cond, .body = body, .merge = merge});
}

void Program::AddEndIf(IR::Block* merge) {
    program.syntax_list.push_back({.type = IR::AbstractSyntaxNode::Type::EndIf, .merge = merge});
}

void Program::AddLoop(IR::Block* body, IR::Block* continue_block, IR::Block* merge) {
    program.syntax_list.push_back({.type = IR::AbstractSyntaxNode::Type::Loop,
                                   .body = body,
                                   .merge = merge,
                                   .continue_block = continue_block});
}

void Program::AddRepeat(const IR::U1& cond, IR::Block* header, IR::Block* merge) {
    program.syntax_list.push_back({.type = IR::AbstractSyntaxNode::Type::Repeat,
                                   .cond = cond,
                                   .merge = merge,
                                   .header = header});
}

void Program::AddBreak(const IR::U1& cond, IR::Block* merge, IR::Block* skip) {
    program.syntax_list.push_back(
        {.type = IR::AbstractSyntaxNode::Type::Break, .cond = cond, .merge = merge, .skip = skip});
}

void Program::AddReturn() {
    program.syntax_list.push_back({.type = IR::AbstractSyntaxNode::Type::Return});
}

// The flag and the resource go together, because Emit refuses a program that reads user data
// without a flat buffer.
u32 Program::AddFlatBuffer() {
    info.has_flat_buffer = true;
    return AddBufferOfType(BufferType::Flatbuf, IR::Type::U32, false);
}

u32 Program::AddBuffer(IR::Type used_types, bool written) {
    return AddBufferOfType(BufferType::Guest, used_types, written);
}

// The handle is the index in info.buffers: 0 for the first resource of whatever type, 1 for the
// next. Flat, guest and page-table buffers share this one numbering.
u32 Program::AddBufferOfType(BufferType type, IR::Type used_types, bool written) {
    BufferResource& buffer = info.buffers.emplace_back();
    buffer.source_kind = SourceKind::Null;
    buffer.buffer_type = static_cast<u8>(type);
    buffer.used_types = used_types;
    buffer.is_written = written;
    return static_cast<u32>(info.buffers.size() - 1);
}

// Takes the next two buffer indices, page table first, and returns neither.
void Program::AddDirectMemory() {
    info.features.uses_direct_memory = true;
    AddBufferOfType(BufferType::BdaPagetable, IR::Type::U64, true);
    AddBufferOfType(BufferType::FaultBuffer, IR::Type::U32, true);
}

// The counters in bindings are advanced in place, so stages that share a pipeline must be emitted
// in their binding order with the same object.
std::vector<u32> Program::Emit(const Profile& profile, const RuntimeInfo& runtime,
                               Backend::Bindings& bindings) {
    return Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
}

std::vector<std::string> Lines(const std::string& disassembly, const std::string& needle) {
    std::vector<std::string> lines;
    std::istringstream stream{disassembly};
    std::string line;
    while (std::getline(stream, line)) {
        if (line.find(needle) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace SpirvEmitTest
