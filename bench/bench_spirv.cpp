// The SPIR-V module builder on a generated program shaped like emitter
// output (arithmetic, buffer loads, decorations, constants asked for again
// and again, selections with phis at their merges), then the emitter on a
// generated IR program of 10,000 instructions of the same shape:
// - heap allocations per emitted instruction, counted through the global
//   allocation functions, from the module's construction to its words
//   (goal below 0.01), for the builder alone and for the whole emission;
// - the time per instruction against the time SPIRV-Tools takes to validate
//   the same module: the builder's share, then the whole emission (goal at
//   most 1x);
// - the same ratio for an image-heavy program (goal at most 1x);
// - the three generated tessellation stages against glslangValidator
//   compiling the same stages from GLSL (goal 10x faster).
#include <cstdio>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <spirv-tools/libspirv.hpp>

#include "bench_timing.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/emit_spirv_quad_rect.h"
#include "shader_recompiler/backend/spirv/spirv_module.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"

namespace {

// Times SPIR-V generation against outside yardsticks and counts the heap allocations it makes. The
// replaced global allocation functions share one counter and one flag; the flag is raised around a
// single generation at a time, so set-up, validation and printing stay out of the count. The
// module and program benches first make a module that must validate, then time seven rounds of
// generating it and validating those same words, keeping the smallest time of both. main runs the
// parts in sequence, from the bare builder through the two IR programs to the tessellation stages,
// and the first part to fail ends the run with a non-zero code.
std::size_t allocations = 0;
// Clear `allocations` before raising this and lower it straight after the measured call. Both are
// plain variables, so the count relies on the measured code allocating from one thread.
bool counting = false;

// The single path behind the replaced operator new forms. It returns memory that std::free accepts
// and throws std::bad_alloc instead of returning null, as callers of operator new expect.
void* Allocate(std::size_t size, std::size_t alignment) {
    if (counting) {
        ++allocations;
    }
    // malloc(0) may return null, which would be taken for exhaustion below, so one byte is asked
    // for instead. aligned_alloc wants a size that is a multiple of the alignment, hence the
    // rounding up: 100 bytes at alignment 64 become (100 + 63) / 64 * 64 = 128.
    void* memory =
        alignment <= alignof(std::max_align_t)
            ? std::malloc(size ? size : 1)
            : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (!memory) {
        throw std::bad_alloc{};
    }
    return memory;
}

} // namespace

// Plain, array and over-aligned forms are replaced together, so that a container of over-aligned
// elements is counted like any other. The library's nothrow forms forward to these by default.
void* operator new(std::size_t size) {
    return Allocate(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size) {
    return Allocate(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
// Blocks from malloc and from aligned_alloc are both released with free, so the delete forms need
// neither the size nor the alignment they are given.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}

namespace {

using Sirit::Id;

constexpr int Operations = 10'000;

// A compute shader of about `operations` instructions in its body. The
// values each selection's phi takes go to `incoming`, whose space the caller
// reserves, so that only the builder allocates while it runs.
std::vector<u32> Build(int operations, std::vector<std::array<Id, 2>>& incoming) {
    // clear keeps the capacity, so a repeated build refills the space reserved in main without
    // allocating.
    incoming.clear();
    Sirit::Module m{0x00010600};
    m.AddCapability(spv::Capability::Shader);
    const Id void_type = m.TypeVoid();
    const Id u32_type = m.TypeUInt(32);
    const Id f32_type = m.TypeFloat(32);
    const Id bool_type = m.TypeBool();
    // A buffer block needs an explicit layout to validate: elements 4 bytes apart, the size of a
    // u32, and the array at offset 0 of its struct.
    const Id array = m.Decorate(m.TypeRuntimeArray(u32_type), spv::Decoration::ArrayStride, 4);
    const Id block = m.Decorate(m.TypeStruct(array), spv::Decoration::Block);
    m.MemberDecorate(block, 0, spv::Decoration::Offset, 0);
    const Id buffer = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::StorageBuffer, block),
                                          spv::StorageClass::StorageBuffer);
    m.Decorate(buffer, spv::Decoration::DescriptorSet, 0);
    m.Decorate(buffer, spv::Decoration::Binding, 0);
    m.Name(buffer, "ssbo_1");
    const Id element_pointer = m.TypePointer(spv::StorageClass::StorageBuffer, u32_type);

    const Id main =
        m.OpFunction(void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_type));
    m.AddLabel();
    const Id zero = m.Constant(u32_type, 0u);
    // The first zero picks the struct's member 0, the array, and the second picks element 0 of
    // that array.
    Id u = m.OpLoad(u32_type, m.OpAccessChain(element_pointer, buffer, zero, zero));
    Id f = m.OpConvertUToF(f32_type, u);
    // The loop header has no step because the two ways through the body advance `i` differently:
    // an ordinary operation by 1, a selection by 8 for the group of instructions it emits.
    // Selections fall at i = 39, 79, 119 and so on, 250 of them for 10,000 operations.
    for (int i = 0; i < operations;) {
        if (i % 40 == 39) {
            // A selection whose merge takes the values of both ways.
            const Id then_label = m.OpLabel();
            // OpLabel only makes an id and AddLabel places it, which lets the branches below name
            // blocks that come later. The selection starts in a block of its own, `from`, so that
            // the phi has a known label for the way that skips the addition.
            const Id merge_label = m.OpLabel();
            const Id from = m.OpLabel();
            m.OpBranch(from);
            m.AddLabel(from);
            // With u = 10 the branch is taken and the merge gets 13; with u = 2000 control goes
            // straight to the merge and u stays 2000.
            const Id condition = m.OpULessThan(bool_type, u, m.Constant(u32_type, 1000u));
            m.OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
            m.OpBranchConditional(condition, then_label, merge_label);
            m.AddLabel(then_label);
            const Id then_u = m.OpIAdd(u32_type, u, m.Constant(u32_type, 3u));
            m.OpBranch(merge_label);
            m.AddLabel(merge_label);
            // The order here must match the pair pushed to `incoming`: index 0 is the value
            // arriving from `from`, index 1 the one from `then_label`. Swapping one without the
            // other would give the phi a value that does not belong to its parent.
            const std::array parents{from, then_label};
            incoming.push_back({u, then_u});
            // The phi is emitted with its parents alone; its values are filled in by
            // PatchDeferredPhi after the function ends.
            u = m.DeferredOpPhi(u32_type, parents);
            i += 8;
            continue;
        }
        switch (i % 5) {
        case 0:
            // The remainder limits this to 64 different constants, so most of these requests
            // repeat an earlier one.
            u = m.OpIAdd(u32_type, u, m.Constant(u32_type, static_cast<u32>(i % 64)));
            break;
        case 1:
            // NoContraction forbids fusing the multiplication with a later addition, and gives the
            // builder a decoration to record amid the function body.
            f = m.Decorate(m.OpFMul(f32_type, f, m.Constant(f32_type, 1.5f)),
                           spv::Decoration::NoContraction);
            break;
        case 2:
            // The mask keeps the element index within 0 to 255, whatever u has become.
            u = m.OpBitwiseXor(
                u32_type, u,
                m.OpLoad(u32_type,
                         m.OpAccessChain(element_pointer, buffer, zero,
                                         m.OpBitwiseAnd(u32_type, u, m.Constant(u32_type, 255u)))));
            break;
        case 3:
            // This clamp comes between a multiplication and the next conversion to u32. After a
            // jump, such as 39 to 47, the steps resume at case 2, so the clamp still precedes the
            // conversion and the converted value is at most 4096.
            f = m.OpFMin(f32_type, f, m.Constant(f32_type, 4096.0f));
            break;
        default:
            u = m.OpIAdd(u32_type, u, m.OpConvertFToU(u32_type, f));
            // Reached at i = 4, 104, 304, 504 and so on; 204 is passed over because the selection
            // at 199 jumps to 207. The names add string operands to the mix.
            if (i % 100 == 4) {
                m.Name(u, "value");
            }
            break;
        }
        ++i;
    }
    m.OpStore(m.OpAccessChain(element_pointer, buffer, zero, zero), u);
    m.OpReturn();
    m.OpFunctionEnd();
    std::size_t phi = 0;
    // The callback is expected once per operand, phi by phi in creation order, with index 0 before
    // index 1. Adding the index moves on after the second operand: calls with 0, 1, 0, 1 read
    // incoming[0][0], incoming[0][1], incoming[1][0], incoming[1][1]. This holds for phis of
    // exactly two operands, and it must run before Assemble.
    m.PatchDeferredPhi([&](u32 index, Id parent) {
        const Sirit::PhiIncoming operand{incoming[phi][index], parent};
        phi += index;
        return operand;
    });
    // The buffer is listed in the entry point's interface because SPIR-V from 1.4 on requires the
    // global variables an entry point uses to be named there, not just inputs and outputs.
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main", buffer);
    m.AddExecutionMode(main, spv::ExecutionMode::LocalSize, 64, 1, 1);
    return m.Assemble();
}

// Walks the module by instruction length. The five header words are skipped, and the high 16 bits
// of an instruction's first word give its length in words: 0x00050080, an OpIAdd, moves `i` on by
// 5. Types, constants, decorations and names count too, not just the body. A length of zero would
// loop forever, so pass words that have been validated.
std::size_t CountInstructions(const std::vector<u32>& words) {
    std::size_t count = 0;
    for (std::size_t i = 5; i < words.size(); i += words[i] >> 16) {
        ++count;
    }
    return count;
}

namespace IR = Shader::IR;

// An IR compute program of about `operations` instructions: mixed arithmetic and
// buffer loads, and every 40 instructions a selection whose merge takes a
// phi, as the passes leave programs for emission.
struct IrProgram {
    explicit IrProgram(int operations) {
        info.stage = Shader::HwStage::Cs;
        info.l_stage = Shader::SwStage::Compute;
        // The program's one buffer, which `handle` 0 refers to below. It is marked as used with
        // U32 and as written, to agree with the loads and the closing store.
        Shader::BufferResource& buffer = info.buffers.emplace_back();
        buffer.source_kind = Shader::SourceKind::Null;
        buffer.used_types = IR::Type::U32;
        buffer.is_written = 1;
        runtime.l_stage = Shader::SwStage::Compute;
        runtime.stage = Shader::HwStage::Cs;
        runtime.hw.cs.workgroup_size = {64, 1, 1};
        profile.supported_spirv = 0x00010600;
        profile.support_fp32_signed_zero_nan_preserve = 1;
        profile.support_fp32_denorm_flush = 1;

        IR::Block* block = NewBlock();
        IR::IREmitter ir{*block};
        ir.Prologue();
        const IR::U32 handle = ir.Imm32(0u);
        IR::U32 u{ir.LoadBufferU32(1, handle, ir.Imm32(0u), {})};
        IR::F32 f{ir.ConvertUToF(32, 32, u)};
        // The bound is the number of IR instructions made so far, over the blocks together, while
        // `i` merely chooses what comes next; one step can add several instructions. The recount
        // at each step is slow but falls outside the timed part.
        for (int i = 0; Instructions() < static_cast<std::size_t>(operations);) {
            if (i % 40 == 39) {
                const IR::U1 cond = ir.ConditionRef(ir.ILessThan(u, ir.Imm32(1000u), false));
                IR::Block* then_block = NewBlock();
                IR::Block* merge = NewBlock();
                // The then block gets its own emitter, so `ir` stays at the end of the head block,
                // which already holds the condition.
                IR::IREmitter then_ir{*then_block};
                const IR::U32 then_u{then_ir.IAdd(u, then_ir.Imm32(3u))};
                // The phi goes to the front of the merge block, before anything is emitted there,
                // and carries its result type in the instruction's flags. `f` needs no phi, as the
                // then block does not change it.
                IR::Inst& phi = *merge->PrependNewInst(merge->begin(), IR::Opcode::Phi, {},
                                                       static_cast<u32>(IR::Type::U32));
                // `block` must still be the head here; it becomes the merge further down.
                phi.AddPhiOperand(block, u);
                phi.AddPhiOperand(then_block, then_u);
                // The syntax list gives the emission order: head, If, then block, EndIf. The merge
                // is not listed yet, because it is still to be filled; it gets its node as the
                // head of the next selection or after the loop.
                Node(IR::AbstractSyntaxNode::Type::Block, block);
                program.syntax_list.push_back({.type = IR::AbstractSyntaxNode::Type::If,
                                               .cond = cond,
                                               .body = then_block,
                                               .merge = merge});
                Node(IR::AbstractSyntaxNode::Type::Block, then_block);
                program.syntax_list.push_back(
                    {.type = IR::AbstractSyntaxNode::Type::EndIf, .merge = merge});
                block = merge;
                // Later instructions belong to the merge block, so the emitter moves there, and
                // `u` now stands for the phi rather than for either incoming value.
                ir = IR::IREmitter{*block};
                u = IR::U32{IR::Value{&phi}};
                // From 39 this goes to 44, so the arithmetic resumes with the default case.
                i += 5;
                continue;
            }
            switch (i % 5) {
            case 0:
                u = IR::U32{ir.IAdd(u, ir.Imm32(static_cast<u32>(i % 64)))};
                break;
            case 1:
                f = IR::F32{ir.FPMul(f, ir.Imm32(1.5f))};
                break;
            case 2:
                u = IR::U32{ir.BitwiseXor(
                    u, IR::U32{ir.LoadBufferU32(1, handle, ir.BitwiseAnd(u, ir.Imm32(255u)), {})})};
                break;
            case 3:
                f = IR::F32{ir.FPMin(f, ir.Imm32(4096.0f))};
                break;
            default:
                u = IR::U32{ir.IAdd(u, ir.ConvertFToU(32, f))};
                break;
            }
            ++i;
        }
        // The last `u` is stored, which gives the chain of values a visible use.
        ir.StoreBufferU32(1, handle, ir.Imm32(0u), u, {});
        ir.Epilogue();
        // The last block, still open until now, gets its node before the Return that closes the
        // list.
        Node(IR::AbstractSyntaxNode::Type::Block, block);
        program.syntax_list.push_back({.type = IR::AbstractSyntaxNode::Type::Return});
    }

    // Blocks must be made here to be counted: Instructions sums over program.blocks. The pool owns
    // them.
    IR::Block* NewBlock() {
        IR::Block* block = pools.block_pool.Create(pools.inst_pool);
        program.blocks.push_back(block);
        return block;
    }
    void Node(IR::AbstractSyntaxNode::Type type, IR::Block* block) {
        program.syntax_list.push_back({.type = type, .block = block});
    }
    std::size_t Instructions() const {
        std::size_t count = 0;
        for (const IR::Block* block : program.blocks) {
            count += block->size();
        }
        return count;
    }
    // Can be called again on the same program, as the timing rounds do. The bindings start fresh
    // for each call, so none begins with what an earlier one left.
    std::vector<u32> Emit() {
        Shader::Backend::Bindings bindings{};
        return Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    }

    // Declared before `program`, which is constructed from `info` and points to blocks from
    // `pools`; members are destroyed in reverse, so both outlive it.
    Shader::Pools pools;
    Shader::Info info;
    Shader::RuntimeInfo runtime{};
    Shader::Profile profile{};
    IR::Program program{info};
};

int BenchEmission(spvtools::SpirvTools& tools) {
    IrProgram ir_program{Operations};
    const std::size_t instructions = ir_program.Instructions();
    // This first emission is neither counted nor timed. It proves the module valid and takes any
    // one-time set-up out of the figures that follow.
    std::vector<u32> words = ir_program.Emit();
    if (!tools.Validate(words)) {
        std::fprintf(stderr, "spirv: the emitted module is not valid\n");
        return 1;
    }
    allocations = 0;
    counting = true;
    words = ir_program.Emit();
    counting = false;
    std::printf("spirv: emission made %zu heap allocations for %zu IR instructions: %.4f per "
                "instruction (goal below 0.01)\n",
                allocations, instructions, static_cast<double>(allocations) / instructions);
    // A start value in seconds far above any real round. The minimum is kept since interruptions
    // can only lengthen a round.
    double emit = 1e9;
    double validate = 1e9;
    for (int round = 0; round < 7; ++round) {
        const auto start = bench::clock_type::now();
        words = ir_program.Emit();
        emit = std::min(emit, bench::seconds_since(start));
        const auto validate_start = bench::clock_type::now();
        const bool valid = tools.Validate(words);
        validate = std::min(validate, bench::seconds_since(validate_start));
        if (!valid) {
            return 1;
        }
    }
    // Both times are divided by the number of IR instructions, not SPIR-V ones, so the count
    // cancels in the ratio: 1 ms over 10,000 instructions prints as 100 ns.
    std::printf("spirv: emitting %.1f ns per IR instruction, validating the module %.1f ns: "
                "ratio %.3fx (goal at most 1x)\n",
                emit * 1e9 / instructions, validate * 1e9 / instructions, emit / validate);
    return 0;
}

// An IR compute program of about `operations` instructions of which most
// are image instructions: samples and gathers of a sampled 2D image,
// reads, writes and size queries of a storage image.
struct ImageProgram {
    explicit ImageProgram(int operations) {
        info.stage = Shader::HwStage::Cs;
        info.l_stage = Shader::SwStage::Compute;
        // T#s at user data 0 and 8 (R32 float sampled, R32 unsigned
        // storage, 64 by 64, swizzle x y z w), the sampler's dwords after.
        info.flattened_ud_buf.assign(20, 0);
        // Fills one T# at dword `at` and adds the image that reads it. Sizes are stored less one,
        // so 64 by 64 is 63 in the low bits and 63 from bit 14. The returned pointer is good until
        // the next call, whose emplace_back may move the images.
        const auto sharp = [&](u32 at, u32 number_format) {
            info.flattened_ud_buf[at + 1] = (4u << 20) | (number_format << 26);
            info.flattened_ud_buf[at + 2] = 63u | (63u << 14);
            info.flattened_ud_buf[at + 3] = 0xFACu | (13u << 20) | (9u << 28);
            Shader::ImageResource& image = info.images.emplace_back();
            image.source_kind = Shader::SourceKind::UserData;
            image.ud_indices[0] = static_cast<u16>(at);
            return &image;
        };
        sharp(0, 7);
        // The order of these calls fixes the image indices: the sampled image is 0 and the storage
        // image 1, as the handles below expect.
        sharp(8, 4)->is_written = true;
        Shader::SamplerResource& sampler = info.samplers.emplace_back();
        sampler.source_kind = Shader::SourceKind::UserData;
        sampler.ud_indices[0] = 16;
        // Marks the attribute that the body reads first as loaded.
        info.loads[static_cast<std::size_t>(IR::Attribute::LocalInvocationId)] = 1;
        runtime.l_stage = Shader::SwStage::Compute;
        runtime.stage = Shader::HwStage::Cs;
        runtime.hw.cs.workgroup_size = {64, 1, 1};
        profile.supported_spirv = 0x00010600;
        profile.support_fp32_signed_zero_nan_preserve = 1;
        profile.support_fp32_denorm_flush = 1;

        IR::Block* block = pools.block_pool.Create(pools.inst_pool);
        program.blocks.push_back(block);
        IR::IREmitter ir{*block};
        ir.Prologue();
        const IR::U32 x = ir.GetAttributeU32(IR::Attribute::LocalInvocationId, 0);
        IR::F32 f{ir.ConvertUToF(32, 32, x)};
        IR::U32 u = x;
        const IR::Value sampled = ir.Imm32(0u);
        const IR::Value storage = ir.Imm32(1u);
        // There is one block and no selection, so its size is the whole count. It is tested
        // between steps, so the program can end slightly above `operations`.
        for (int i = 0; block->size() < static_cast<std::size_t>(operations); ++i) {
            // Both coordinate pairs are made at each step, even where the case uses one or
            // neither; no pass runs here to remove the spare ones, so they count as instructions.
            const IR::Value coords = ir.CompositeConstruct(f, f);
            const IR::Value texel_coords = ir.CompositeConstruct(u, ir.Imm32(0u));
            switch (i % 6) {
            case 0:
                f = IR::F32{ir.CompositeExtract(
                    ir.ImageSampleExplicitLod(sampled, coords, ir.Imm32(0.0f), {}, {}), 0)};
                break;
            case 1:
                f = ir.FPAdd(
                    f, IR::F32{ir.CompositeExtract(
                           ir.ImageGather(sampled, coords,
                                          ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(0u)), {}),
                           1)});
                break;
            case 2:
                // The texel's bits are reinterpreted, not converted: a component of 1.0 would
                // become 0x3F800000.
                u = IR::U32{ir.BitCast<IR::U32, IR::F32>(IR::F32{
                    ir.CompositeExtract(ir.ImageRead(storage, texel_coords, {}, {}, {}), 0)})};
                break;
            case 3:
                ir.ImageWrite(storage, texel_coords, {}, {}, ir.CompositeConstruct(f, f, f, f), {});
                break;
            case 4:
                u = ir.IAdd(
                    u, IR::U32{ir.CompositeExtract(
                           ir.ImageQueryDimension(sampled, ir.Imm32(0u), ir.Imm1(true), {}), 0)});
                break;
            default:
                u = ir.BitwiseAnd(u, ir.Imm32(63u));
                break;
            }
        }
        // Uses the last `u` and `f` together, so both chains end in a visible write.
        ir.ImageWrite(storage, ir.CompositeConstruct(u, ir.Imm32(1u)), {}, {},
                      ir.CompositeConstruct(f, f, f, f), {});
        ir.Epilogue();
        program.syntax_list.push_back(
            {.type = IR::AbstractSyntaxNode::Type::Block, .block = block});
        program.syntax_list.push_back({.type = IR::AbstractSyntaxNode::Type::Return});
    }

    std::size_t Instructions() const { return program.blocks[0]->size(); }
    std::vector<u32> Emit() {
        Shader::Backend::Bindings bindings{};
        return Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    }

    Shader::Pools pools;
    Shader::Info info;
    Shader::RuntimeInfo runtime{};
    Shader::Profile profile{};
    IR::Program program{info};
};

// Works as BenchEmission does, without the allocation count: one untimed emission is validated,
// then seven rounds give the two minima.
int BenchImageEmission(spvtools::SpirvTools& tools) {
    ImageProgram image_program{Operations};
    const std::size_t instructions = image_program.Instructions();
    std::vector<u32> words = image_program.Emit();
    if (!tools.Validate(words)) {
        std::fprintf(stderr, "spirv: the emitted image module is not valid\n");
        return 1;
    }
    double emit = 1e9;
    double validate = 1e9;
    for (int round = 0; round < 7; ++round) {
        const auto start = bench::clock_type::now();
        words = image_program.Emit();
        emit = std::min(emit, bench::seconds_since(start));
        const auto validate_start = bench::clock_type::now();
        const bool valid = tools.Validate(words);
        validate = std::min(validate, bench::seconds_since(validate_start));
        if (!valid) {
            return 1;
        }
    }
    std::printf("spirv: image-heavy emission %.1f ns per IR instruction, validating %.1f ns: "
                "ratio %.3fx (goal at most 1x)\n",
                emit * 1e9 / instructions, validate * 1e9 / instructions, emit / validate);
    return 0;
}

// The three generated tessellation stages against glslangValidator
// compiling the same stages from GLSL. Two control shaders cannot share
// one glslangValidator run (it links the files of a stage together), so
// the rect-list control shader and the evaluation shader make one run and
// the quad-list control shader another; both runs count, per file.
int BenchAuxiliaryShaders() {
    using Shader::Backend::SPIRV::AuxShaderType;
    Shader::HwFragmentRuntimeInfo fs{};
    fs.num_inputs = 1;
    const double generate =
        bench::best_of(7,
                       [&] {
                           for (const AuxShaderType type :
                                {AuxShaderType::RectListTCS, AuxShaderType::QuadListTCS,
                                 AuxShaderType::PassthroughTES}) {
                               const std::vector<u32> words =
                                   Shader::Backend::SPIRV::EmitAuxilaryTessShader(type, fs);
                               // A module's header alone takes five words, so fewer means that
                               // nothing was generated. Reading the size also keeps the result in
                               // use.
                               if (words.size() < 5) {
                                   std::abort();
                               }
                           }
                       }) /
        3;
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char directory[] = "/tmp/bench_spirv_XXXXXX";
    if (!mkdtemp(directory)) {
        std::perror("spirv: mkdtemp");
        return 1;
    }
    const std::string sources = ZARN_BENCH_SOURCE_DIR;
    // glslangValidator writes its .spv files to the current directory, so the command first enters
    // the temporary one. The && chain makes the exit status non-zero when either run fails.
    const std::string run = std::string{"cd "} + directory + " && " + ZARN_GLSLANG_VALIDATOR +
                            " -V " + sources + "/bench_spirv_aux_rect.tesc " + sources +
                            "/bench_spirv_aux_pass.tese > /dev/null && " + ZARN_GLSLANG_VALIDATOR +
                            " -V " + sources + "/bench_spirv_aux_quad.tesc > /dev/null";
    // Cleared by a failure in any round and not set again. The time covers the shell and two
    // process starts as well as compiling, and is divided by the three files.
    bool compiled = true;
    const double glslang =
        bench::best_of(3, [&] { compiled &= std::system(run.c_str()) == 0; }) / 3;
    std::system((std::string{"rm -rf "} + directory).c_str());
    if (!compiled) {
        std::fprintf(stderr, "spirv: glslangValidator failed: %s\n", run.c_str());
        return 1;
    }
    // Here the yardstick is divided by the generator, the reverse of the earlier ratios, so larger
    // is better: 10 us against 1,000 us prints 100x.
    std::printf("spirv: auxiliary stages generated in %.1f us per shader, glslangValidator "
                "%.1f us per file: %.0fx faster (goal 10x)\n",
                generate * 1e6, glslang * 1e6, glslang / generate);
    return 0;
}

} // namespace

int main() {
    // The Vulkan 1.3 rules accept SPIR-V up to 1.6, the version that the generated modules
    // declare.
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    tools.SetMessageConsumer(
        [](spv_message_level_t, const char*, const spv_position_t& position, const char* message) {
            std::fprintf(stderr, "spirv: word %zu: %s\n", position.index, message);
        });
    std::vector<std::array<Id, 2>> incoming;
    // A selection advances Build's counter by 8, so Operations / 8 = 1250 pairs cannot be
    // exceeded. Without the reserve, growth of this vector would be charged to the builder.
    incoming.reserve(Operations / 8);
    std::vector<u32> words = Build(Operations, incoming);
    if (!tools.Validate(words)) {
        std::fprintf(stderr, "spirv: the generated module is not valid\n");
        return 1;
    }
    // Counted after validation, since the count trusts the lengths stored in the words.
    const std::size_t instructions = CountInstructions(words);

    allocations = 0;
    counting = true;
    words = Build(Operations, incoming);
    counting = false;
    std::printf("spirv: %zu heap allocations for %zu instructions: %.4f per instruction "
                "(goal below 0.01)\n",
                allocations, instructions, static_cast<double>(allocations) / instructions);

    double build = 1e9;
    double validate = 1e9;
    for (int round = 0; round < 7; ++round) {
        const auto start = bench::clock_type::now();
        words = Build(Operations, incoming);
        build = std::min(build, bench::seconds_since(start));
        const auto validate_start = bench::clock_type::now();
        const bool valid = tools.Validate(words);
        validate = std::min(validate, bench::seconds_since(validate_start));
        if (!valid) {
            return 1;
        }
    }
    std::printf("spirv: building %.1f ns, validating %.1f ns per instruction: ratio %.3fx "
                "(the builder's share of emission against validation)\n",
                build * 1e9 / instructions, validate * 1e9 / instructions, build / validate);
    if (const int failed = BenchEmission(tools)) {
        return failed;
    }
    if (const int failed = BenchImageEmission(tools)) {
        return failed;
    }
    return BenchAuxiliaryShaders();
}
