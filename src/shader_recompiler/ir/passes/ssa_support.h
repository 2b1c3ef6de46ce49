// Helpers the SSA passes share: register-tag types, undefined values and
// trivial-phi checks.
#pragma once

#include <optional>

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::Optimization {

// The IR type of a register tag's values.
[[nodiscard]] IR::Type TagType(const IR::RegTag& tag);
// The opcode of the tag's undefined value.
[[nodiscard]] IR::Opcode UndefOpcode(const IR::RegTag& tag);
// An undefined value of the tag's type inserted before the position.
IR::Value InsertUndef(const IR::RegTag& tag, IR::Block& block, IR::Block::iterator where);
// The first instruction of the block that is not a phi.
[[nodiscard]] IR::Block::iterator FirstNonPhi(IR::Block& block);
// The one value a phi merges besides itself (empty when it has none but
// itself), or nothing when it merges two different values.
[[nodiscard]] std::optional<IR::Value> TrivialPhiValue(const IR::Inst& phi);
// Replaces the phi by its one value and unlinks it, queueing the phis that
// used it; fails when the phi has no value but itself.
void RemoveTrivialPhis(std::vector<IR::Inst*>& worklist);

} // namespace Shader::Optimization
