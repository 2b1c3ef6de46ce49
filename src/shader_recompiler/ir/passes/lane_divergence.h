// Which branch conditions may differ between the invocations of a compute
// workgroup, and the walk over the structured control flow that the barrier
// placement and the wave64 lowering share.
#pragma once

#include <vector>

#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Optimization {

// True when the condition depends on the invocation's place in the group:
// its local id or index, its host lane or a lane count below it, or on an
// atomic's old value, which differs between invocations. Guest waves of one
// group that take different paths are not seen: use IsGroupNonUniform for
// groups of several waves.
bool IsDivergent(const IR::Value& cond);
// True when the condition depends on anything but immediates and the
// workgroup id: registers, lanes, attributes and memory reads.
bool IsGroupNonUniform(const IR::Value& cond);

// A read of the wave's first active lane as compute translation gives it:
// ReadLane(value, BallotFindLsb(Ballot(active))).
bool ReadsFirstLane(const IR::Inst& inst);
// Whether invocations may hold different values: a value made from their
// place in the group, or one a phi picks by the path each invocation took.
bool MayDifferBetweenLanes(const IR::Value& value);

using DivergenceTest = bool (*)(const IR::Value&);

// The blocks of the list that every invocation of the group runs: outside
// all loops that are not voted and have an exit whose condition passes the
// test, outside all Ifs that are voted or whose condition passes it, and
// before any return but the last node. Empty when the list's loops do not
// nest; an EndIf that does not close the innermost If is a fatal assertion.
std::vector<IR::Block*> FindUniformBlocks(const IR::AbstractSyntaxList& syntax_list,
                                          DivergenceTest test);

} // namespace Shader::Optimization
