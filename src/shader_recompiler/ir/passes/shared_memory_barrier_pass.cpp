/*
 * Inserts barriers around the LDS accesses of compute shaders so that reads and writes of
 * different invocations keep their order. The pass first picks a strategy from the workgroup size,
 * the host subgroup size and the options, then walks the structured syntax list. Within a block,
 * barriers separate reads from writes. The group and multi-wave strategies also count how many
 * divergent constructs are open, because a group barrier is placed only where that depth is zero
 * or where the outermost construct merges. Divergent loops are found before the walk, since their
 * conditions come after their bodies begin.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>
#include <vector>

#include "common/assert.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/lane_divergence.h"
#include "shader_recompiler/ir/passes/shared_access.h"
#include "shader_recompiler/options.h"

namespace Shader::Optimization {

using IR::AbstractSyntaxList;
using IR::AbstractSyntaxNode;
using IR::Block;
using IR::Inst;
using IR::Opcode;
using NodeType = IR::AbstractSyntaxNode::Type;

namespace {

// None stands for instructions that do not touch LDS, GDS traffic included.
enum class Access { None, Read, Write };

// GDS traffic carries the mark in bit 0 of its flags and is not LDS.
Access AccessOf(const Inst& inst) {
    const Opcode op = inst.GetOpcode();
    if (SharedAccessType(op) == IR::Type::Void || (inst.Flags<u32>() & 1) != 0) {
        return Access::None;
    }
    // Whatever is not a plain load counts as a write, atomics included. A load followed by an
    // atomic therefore gets a barrier between them, while two atomics in a row do not.
    const bool load =
        op == Opcode::LoadSharedU16 || op == Opcode::LoadSharedU32 || op == Opcode::LoadSharedU64;
    return load ? Access::Read : Access::Write;
}

bool HasSharedAccess(const Block& block) {
    return std::any_of(block.begin(), block.end(),
                       [](const Inst& inst) { return AccessOf(inst) != Access::None; });
}

// Used to find the constructs in which the guest placed a barrier of its own.
bool HasBarrier(const Block& block) {
    return std::any_of(block.begin(), block.end(),
                       [](const Inst& inst) { return inst.GetOpcode() == Opcode::Barrier; });
}

// Puts a barrier wherever the kind of access changes, and one more ahead of the block's last
// instruction if the block touched LDS at all. For read, read, write, read, the changes put one
// before the write and one before the final read.
void EmitBarrierInBlock(Block& block, Opcode kind) {
    Access last = Access::None;
    bool any = false;
    for (auto it = block.begin(); it != block.end(); ++it) {
        const Access access = AccessOf(*it);
        if (access == Access::None) continue;
        any = true;
        if (last != Access::None && last != access) {
            // The barrier goes in front of the current access, so the loop does not meet it and
            // the iterator stays on the access.
            block.PrependNewInst(it, kind, {});
        }
        last = access;
    }
    if (any && !block.empty()) {
        block.PrependNewInst(std::prev(block.end()), kind, {});
    }
}

void BarrierAtMerge(Block& merge) {
    // Phis must stay at the head of their block, so the barrier goes behind the last of them.
    auto it = std::find_if(merge.begin(), merge.end(),
                           [](const Inst& inst) { return inst.GetOpcode() != Opcode::Phi; });
    merge.PrependNewInst(it, Opcode::Barrier, {});
}

using BlockSet = std::set<const Block*>;

// Returns the merge blocks of loops that invocations may leave at different times. One unvoted
// break or repeat condition that passes the test is enough. Loops whose merge is in regions are
// left out, as the guest's own barrier says the whole group runs them.
BlockSet FindDivergentLoops(const AbstractSyntaxList& list, DivergenceTest test,
                            const BlockSet* regions) {
    BlockSet loops;
    for (const AbstractSyntaxNode& node : list) {
        if (node.type != NodeType::Break && node.type != NodeType::Repeat) continue;
        if (node.voted || !test(node.cond)) continue;
        if (regions != nullptr && regions->contains(node.merge)) continue;
        loops.insert(node.merge);
    }
    return loops;
}

// Opens an if construct. A uniform one returns at once and leaves the depth alone. A divergent one
// raises the depth and is remembered in set, so that its EndIf lowers the depth again; both must
// stay paired. Only the outermost one gets a barrier at its merge, and only if the filter admits
// that block.
void EmitBarrierInMergeBlock(const AbstractSyntaxNode& node, BlockSet& set, u32& depth,
                             DivergenceTest test, const BlockSet* filter, const BlockSet* regions) {
    // The guest's barrier in a construct says the whole group runs it, but
    // not in one that masks invocations done with their loop or returned.
    if (!node.voted &&
        ((regions != nullptr && regions->contains(node.merge)) || !test(node.cond))) {
        return;
    }
    if (depth == 0 && (filter == nullptr || filter->contains(node.merge))) {
        BarrierAtMerge(*node.merge);
    }
    ++depth;
    set.insert(node.merge);
}

// Barriers only where the whole group arrives: none inside divergent
// structures, one where each outermost one merges, and none after a return
// that some invocations may have taken.
void GroupStrategy(const AbstractSyntaxList& list, DivergenceTest test) {
    // The loop set must be complete before the walk, because the blocks of a loop body are visited
    // before the conditions that make it divergent.
    const BlockSet loops = FindDivergentLoops(list, test, nullptr);
    // The blocks before the first return that is not the last node.
    BlockSet reached;
    bool returns = false;
    for (const AbstractSyntaxNode& node : list) {
        // A return as the last node is the normal end of the shader and does not count.
        if (node.type == NodeType::Return && &node != &list.back()) {
            returns = true;
            break;
        }
        if (node.type == NodeType::Block) reached.insert(node.block);
    }
    // Without an early return the filter is null and every merge qualifies. With one, a merge
    // block that comes after the return gets no barrier, since some invocations may never arrive
    // there.
    const BlockSet* filter = returns ? &reached : nullptr;
    BlockSet merges;
    u32 depth = 0;
    for (const AbstractSyntaxNode& node : list) {
        if (node.type == NodeType::Return && &node != &list.back()) break;
        switch (node.type) {
        case NodeType::If:
            EmitBarrierInMergeBlock(node, merges, depth, test, filter, nullptr);
            break;
        case NodeType::EndIf:
            // Uniform constructs never raised the depth, so only remembered merges may lower it.
            if (merges.contains(node.merge)) --depth;
            break;
        case NodeType::Loop:
            if (loops.contains(node.merge)) ++depth;
            break;
        case NodeType::Repeat:
            if (loops.contains(node.merge)) {
                ASSERT_MSG(depth > 0, "Divergent loop closed outside a divergent structure");
                // The depth drops first, so the barrier appears only when this loop was the
                // outermost divergent construct.
                if (--depth == 0 && (filter == nullptr || filter->contains(node.merge))) {
                    BarrierAtMerge(*node.merge);
                }
            }
            break;
        case NodeType::Block:
            if (depth == 0) EmitBarrierInBlock(*node.block, Opcode::Barrier);
            break;
        default:
            break;
        }
    }
}

// Every merge still open where a block passes the predicate.
template <typename Pred> BlockSet OpenMergesAt(const AbstractSyntaxList& list, Pred&& pred) {
    // The stack holds the merges of the constructs around the current node. A matching block marks
    // all of them, so a barrier in an if inside a loop marks both the if and the loop.
    BlockSet found;
    std::vector<const Block*> stack;
    for (const AbstractSyntaxNode& node : list) {
        switch (node.type) {
        case NodeType::If:
        case NodeType::Loop:
            stack.push_back(node.merge);
            break;
        case NodeType::EndIf:
        case NodeType::Repeat: {
            const auto it = std::find(stack.begin(), stack.end(), node.merge);
            // Erasing through to the end also drops entries stacked above the closing construct.
            if (it != stack.end()) stack.erase(it, stack.end());
            break;
        }
        case NodeType::Block:
            if (pred(*node.block)) found.insert(stack.begin(), stack.end());
            break;
        default:
            break;
        }
    }
    return found;
}

// Works like GroupStrategy with two differences: blocks in divergent constructs get subgroup
// barriers instead of none, and merges get a barrier only if the construct contains an LDS access.
// It has no handling for early returns, so ChooseBarrierStrategy must keep such shaders away from
// it.
void MultiwaveStrategy(const AbstractSyntaxList& list, const RecompilerOptions& options, u64 hash,
                       u32 threads) {
    const bool use_regions = RecompilerOptions::Holds(options.lds_barrier_regions, hash);
    BlockSet regions;
    // This has to run before the walk, which adds Barrier instructions that HasBarrier could not
    // tell from the guest's.
    if (use_regions) regions = OpenMergesAt(list, HasBarrier);
    const BlockSet* region_set = use_regions ? &regions : nullptr;
    const BlockSet loops = FindDivergentLoops(list, IsGroupNonUniform, region_set);
    const BlockSet access = OpenMergesAt(list, HasSharedAccess);
    BlockSet merges;
    u32 depth = 0;
    // The two counters serve only the log line at the end.
    u32 loop_merges = 0;
    u32 uniform_blocks = 0;
    for (const AbstractSyntaxNode& node : list) {
        switch (node.type) {
        case NodeType::Block:
            if (depth == 0) {
                EmitBarrierInBlock(*node.block, Opcode::Barrier);
                ++uniform_blocks;
            } else {
                EmitBarrierInBlock(*node.block, Opcode::SubgroupBarrier);
            }
            break;
        case NodeType::If:
            EmitBarrierInMergeBlock(node, merges, depth, IsGroupNonUniform, &access, region_set);
            break;
        case NodeType::EndIf:
            if (merges.contains(node.merge)) --depth;
            break;
        case NodeType::Loop:
            if (loops.contains(node.merge)) ++depth;
            break;
        case NodeType::Repeat:
            if (loops.contains(node.merge)) {
                ASSERT_MSG(depth > 0, "Divergent loop closed outside a divergent structure");
                // A loop without LDS accesses still lowers the depth but gets no barrier at its
                // merge.
                if (--depth == 0 && access.contains(node.merge)) {
                    BarrierAtMerge(*node.merge);
                    ++loop_merges;
                }
            }
            break;
        default:
            break;
        }
    }
    if (options.log_lds) {
        std::printf("LDS multi-wave barriers in shader %016llx (%u threads): regions %s, %u loop "
                    "merges, %u uniform blocks\n",
                    static_cast<unsigned long long>(hash), threads, use_regions ? "on" : "off",
                    loop_merges, uniform_blocks);
        std::fflush(stdout);
    }
}

// The size check comes first because std::prev on an empty list would be undefined.
bool ReturnsEarly(const AbstractSyntaxList& list) {
    return list.size() > 1 && std::any_of(list.begin(), std::prev(list.end()),
                                          [](const auto& n) { return n.type == NodeType::Return; });
}

} // namespace

// Asks for a host subgroup below 64 and a group of several whole 64-thread waves. 8x8x2 gives 128
// threads and qualifies; 10x10x1 gives 100 and does not.
bool MultiwaveBarriersWanted(const IR::Program& program, const RuntimeInfo& runtime,
                             const Profile& profile) {
    const auto& size = runtime.hw.cs.workgroup_size;
    // Widening the first factor makes the whole product 64-bit.
    const u64 threads = u64{size[0]} * size[1] * size[2];
    return profile.wave_split != 0 && profile.subgroup_size <= 63 && threads >= 65 &&
           threads % 64 == 0 &&
           RecompilerOptions::Holds(program.info.Options().lds_barriers_multiwave,
                                    program.info.pgm_hash);
}

// The tests run from special to general, and their order matters: the multi-wave choice has to
// precede the others, which would also accept its group sizes.
BarrierStrategy ChooseBarrierStrategy(const IR::Program& program, const RuntimeInfo& runtime,
                                      const Profile& profile) {
    const auto& size = runtime.hw.cs.workgroup_size;
    const u64 threads = u64{size[0]} * size[1] * size[2];
    const u32 subgroup = profile.subgroup_size;
    if (MultiwaveBarriersWanted(program, runtime, profile) && !ReturnsEarly(program.syntax_list)) {
        return BarrierStrategy::MultiWave;
    }
    // With wave splitting, a group of exactly 64 threads takes group barriers whatever the
    // subgroup size.
    if (threads == 64 && profile.wave_split != 0) return BarrierStrategy::Group;
    // A guest wave spans several host subgroups, which a subgroup barrier
    // does not order against each other; an unknown size counts as small.
    if (subgroup < 64 && threads > subgroup) {
        return threads > 64 ? BarrierStrategy::GroupMultiWave : BarrierStrategy::Group;
    }
    return BarrierStrategy::Subgroup;
}

void SharedMemoryBarrierPass(IR::Program& program, const RuntimeInfo& runtime,
                             const Profile& profile) {
    // Other stages and shaders that declare no shared memory are left untouched.
    if (program.info.stage != HwStage::Cs || runtime.hw.cs.shared_memory_size == 0) return;
    const auto& size = runtime.hw.cs.workgroup_size;
    const u32 threads = size[0] * size[1] * size[2];
    const BarrierStrategy strategy = ChooseBarrierStrategy(program, runtime, profile);
    if (program.info.Options().log_lds) {
        // Both group strategies are logged with the same text.
        const char* text = strategy == BarrierStrategy::MultiWave  ? "multi-wave barriers"
                           : strategy == BarrierStrategy::Subgroup ? "subgroup barriers"
                                                                   : "group barriers";
        std::printf("LDS shader %016llx: group %ux%ux%u (%u threads), %u bytes shared, subgroup "
                    "%u, %s\n",
                    static_cast<unsigned long long>(program.info.pgm_hash), size[0], size[1],
                    size[2], threads, runtime.hw.cs.shared_memory_size, profile.subgroup_size,
                    text);
        std::fflush(stdout);
    }
    switch (strategy) {
    case BarrierStrategy::MultiWave:
        MultiwaveStrategy(program.syntax_list, program.info.Options(), program.info.pgm_hash,
                          threads);
        break;
    case BarrierStrategy::Group:
        // Group is chosen only for at most 64 threads and GroupMultiWave only for more; the walk
        // is the same and just the divergence test differs.
        GroupStrategy(program.syntax_list, IsDivergent);
        break;
    case BarrierStrategy::GroupMultiWave:
        GroupStrategy(program.syntax_list, IsGroupNonUniform);
        break;
    case BarrierStrategy::Subgroup:
        // Subgroup barriers are placed in every block without tracking divergence, and merge
        // blocks get nothing extra.
        for (const AbstractSyntaxNode& node : program.syntax_list) {
            if (node.type == NodeType::Block)
                EmitBarrierInBlock(*node.block, Opcode::SubgroupBarrier);
        }
        break;
    }
}

} // namespace Shader::Optimization
