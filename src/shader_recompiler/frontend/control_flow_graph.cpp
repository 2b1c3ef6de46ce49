/*
 * Cuts a decoded guest shader into basic blocks, links them and splits off vector work that an
 * empty EXEC may skip. The CFG constructor runs the steps in a fixed order: labels found from the
 * branches become blocks, blocks get their edges and predecessor counts, and the scope split
 * rewires those edges. The steps share index_to_pc, which turns instruction indices into byte
 * offsets and so has to follow every reordering of inst_list. Guest code that forms no graph
 * leaves through Refuse, while ASSERT covers a disagreement between the tables built here.
 */
#include "shader_recompiler/frontend/control_flow_graph.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

// A block cut right behind a V_CMPX gets Execnz although no branch ends it; True means that
// branch_true is taken without a test.
IR::Condition MakeCondition(const GcnInst& inst) {
    if (inst.IsCmpx()) return IR::Condition::Execnz;
    switch (inst.opcode) {
    case Opcode::S_CBRANCH_SCC0:
        return IR::Condition::Scc0;
    case Opcode::S_CBRANCH_SCC1:
        return IR::Condition::Scc1;
    case Opcode::S_CBRANCH_VCCZ:
        return IR::Condition::Vccz;
    case Opcode::S_CBRANCH_VCCNZ:
        return IR::Condition::Vccnz;
    case Opcode::S_CBRANCH_EXECZ:
        return IR::Condition::Execz;
    case Opcode::S_CBRANCH_EXECNZ:
        return IR::Condition::Execnz;
    default:
        return IR::Condition::True;
    }
}

// Runs the same for every lane whatever EXEC holds.
bool IsScalarLike(const GcnInst& inst) {
    switch (inst.category) {
    case InstCategory::ScalarALU:
    case InstCategory::ScalarMemory:
    case InstCategory::FlowControl:
        return true;
    default:
        // The lane moves belong to no scalar category, yet an empty EXEC does not suppress them,
        // so SplitScope trims them from both ends of a body like scalar work.
        return inst.opcode == Opcode::V_READLANE_B32 || inst.opcode == Opcode::V_WRITELANE_B32 ||
               inst.opcode == Opcode::V_READFIRSTLANE_B32;
    }
}

bool WritesExec(const GcnInst& inst) {
    return (inst.opcode == Opcode::S_ANDN2_B64 || inst.opcode == Opcode::S_MOV_B64) &&
           inst.dst[0].field == OperandField::ExecLo;
}

bool IsOpener(const GcnInst& inst) {
    // Asked of every instruction: only a compare can be a V_CMPX, so the
    // others skip its test.
    const u32 op = static_cast<u32>(inst.opcode);
    // S_ANDN2_B64 on EXEC is an opener and, through WritesExec, a closer as well: it ends one side
    // of a divergent if and begins the other.
    return inst.opcode == Opcode::S_AND_SAVEEXEC_B64 ||
           (inst.opcode == Opcode::S_ANDN2_B64 && inst.dst[0].field == OperandField::ExecLo) ||
           (op >= OpcodeBase::VOPC && op < OpcodeBase::VOP2 && inst.IsCmpx());
}

bool IsCloser(const GcnInst& inst) {
    // S_CBRANCH_EXECZ closes a scope because the guest's own branch already skips the work behind
    // it when EXEC is empty.
    return WritesExec(inst) || inst.opcode == Opcode::S_ENDPGM ||
           inst.opcode == Opcode::S_CBRANCH_EXECZ;
}

// Where the look-ahead for vector work after a scalar instruction stops.
bool EndsLookAhead(const GcnInst& inst) {
    return WritesExec(inst) || inst.opcode == Opcode::S_AND_SAVEEXEC_B64 ||
           inst.opcode == Opcode::S_ENDPGM || inst.opcode == Opcode::S_CBRANCH_EXECZ ||
           inst.IsCmpx();
}

bool WritesField(const GcnInst& inst, OperandField field) {
    return inst.dst[0].field == field || inst.dst[1].field == field;
}

constexpr u32 NoScope = ~0u;

// Every branch and the program's end are program-control words but
// S_SETPC_B64: the label walk asks the branch tests of those only.
bool MayEndBlock(const GcnInst& inst) {
    const u32 op = static_cast<u32>(inst.opcode);
    return (op >= OpcodeBase::SOPP && op < OpcodeBase::VOPC) || inst.opcode == Opcode::S_SETPC_B64;
}

struct BeginKey {
    bool operator()(u32 pc, const Block& block) const { return pc < block.begin; }
    bool operator()(const Block& block, u32 pc) const { return block.begin < pc; }
};

} // namespace

std::optional<u32> ResolveSetPcTarget(std::span<const GcnInst> insts, u32 index,
                                      std::span<const u32> index_to_pc) {
    if (index < 3 || index >= insts.size() || index >= index_to_pc.size()) return std::nullopt;
    const GcnInst& getpc = insts[index - 3];
    const GcnInst& add = insts[index - 2];
    const GcnInst& setpc = insts[index];
    if (getpc.opcode != Opcode::S_GETPC_B64 || setpc.opcode != Opcode::S_SETPC_B64) {
        return std::nullopt;
    }
    if (add.opcode != Opcode::S_ADD_U32 && add.opcode != Opcode::S_SUB_U32) return std::nullopt;
    if (add.src_count < 2 || add.src[1].field != OperandField::LiteralConst) return std::nullopt;
    // The codes must name one register pair throughout, otherwise the jump would use an address
    // that this sum does not describe.
    if (getpc.dst[0].code != add.dst[0].code || getpc.dst[0].code != setpc.src[0].code) {
        return std::nullopt;
    }
    const u32 base = index_to_pc[index - 3] + getpc.length;
    // Wrapping arithmetic: the literal is any guest word.
    const u32 literal = add.src[1].code;
    const u32 addend = add.opcode == Opcode::S_SUB_U32 ? 0u - literal : literal;
    // With a 4-byte S_GETPC_B64 at 0x20, base is 0x24, the address of the instruction after it;
    // adding a literal 0x3C gives 0x60, subtracting 0x10 gives 0x14. The mask rounds down to a
    // dword, where instructions start.
    const u32 target = (base + addend) & ~3u;
    LOG_DEBUG(Render_Recompiler, "SetPC target: {} + {} = {}", base, static_cast<s32>(addend),
              target);
    return target;
}

CFG::CFG(Common::ObjectPool<Block>& block_pool_, std::span<GcnInst> inst_list_, bool split_scalar_)
    : block_pool{block_pool_}, inst_list{inst_list_}, split_scalar{split_scalar_} {
    // The order is fixed: blocks are cut between labels, linking looks blocks up by offset and so
    // needs them all, the scope split rewires finished edges, and removal goes by the predecessor
    // counts that both of these maintain.
    EmitLabels();
    EmitBlocks();
    LinkBlocks();
    SplitDivergenceScopes();
    RemoveUnreachableBlocks();
}

CFG::~CFG() {
    blocks.clear();
}

// Duplicates are dropped once all labels are in: a search per label would
// make large shaders quadratic.
void CFG::AddLabel(u32 pc) {
    labels.push_back(pc);
}

void CFG::EmitLabels() {
    AddLabel(0);
    index_to_pc.resize(inst_list.size() + 1);
    u32 pc = 0;
    for (u32 i = 0; i < inst_list.size(); ++i) {
        index_to_pc[i] = pc;
        const GcnInst& inst = inst_list[i];
        const u32 next = pc + inst.length;
        if (!MayEndBlock(inst)) {
            pc = next;
            continue;
        }
        if (inst.IsUnconditionalBranch()) {
            u32 target;
            if (inst.opcode == Opcode::S_SETPC_B64) {
                const std::optional<u32> resolved = ResolveSetPcTarget(inst_list, i, index_to_pc);
                if (!resolved) {
                    Refuse("S_SETPC_B64 without a resolvable offset at PC {:#x} (Index {}): "
                           "Involved instructions not recognized or invalid pattern",
                           pc, i);
                }
                target = *resolved;
            } else {
                target = inst.BranchTarget(pc);
            }
            branch_targets.push_back(target);
            AddLabel(target);
            AddLabel(next);
        } else if (inst.IsConditionalBranch()) {
            const u32 target = inst.BranchTarget(pc);
            // A branch to the very next instruction changes nothing, so it cuts no block here and
            // may end up in the middle of one.
            if (target != next) {
                branch_targets.push_back(target);
                AddLabel(target);
                AddLabel(next);
            }
        } else if (inst.opcode == Opcode::S_ENDPGM) {
            AddLabel(next);
        }
        pc = next;
    }
    index_to_pc.back() = pc;
    // A block may begin only where an instruction does; a label at an
    // instruction's inside would give a block of negative length.
    for (const u32 target : branch_targets) {
        // The code size is itself the last entry of index_to_pc, so the search below would accept
        // it as a target. An S_SETPC_B64 subtraction that went below zero has wrapped to a huge
        // offset and is caught here too.
        if (target >= pc) {
            Refuse("branch target {:#x} lies past the end of the program ({:#x} bytes)", target,
                   pc);
        }
        if (!std::binary_search(index_to_pc.begin(), index_to_pc.end(), target)) {
            Refuse("branch target {:#x} lies inside an instruction", target);
        }
    }
    // EmitBlocks pairs neighbouring labels, so they must ascend, and a duplicate would make an
    // empty block.
    std::sort(labels.begin(), labels.end());
    const auto last = std::unique(labels.begin(), labels.end());
    while (labels.end() != last) {
        labels.pop_back();
    }
}

u32 CFG::GetIndex(u32 pc) const {
    const auto it = std::lower_bound(index_to_pc.begin(), index_to_pc.end(), pc);
    ASSERT(it != index_to_pc.end() && *it == pc);
    return static_cast<u32>(it - index_to_pc.begin());
}

void CFG::EmitBlocks() {
    // Offsets 0, 4, 8, 16, 20 with labels 0, 8, 20 give a block from 0 to 8 with indices 0 and 1,
    // and one from 8 to 20 with indices 2 and 3. The last label ends a block but begins none, so
    // instructions behind it belong to no block.
    for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
        const u32 start = labels[i];
        const u32 next = labels[i + 1];
        Block* block = block_pool.Create();
        block->begin = start;
        block->end = next;
        block->begin_index = start == 0 ? 0 : GetIndex(start);
        block->end_index = GetIndex(next) - 1;
        block->end_inst = inst_list[block->end_index];
        block->cond = MakeCondition(block->end_inst);
        blocks.insert_unique(*block);
    }
}

Block& CFG::BlockAt(u32 pc) {
    const auto it = blocks.find(pc, BeginKey{});
    // Guest code gets here when its flow runs into the last label, for instance with a conditional
    // branch as the final instruction; hence a refusal and no assertion.
    if (it == blocks.end()) {
        Refuse("control flow reaches {:#x}, where no block begins", pc);
    }
    return *it;
}

void CFG::LinkBlocks() {
    for (Block& block : blocks) {
        const GcnInst& end_inst = block.end_inst;
        if (!end_inst.IsTerminateInstruction()) {
            Block& next = BlockAt(block.end);
            block.branch_true = &next;
            block.end_class = EndClass::Branch;
            // Counted once, even when a V_CMPX gives the block two edges to next.
            ++next.num_predecessors;
            // A block ending in a V_CMPX carries Execnz without a branch of
            // its own: both edges lead on.
            if (block.cond != IR::Condition::True) block.branch_false = &next;
            continue;
        }
        const u32 branch_pc = block.end - end_inst.length;
        if (end_inst.IsUnconditionalBranch()) {
            u32 target;
            if (end_inst.opcode == Opcode::S_SETPC_B64) {
                const std::optional<u32> resolved =
                    ResolveSetPcTarget(inst_list, block.end_index, index_to_pc);
                if (!resolved) {
                    Refuse("S_SETPC_B64 without a resolvable offset at PC {:#x} (Index {}): "
                           "Involved instructions not recognized or invalid pattern",
                           branch_pc, block.end_index);
                }
                target = *resolved;
            } else {
                target = end_inst.BranchTarget(branch_pc);
            }
            Block& target_block = BlockAt(target);
            block.branch_true = &target_block;
            block.end_class = EndClass::Branch;
            ++target_block.num_predecessors;
        } else if (end_inst.IsConditionalBranch()) {
            const u32 target = end_inst.BranchTarget(branch_pc);
            Block& fall_through = BlockAt(block.end);
            block.end_class = EndClass::Branch;
            // EmitLabels cut no block for this branch, but a label from elsewhere may still fall
            // right behind it. The condition is then dropped, since both outcomes lead to the same
            // block.
            if (target == block.end) {
                block.branch_true = &fall_through;
                block.cond = IR::Condition::True;
            } else {
                Block& target_block = BlockAt(target);
                block.branch_true = &target_block;
                block.branch_false = &fall_through;
                ++target_block.num_predecessors;
            }
            ++fall_through.num_predecessors;
        } else if (end_inst.opcode == Opcode::S_ENDPGM) {
            block.end_class = EndClass::Exit;
        } else {
            Refuse("Unreachable code!");
        }
    }
}

void CFG::RecomputeOffsets(u32 first, u32 last) {
    // Entry first must already be right; entries first + 1 to last + 1 are rewritten. After a
    // rotation within the range the last of them comes out unchanged, since the lengths add up to
    // the same sum, so later blocks keep their offsets.
    for (u32 i = first; i <= last; ++i) {
        index_to_pc[i + 1] = index_to_pc[i] + inst_list[i].length;
    }
}

// Keeps a scalar instruction that vector work follows in the scope's head:
// moved up to the opener over relative moves only, otherwise split at.
// Returns whether the scope must split at `index`.
bool CFG::MoveOrSplitScalar(Block& block, u32 opener, u32 index) {
    const GcnInst& inst = inst_list[index];
    if (inst.category != InstCategory::ScalarALU && inst.category != InstCategory::ScalarMemory) {
        return false;
    }
    if (WritesField(inst, OperandField::ExecLo) || WritesField(inst, OperandField::ExecHi)) {
        return false;
    }
    bool vector_before = false;
    bool only_relative_moves = true;
    for (u32 j = opener + 1; j < index; ++j) {
        vector_before |= !IsScalarLike(inst_list[j]);
        only_relative_moves &= inst_list[j].inst_class == InstClass::VectorMovRel;
    }
    if (!vector_before) return false;
    bool vector_after = false;
    for (u32 j = index + 1; j <= block.end_index; ++j) {
        if (EndsLookAhead(inst_list[j])) break;
        if (!IsScalarLike(inst_list[j])) {
            vector_after = true;
            break;
        }
    }
    if (!vector_after) return false;
    // Relative moves index through M0, so a write to M0 may not pass them and splits instead. The
    // test covers everything since the opener: a scalar moved up earlier fails it too, so the next
    // one splits and the two keep their order.
    if (WritesField(inst, OperandField::M0) || !only_relative_moves) return true;
    // With the opener at 4 and index 7, the order 4, 5, 6, 7 becomes 4, 7, 5, 6.
    std::rotate(inst_list.begin() + opener + 1, inst_list.begin() + index,
                inst_list.begin() + index + 1);
    // The moved instruction may differ in length from those it passed.
    RecomputeOffsets(opener + 1, index);
    return false;
}

void CFG::SplitScope(BlockSet::iterator it, u32 opener, u32 index, bool at_end, bool forced,
                     std::optional<u32>& carried) {
    Block& block = *it;
    const u32 body_last = at_end ? index : index - 1;
    u32 first = opener + 1;
    while (first <= body_last && IsScalarLike(inst_list[first])) {
        ++first;
    }
    if (first > body_last) return;
    u32 last = index;
    // Stops at first at the latest, which is not scalar-like. With opener 4, scalar 5, vector work
    // 6 and 7 and closer 8, first is 6 and last is 7: the head keeps 4 and 5, the tail starts at
    // 8.
    while (IsScalarLike(inst_list[last])) {
        --last;
    }

    Block* body = block_pool.Create();
    body->begin = index_to_pc[first];
    body->end = index_to_pc[last + 1];
    body->begin_index = first;
    body->end_index = last;
    body->end_inst = inst_list[last];
    body->num_predecessors = 1;
    body->cond = IR::Condition::True;
    body->end_class = EndClass::Branch;

    Block* tail = nullptr;
    if (last == block.end_index) {
        // Only a plain edge (or two edges to one block) can take the body.
        const bool plain =
            block.cond == IR::Condition::True || block.branch_false == block.branch_true;
        if (block.end_class != EndClass::Branch || block.branch_true == nullptr || !plain) {
            Refuse("divergence scope at PC {:#x} runs into a conditional block end",
                   index_to_pc[opener]);
        }
        // The body reaches the block's end, so there is no tail: the body goes on to the old
        // successor and the head skips straight to it. The head's edge is counted already, so one
        // is added for the body.
        body->branch_true = block.branch_true;
        ++block.branch_true->num_predecessors;
        block.branch_false = block.branch_true;
    } else {
        // The tail inherits the block's old edges, so the counts of its successors stay as they
        // are. Its own two predecessors are the skipping head and the body. The copies must be
        // taken before the block is cut down below.
        tail = block_pool.Create();
        tail->begin = index_to_pc[last + 1];
        tail->end = block.end;
        tail->begin_index = last + 1;
        tail->end_index = block.end_index;
        tail->end_inst = block.end_inst;
        tail->cond = block.cond;
        tail->end_class = block.end_class;
        tail->branch_true = block.branch_true;
        tail->branch_false = block.branch_false;
        tail->num_predecessors = 2;
        body->branch_true = tail;
        block.branch_false = tail;
        // A forced split ends no scope: EXEC is still narrowed in the tail, so the scan has to
        // resume there as if the opener stood just before it.
        if (forced) carried = last + 1;
    }

    block.end = index_to_pc[first];
    block.end_index = first - 1;
    block.end_inst = inst_list[first - 1];
    block.cond = IR::Condition::Execnz;
    block.end_class = EndClass::Branch;
    block.branch_true = body;

    // The new blocks go in behind the head, so the caller's loop reaches the tail next and finds
    // further openers in it.
    const auto body_it = blocks.insert_unique(std::next(it), *body);
    if (tail) blocks.insert_unique(std::next(body_it), *tail);
}

void CFG::SplitDivergenceScopes() {
    std::optional<u32> carried;
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        Block& block = *it;
        // The index of the open scope's opener, or NoScope.
        u32 scope = NoScope;
        if (carried && *carried == block.begin_index) {
            // The instruction before the tail stands in for the opener. The body is visited
            // earlier, but its begin_index differs, so the note waits for the tail.
            scope = *carried - 1;
            carried.reset();
        }
        // end_index is read anew each round: a split shortens the block, which ends this loop, and
        // whatever follows the body is scanned again as the tail.
        for (u32 i = block.begin_index; i <= block.end_index; ++i) {
            // Outside a scope only an opener matters.
            if (scope == NoScope) {
                if (IsOpener(inst_list[i])) scope = i;
                continue;
            }
            bool forced = false;
            // The block's last instruction is exempt from moving, so the copy in end_inst stays
            // equal to the list.
            if (split_scalar && i < block.end_index) {
                forced = MoveOrSplitScalar(block, scope, i);
            }
            const bool closer = forced || IsCloser(inst_list[i]);
            const bool last = i == block.end_index;
            if (closer && i > scope + 1) {
                SplitScope(it, scope, i, false, forced, carried);
            } else if (!closer && last) {
                SplitScope(it, scope, i, true, false, carried);
            }
            if (closer || last) scope = NoScope;
            // An opener inside an open scope takes over from the earlier one, so the body starts
            // after the innermost opener.
            if (IsOpener(inst_list[i])) scope = i;
        }
    }
}

void CFG::RemoveUnreachableBlocks() {
    if (blocks.empty()) return;
    // The entry block is exempt, since it runs first even when no edge leads to it.
    for (auto it = std::next(blocks.begin()); it != blocks.end();) {
        if (it->num_predecessors == 0) {
            LOG_WARNING(Render_Recompiler, "Removing unreachable block begin={:#x}", it->begin);
            it = blocks.erase(it);
        } else {
            ++it;
        }
    }
}

std::string CFG::Dot() const {
    std::string dot = "digraph shader {\n";
    dot += fmt::format("\tsubgraph cluster_{} {{\n", 0);
    dot += "\t\tnode [style=filled];\n";
    const auto name = [](const Block* block) { return fmt::format("\"{:#x}\"", block->begin); };
    const auto edge = [&](const Block& from, const Block* to, bool labelled) {
        dot += fmt::format("\t\t{}->{}", name(&from), to ? name(to) : std::string{"null"});
        if (labelled) dot += fmt::format(" [label=\"{}\"]", from.cond);
        dot += '\n';
    };
    u32 exits = 0;
    for (const Block& block : blocks) {
        dot += fmt::format("\t\t{};\n", name(&block));
        if (block.end_class == EndClass::Branch) {
            if (block.cond == IR::Condition::False) {
                edge(block, block.branch_false, false);
            } else if (block.cond == IR::Condition::True) {
                edge(block, block.branch_true, false);
            } else {
                edge(block, block.branch_true, true);
                edge(block, block.branch_false, false);
            }
        } else {
            // Each exit block gets a node of its own, N0, N1 and so on, instead of sharing one.
            dot += fmt::format("\t\t{}->N{};\n", name(&block), exits);
            dot += fmt::format("\t\tN{} [label=\"Exit\"][shape=square][style=stripped];\n", exits);
            ++exits;
        }
    }
    dot += "\t\tlabel = \"main\";\n\t}\n";
    if (blocks.empty()) {
        dot += "Start;\n";
    } else {
        dot += fmt::format("\tStart -> {};\n", name(&*blocks.begin()));
    }
    dot += "\tStart [shape=diamond];\n}\n";
    return dot;
}

} // namespace Shader::Gcn
