// The object pools of one compilation: its IR instructions and blocks, and
// the decoded guest instructions. The program and everything made from it
// must be done with before the pools are released or destroyed. Their
// storage is kept from one compilation to the next, so that a compilation
// works in memory that is already mapped.
#pragma once

#include <vector>

#include "common/object_pool.h"
#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/inst_pool.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader {

struct Pools {
    static constexpr std::size_t InstPoolSize = 8192;
    static constexpr std::size_t BlockPoolSize = 32;

    Pools() = default;
    Pools(const Pools&) = delete;
    Pools& operator=(const Pools&) = delete;

    // Empties the instruction and block pools for the next compilation.
    void ReleaseContents() {
        block_pool.ReleaseContents();
        inst_pool.ReleaseContents();
    }

    // Declared in this order so that destruction releases the blocks first.
    IR::InstPool inst_pool{InstPoolSize};
    Common::ObjectPool<IR::Block> block_pool{BlockPoolSize};
    // The program's guest instructions; the translation refills it.
    std::vector<Gcn::GcnInst> guest_insts;
};

} // namespace Shader
