// One translated shader: its decoded guest instructions, its IR blocks in
// creation order and in post order, and its structured syntax list. Blocks
// and instructions live in the compilation's pools, which must outlive the
// program.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/basic_block.h"

namespace Shader {
struct Info;
}

namespace Shader::IR {

struct Program {
    explicit Program(Info& info_) : info{info_} {}

    AbstractSyntaxList syntax_list;
    // Every block, in the order the syntax list places them once it exists.
    std::vector<Block*> blocks;
    // From the entry block; its reverse is the order the passes walk.
    std::vector<Block*> post_order_blocks;
    // The decoded guest instructions, held by the compilation's pools.
    std::span<Gcn::GcnInst> ins_list;
    // Virtual registers handed out so far; the next one takes this value.
    u32 virtual_reg_count = 0;
    Info& info;
};

// With dumping on, writes "<stage>_<hash>.<suffix>irprogram.txt" (the blocks'
// dumps) and "....<suffix>asl.txt" (one line per syntax node) into the user
// shader directory's "dumps", creating it when needed. Each file is written
// whole under a temporary name and renamed into place, so a reader or a
// concurrent dump of the same name never sees a torn file. A file that
// cannot be written is logged and skipped.
void DumpProgram(const Program& program, const Info& info, std::string_view suffix);

} // namespace Shader::IR
