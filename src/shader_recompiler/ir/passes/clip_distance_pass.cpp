/*
 * Adds clip-distance handling in two independent functions. For a fragment shader whose flags ask
 * for it, one reads an extra input just past the existing ones and discards the fragment when a
 * component is negative. For the Vs hardware stage, the other takes the position the shader
 * already writes, computes its dot product with each enabled plane from a host buffer, and stores
 * the results as clip distances. The second leaves the code unchanged when it can't find a
 * complete position written in a single block.
 */
#include <algorithm>
#include <array>
#include <optional>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/ir/passes/host_buffers.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader {

using IR::Inst;
using IR::Opcode;

// Changes the runtime as well as the program: the input count grows by one, so a second call with
// the same runtime would take the next attribute and add four more discards.
void InjectClipDistanceAttributes(IR::Program& program, RuntimeInfo& runtime) {
    if ((runtime.hw.fs.flags & FsFlag::ClipDistanceInput) == 0 ||
        program.info.l_stage != SwStage::Fragment) {
        return;
    }
    ASSERT(!program.blocks.empty());
    IR::Block& first = *program.blocks.front();
    auto prologue = std::find_if(first.begin(), first.end(), [](const Inst& inst) {
        return inst.GetOpcode() == Opcode::Prologue;
    });
    ASSERT_MSG(prologue != first.end(), "Fragment shader without a prologue");
    const auto after = std::next(prologue);
    // The insertion point is one past this instruction, so an end iterator here could not be
    // advanced again.
    ASSERT_MSG(after != first.end(), "Nothing follows the prologue");
    const u32 inputs = runtime.hw.fs.num_inputs;
    // With 5 inputs the distances arrive at Param0 + 5 and the count becomes 6; 31 is the highest
    // count accepted and becomes 32.
    if (inputs > 31) {
        Gcn::Refuse("Overflow on register arithmetic: clip distances after {} inputs", inputs);
    }
    const auto attribute =
        static_cast<IR::Attribute>(static_cast<u32>(IR::Attribute::Param0) + inputs);
    IR::IREmitter ir{first, std::next(after)};
    for (u32 component = 0; component < 4; ++component) {
        ir.Discard(ir.FPLessThan(ir.GetAttribute(attribute, component), ir.Imm32(0.0f), true));
    }
    runtime.hw.fs.num_inputs = inputs + 1;
}

namespace Optimization {

namespace {

constexpr u32 NumClipPlanes = 6;

bool IsClipDistance(Output output) {
    const auto value = static_cast<u8>(output);
    return value >= static_cast<u8>(Output::ClipDist0) &&
           value < static_cast<u8>(Output::ClipDist0) + 8;
}

} // namespace

void LowerUserClipPlanes(IR::Program& program, const RuntimeInfo& runtime) {
    Info& info = program.info;
    if (info.stage != HwStage::Vs) return;
    // Registered before the mask is tested, so a Vs shader with no plane enabled gets the buffer
    // too.
    const u32 handle = AddHostBuffer(info, BufferType::UserClipPlanes, IR::Type::F32, false);
    const u32 mask = runtime.hw.vs.clip_plane_mask & 0x3F;
    if (mask == 0) return;
    const u32 records = std::min<u32>(runtime.hw.vs.num_outputs, 3);
    for (u32 r = 0; r < records; ++r) {
        for (const Output output : runtime.hw.vs.outputs[r]) {
            if (!IsClipDistance(output)) continue;
            LOG_WARNING(Render_Vulkan,
                        "Skipping user clip plane lowering: shader {:#x} exports its own clip "
                        "distances",
                        info.pgm_hash);
            return;
        }
    }
    std::array<std::optional<IR::F32>, 4> position{};
    std::array<const IR::Block*, 4> written_in{};
    Inst* last = nullptr;
    // Later writes replace earlier ones, so each component ends with its last value in block
    // order, and the last pointer ends at the final write of any component.
    for (IR::Block* block : program.blocks) {
        for (Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::SetAttribute ||
                inst.Arg(0).Attribute() != IR::Attribute::Position0) {
                continue;
            }
            const u32 component = inst.Arg(2).U32();
            if (component >= 4) continue;
            position[component] = IR::F32{inst.Arg(1)};
            written_in[component] = block;
            last = &inst;
        }
    }
    if (last == nullptr || std::any_of(position.begin(), position.end(),
                                       [](const auto& value) { return !value.has_value(); })) {
        return;
    }
    // The distances go after the last write and use all four values: a
    // position written across blocks may not have them all there.
    IR::Block& block = *last->GetParent();
    if (std::any_of(written_in.begin(), written_in.end(),
                    [&](const IR::Block* at) { return at != &block; })) {
        LOG_WARNING(Render_Vulkan,
                    "Skipping user clip plane lowering: shader {:#x} writes its position in "
                    "several blocks",
                    info.pgm_hash);
        return;
    }
    IR::IREmitter ir{block, std::next(IR::Block::InstructionList::s_iterator_to(*last))};
    // Plane k reads four floats from index 4k and writes component k: mask 0b101 handles planes 0
    // and 2, read from 0 and 8, and leaves the other components unwritten.
    for (u32 plane = 0; plane < NumClipPlanes; ++plane) {
        if ((mask & (1u << plane)) == 0) continue;
        const IR::Value p = ir.LoadBufferF32(4, ir.Imm32(handle), ir.Imm32(plane * 4), {});
        const auto c = [&](std::size_t k) { return IR::F32{ir.CompositeExtract(p, k)}; };
        // Builds x*c0 + y*c1 + z*c2 + w*c3 as one multiply and three fused steps.
        IR::F32 d{ir.FPMul(*position[0], c(0))};
        d = IR::F32{ir.FPFma(*position[1], c(1), d)};
        d = IR::F32{ir.FPFma(*position[2], c(2), d)};
        d = IR::F32{ir.FPFma(*position[3], c(3), d)};
        ir.SetAttribute(IR::Attribute::ClipDistance, d, plane);
    }
}

} // namespace Optimization

} // namespace Shader
