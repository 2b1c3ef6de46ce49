/*
 * Builds a small fragment module that tests chosen components of one input vector and demotes the
 * fragment when a tested one is below zero. The free function reduces the table of exported
 * outputs to a bit set with one bit per testable distance and hands it to the emitter class. The
 * emitter writes one main function and assembles the module into SPIR-V words. With no bit set the
 * module still has a valid entry point, but it declares no input and returns at once.
 */
#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"

#include <bitset>

#include <fmt/format.h>

#include "common/log.h"
#include "shader_recompiler/backend/spirv/spirv_module.h"

namespace Shader::Backend::SPIRV {

namespace {

using Sirit::Id;

// The vertex stage's generic output "cldist_attr0" holds clip distances 0
// to 3, component by component.
constexpr u32 ClipDistancesAtLocation0 = 4;

// Meant for one use: the constructor declares the types and the zero that the body relies on, then
// EmitDiscardShader runs once before Assemble. A second run would add another main.
class DiscardShaderEmitter : public Sirit::Module {
  public:
    explicit DiscardShaderEmitter(std::bitset<ClipDistancesAtLocation0> tested_)
        : Sirit::Module{0x00010500}, tested{tested_} {
        void_id = TypeVoid();
        bool_id = TypeBool();
        float_id = TypeFloat(32);
        vec4_id = TypeVector(float_id, 4);
        float_zero = Constant(float_id, 0.0f);
    }

    void EmitDiscardShader() {
        AddCapability(spv::Capability::Shader);
        AddExtension("SPV_EXT_demote_to_helper_invocation");
        AddCapability(spv::Capability::DemoteToHelperInvocation);
        main = OpFunction(void_id, spv::FunctionControlMask::MaskNone, TypeFunction(void_id));
        Name(main, "main");
        Id input;
        // The input exists only when something is tested. Otherwise its id stays unset, which also
        // makes the body below skip the load.
        if (tested.any()) {
            const spv::StorageClass storage = spv::StorageClass::Input;
            input = AddGlobalVariable(TypePointer(storage, vec4_id), storage);
            Decorate(input, spv::Decoration::Location, 0u);
            Name(input, "ccdist0_in");
            AddEntryPoint(spv::ExecutionModel::Fragment, main, "main", input);
        } else {
            AddEntryPoint(spv::ExecutionModel::Fragment, main, "main");
        }
        AddExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
        AddLabel();
        if (input) {
            const Id distances = Name(OpLoad(vec4_id, input), "ccdist0");
            for (u32 n = 0; n < ClipDistancesAtLocation0; ++n) {
                if (tested[n]) {
                    DemoteIfNegative(Name(OpCompositeExtract(float_id, distances, n),
                                          fmt::format("plane{}", n)));
                }
            }
        }
        OpReturn();
        OpFunctionEnd();
    }

  private:
    // Leaves the module writing into the merge block, so calls can be chained and the final return
    // lands in the last one. The comparison is ordered, so a distance of zero or NaN keeps the
    // fragment.
    void DemoteIfNegative(Id distance) {
        const Id negative = OpFOrdLessThan(bool_id, distance, float_zero);
        const Id demote = OpLabel();
        const Id merge = OpLabel();
        // Structured control flow wants the merge block declared directly before the conditional
        // branch.
        OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
        OpBranchConditional(negative, demote, merge);
        AddLabel(demote);
        OpDemoteToHelperInvocation();
        // Demotion does not end a block as a kill would: the invocation runs on as a helper, so
        // the block still needs its branch.
        OpBranch(merge);
        AddLabel(merge);
    }

    std::bitset<ClipDistancesAtLocation0> tested;
    Id void_id;
    Id bool_id;
    Id float_id;
    Id vec4_id;
    Id float_zero;
    Id main;
};

} // namespace

std::vector<u32> EmitDiscardFragmentShader(const std::array<std::array<Output, 4>, 3>& outputs) {
    std::bitset<ClipDistancesAtLocation0> tested;
    for (const std::array<Output, 4>& vector : outputs) {
        for (const Output output : vector) {
            const u32 value = static_cast<u32>(output);
            const u32 first = static_cast<u32>(Output::ClipDist0);
            // Outputs other than the eight clip distances are skipped. With first + 5, distance is
            // 5, which passes here but is refused below.
            if (value < first || value >= first + 8) {
                continue;
            }
            const u32 distance = value - first;
            if (distance >= ClipDistancesAtLocation0) {
                LOG_WARNING(Render_Recompiler,
                            "Clip distance {} is not among the four passed at Location 0; the "
                            "discard shader ignores it",
                            distance);
                continue;
            }
            // A distance named by several components sets the same bit and is tested once.
            tested[distance] = true;
        }
    }
    DiscardShaderEmitter emitter{tested};
    emitter.EmitDiscardShader();
    return emitter.Assemble();
}

} // namespace Shader::Backend::SPIRV
