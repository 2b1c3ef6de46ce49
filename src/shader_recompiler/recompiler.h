// The recompiler entry: one guest shader's code words become a structured IR
// program and the facts of its Info, through decoding, the control-flow
// graph, translation and a fixed order of steps. Guest code that cannot be
// translated raises a TranslationError, after every missing opcode of the
// shader has been logged; the caller fails that shader and goes on.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/passes/resource_discover_pass.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {

// What every step of the entry works on.
struct StepContext {
    IR::Program& program;
    Pools& pools;
    Gcn::CFG* cfg; // null outside TranslateProgram: the structuring step needs it
    Info& info;
    RuntimeInfo& runtime_info;
    const Profile& profile;
    // Resource discovery's list, read by resource patching.
    Optimization::ResourceDiscoveryList resources{};
};

// One step: a name, the condition under which it runs (always when null)
// and its work. Work that is null belongs to a pass not built yet and is
// skipped.
struct TranslationStep {
    std::string_view name;
    bool (*applies)(const StepContext& context) = nullptr;
    void (*run)(StepContext& context) = nullptr;
};

// The steps after the graph is emitted, in their fixed order (the hull and
// domain transforms are two entries under one number).
inline constexpr std::size_t NumTranslationSteps = 33;
using TranslationSteps = std::array<TranslationStep, NumTranslationSteps>;
[[nodiscard]] const TranslationSteps& DefaultTranslationSteps();

// The Info must carry the program hash, both stages and the user data. The
// program refers to blocks and instructions in the pools and to the Info,
// and is valid until the next translation on the same pools; the passes may
// change runtime_info.
[[nodiscard]] IR::Program TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                                           RuntimeInfo& runtime_info, const Profile& profile);
// The same with other steps in place of the defaults.
[[nodiscard]] IR::Program TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                                           RuntimeInfo& runtime_info, const Profile& profile,
                                           const TranslationSteps& steps);

// An IR block per graph block in start order, translated, then the prologue
// in the first, then the graph's edges and the post order.
void EmitControlFlowGraph(IR::Program& program, Pools& pools, Gcn::CFG& cfg,
                          RuntimeInfo& runtime_info, const Profile& profile);

// The blocks of the syntax list's block nodes, in list order.
[[nodiscard]] std::vector<IR::Block*> GenerateBlocks(const IR::AbstractSyntaxList& syntax_list);

} // namespace Shader
