// Loops whose invocations leave at different rounds and that read, after the
// loop, a value made inside it where a lane operation runs: lavapipe hands
// such a value on from the last round any invocation ran, not from the round
// this invocation left in. Those loops take their exit at the header
// instead, every such value carried there by a header phi, which the driver
// keeps per invocation: the back edge always returns to the header, whose
// phi `go` (true on entry, the repeat condition from the latch) decides
// whether the invocation runs another round.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <utility>
#include <unordered_set>
#include <vector>

#include "shader_recompiler/backend/spirv/spirv_module.h"

namespace Shader::IR {
class Block;
class Inst;
struct Program;
} // namespace Shader::IR

namespace Shader::Backend::SPIRV {

class EmitContext;

struct LoopExit {
    const IR::Block* header = nullptr;
    const IR::Block* continue_block = nullptr;
    const IR::Block* merge = nullptr;
    std::vector<const IR::Block*> predecessors;  // the header's, its phis' parents
    std::unordered_set<const IR::Block*> blocks; // the loop's, header included
    std::vector<IR::Inst*> live_outs;            // made inside, read after
    std::vector<Sirit::Id> types;                // their types
    std::vector<Sirit::Id> carried;              // their header phis
    Sirit::Id go;
    // At the back edge: the repeat condition and the live-outs' own ids.
    Sirit::Id repeat;
    std::vector<Sirit::Id> latch_values;
};

struct LoopExits {
    std::vector<LoopExit> loops;
    std::unordered_map<const IR::Block*, std::size_t> by_header;
    // Live-out -> the loops it leaves, innermost first.
    std::unordered_map<const IR::Inst*, std::vector<std::size_t>> by_value;
    // Each exit phi made: its loop, and 0 for `go` or 1 + the live-out's index.
    std::vector<std::pair<std::size_t, std::size_t>> phis;
};

// The loops, at any depth, left only through their back edge and not voted,
// that run a lane operation and have values read after them. An outer
// loop's header phi then takes an inner one's live-out as the inner header
// phi that carries it.
LoopExits PlanLoopExits(const IR::Program& program);

// At the header's label, after its own phis: the exit phis, the loop merge
// and the test of `go`; the header's other instructions follow in a block
// of their own.
void EmitLoopExitHeader(EmitContext& ctx, LoopExits& exits, std::size_t loop);
// At the back edge, in place of the conditional branch: records what the
// header phis take from the latch, then makes every later read of a
// live-out read its header phi.
void EmitLoopExitRepeat(EmitContext& ctx, LoopExits& exits, std::size_t loop, Sirit::Id cond);

// A phi operand: the value's id as seen from the predecessor block.
Sirit::Id LoopExitOperand(const LoopExits& exits, const IR::Inst* value,
                          const IR::Block* predecessor, Sirit::Id id);
// Operand `index` of exit phi `phi` (an index into exits.phis) and the IR
// block it comes from.
std::pair<Sirit::Id, const IR::Block*> LoopExitPhiOperand(EmitContext& ctx, const LoopExits& exits,
                                                          u32 phi, u32 index);

} // namespace Shader::Backend::SPIRV
