// Where the round of a loop run in step over the group is cut into parts
// that run masked one after the other, the whole group meeting between
// them: before a first-lane read (the wave's exec is known only where the
// group meets) and before an LDS access that must follow another
// invocation's access earlier in the round (a read after a write, a write
// after a read, as the guest's lockstep orders them), the group's barrier
// between the parts. A cut inside ifs of the body opens them: each if's part
// before the cut closes, and its part after runs again under its condition.
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/pools.h"

namespace Shader::IR {
struct Program;
}

namespace Shader::Optimization {

// An LDS access; GDS traffic carries the mark in bit 0 of its flags.
bool IsLds(const IR::Inst& inst);

// The value a ConditionRef names.
IR::U1 Condition(const IR::U1& ref);

// The instructions from `at` on move to a new block, the branch condition
// with them.
IR::Block* SplitBefore(IR::Block& block, IR::Block::iterator at, Pools& pools);

// A part of the round begins at node `at` of the cut body, a block the
// whole group's running invocations enter. For a first-lane read, `read` is
// the block that begins with it; inside ifs, `reached` says whether the
// invocation came to it in this round.
struct RoundCut {
    std::size_t at = 0;
    IR::Block* read = nullptr;
    std::optional<IR::VirtualReg> reached;
};

struct RoundCutting {
    bool reads = false; // cut before first-lane reads
    bool lds = false;   // cut between LDS accesses that must follow each other
};

// The body's nodes (those between the loop's Loop and Repeat) with the cuts
// made. `reopened` hears of every If made again after a cut, with the one it
// continues. Refuses the shader where a cut would open an if that a break
// leaves.
IR::AbstractSyntaxList
CutRound(IR::Program& program, Pools& pools, const IR::AbstractSyntaxList& body,
         RoundCutting cutting,
         const std::function<void(const IR::AbstractSyntaxNode&, const IR::U1&)>& reopened,
         std::vector<RoundCut>& cuts);

// Every phi becomes virtual register traffic, for a rebuild of the flow
// that the SSA construction after gives its phis.
void PhisToVirtualRegisters(IR::Program& program);

// The edges the structured list gives, as the structuring makes them.
void Relink(const IR::AbstractSyntaxList& list);

// The Ifs before any early return and outside the node ranges given (the
// loops run in step over the group, whose rounds are cut on their own) in
// which LDS accesses under a divergent If must follow each other across
// host subgroups (a write and a read of one divergent If, or of two in
// one): no barrier can go between them inside. Each as the node range from
// the block before the outermost If to its EndIf; none holds a return, a
// break that leaves it or a loop run in step (the loops it holds have no
// LDS accesses).
std::vector<std::pair<std::size_t, std::size_t>>
IfsToOpen(const IR::AbstractSyntaxList& list,
          const std::vector<std::pair<std::size_t, std::size_t>>& in_step);

} // namespace Shader::Optimization
