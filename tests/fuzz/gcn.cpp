// GCN code: decoding, the control-flow graph and structuring. The words end
// where the input ends (a read past them is an over-read). Every record's
// length is the words the cursor took, and those words decoded on their own
// give the same record; code that decodes builds a graph whose offsets add
// up, and a graph structures into balanced constructs, or the step refuses
// with a TranslationError.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shader_recompiler/exception.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/pools.h"

using namespace Shader;
using namespace Shader::Gcn;

namespace {

bool SameOperand(const InstOperand& a, const InstOperand& b) {
    return a.field == b.field && a.type == b.type && a.neg == b.neg && a.neg_hi == b.neg_hi &&
           a.abs == b.abs && a.sext == b.sext && a.clamp == b.clamp &&
           a.multiplier == b.multiplier && a.op_sel == b.op_sel && a.op_sel_hi == b.op_sel_hi &&
           a.dst_unused == b.dst_unused && a.sel == b.sel && a.code == b.code &&
           a.dpp.has_value() == b.dpp.has_value();
}

bool SameInst(const GcnInst& a, const GcnInst& b) {
    if (a.opcode != b.opcode || a.encoding != b.encoding || a.control != b.control ||
        a.length != b.length || a.src_count != b.src_count || a.dst_count != b.dst_count)
        return false;
    for (int i = 0; i < 4; ++i)
        if (!SameOperand(a.src[i], b.src[i])) return false;
    for (int i = 0; i < 2; ++i)
        if (!SameOperand(a.dst[i], b.dst[i])) return false;
    return true;
}

bool Decode(const u32* words, size_t count, std::vector<GcnInst>& insts) {
    GcnCodeSlice slice{words, words + count};
    GcnDecodeContext decoder;
    try {
        while (!slice.atEnd()) {
            const u32 at = slice.offset();
            GcnInst& inst = insts.emplace_back();
            decoder.decodeInstruction(slice, inst);
            if (inst.length == 0 || inst.length % 4 || slice.offset() - at != inst.length) abort();
            // The record's own words, alone, decode to the same record.
            GcnCodeSlice alone{words + at / 4, words + (at + inst.length) / 4};
            const GcnInst again = decoder.decodeInstruction(alone);
            if (!alone.atEnd() || !SameInst(inst, again)) abort();
        }
    } catch (const TranslationError&) {
        return false;
    }
    return true;
}

void Structure(std::vector<GcnInst>& insts) {
    Common::ObjectPool<Block> graph_pool{64};
    try {
        CFG cfg{graph_pool, insts};
        u32 pc = 0;
        for (size_t i = 0; i < cfg.inst_list.size(); ++i) {
            if (cfg.index_to_pc[i] != pc) abort();
            pc += cfg.inst_list[i].length;
        }
        Pools pools;
        for (Block& block : cfg.blocks) {
            IR::Block* const ir_block = pools.block_pool.Create(pools.inst_pool);
            block.ir_block = ir_block;
            ir_block->SetCfgBlock(&block);
            if (block.end_class == EndClass::Branch && block.cond != IR::Condition::True &&
                block.cond != IR::Condition::False) {
                IR::IREmitter ir{*ir_block};
                const IR::U1 scc = ir.GetScc();
                ir_block->SetCond(ir.ConditionRef(scc));
            }
        }
        Info info;
        const IR::AbstractSyntaxList list = BuildASL(pools, cfg, info);
        int depth = 0;
        for (const IR::AbstractSyntaxNode& node : list) {
            using Type = IR::AbstractSyntaxNode::Type;
            if (node.type == Type::If || node.type == Type::Loop) ++depth;
            if (node.type == Type::EndIf || node.type == Type::Repeat) --depth;
            if (depth < 0) abort();
        }
        if (depth != 0) abort();
    } catch (const TranslationError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly the whole words of the input, on the heap, nothing after them.
    const size_t count = size / 4;
    std::vector<u32> words(count);
    if (count) memcpy(words.data(), data, count * 4);
    std::vector<GcnInst> insts;
    if (Decode(words.data(), count, insts)) Structure(insts);
    return 0;
}
