// The instructions of one compilation and their use records. Instructions
// are destroyed before the records' pool, because destroying one hands its
// records back.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "common/object_pool.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/use_pool.h"

namespace Shader::IR {

class InstPool {
  public:
    explicit InstPool(std::size_t chunk_size = 8192) : insts{chunk_size} {}
    InstPool(const InstPool&) = delete;
    InstPool& operator=(const InstPool&) = delete;

    [[nodiscard]] Inst* Create(Opcode op, u64 flags) { return insts.Create(op, flags, &uses); }
    // The operand count must be the opcode's.
    [[nodiscard]] Inst* Create(Opcode op, u64 flags, std::initializer_list<Value> args) {
        return insts.Create(op, flags, &uses, args);
    }
    // A copy keeps the base's record pool.
    [[nodiscard]] Inst* Create(const Inst& base) { return insts.Create(base); }

    void ReleaseContents() {
        insts.ReleaseContents();
        uses.ReleaseContents();
    }

  private:
    // Declared first, so destroyed after the instructions.
    UsePool uses;
    Common::ObjectPool<Inst> insts;
};

} // namespace Shader::IR
