// The instructions of one compilation; each carries the use records of its
// own operands.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "common/object_pool.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::IR {

class InstPool {
  public:
    explicit InstPool(std::size_t chunk_size = 8192) : insts{chunk_size} {}
    InstPool(const InstPool&) = delete;
    InstPool& operator=(const InstPool&) = delete;

    [[nodiscard]] Inst* Create(Opcode op, u64 flags) { return insts.Create(op, flags); }
    // The operand count must be the opcode's.
    [[nodiscard]] Inst* Create(Opcode op, u64 flags, std::initializer_list<Value> args) {
        return insts.Create(op, flags, args);
    }
    [[nodiscard]] Inst* Create(const Inst& base) { return insts.Create(base); }

    void ReleaseContents() { insts.ReleaseContents(); }

  private:
    Common::ObjectPool<Inst> insts;
};

} // namespace Shader::IR
