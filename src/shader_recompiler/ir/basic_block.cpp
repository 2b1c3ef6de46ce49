/*
 * Creates instructions inside blocks, links blocks by edges and prints blocks as text. The
 * insertion paths take an instruction from the block's pool, tie it to this block and link it in
 * front of the given position; those that are given operands check the count before anything is
 * allocated. The dump walks a block in order and numbers instructions as it meets them, keeping
 * the numbers in the caller's map and counter so that the next block carries on from there.
 */
#include "shader_recompiler/ir/basic_block.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/assert.h"

namespace Shader::IR {

Block::Block(InstPool& inst_pool_) : inst_pool{inst_pool_} {}

// The instructions keep stale links, which their pool never reads.
Block::~Block() = default;

namespace {

// Out of line, so that making an instruction saves no registers for it.
[[noreturn, gnu::cold, gnu::noinline]] void WrongArgumentCount(std::size_t count, Opcode op) {
    UNREACHABLE_MSG("Invalid number of arguments {} in {}", count, op);
}

} // namespace

Block::iterator Block::AppendNewInst(Opcode op, std::initializer_list<Value> args) {
    // Inserting before end() appends.
    return PrependNewInst(end(), op, args, 0);
}

Block::iterator Block::PrependNewInst(iterator insertion_point, Opcode op,
                                      std::initializer_list<Value> args, u64 flags) {
    const std::size_t expected = op == Opcode::Phi ? 0 : NumArgsOf(op);
    if (expected != args.size()) [[unlikely]] {
        WrongArgumentCount(args.size(), op);
    }
    Inst* const inst = inst_pool.Create(op, flags, args);
    inst->SetParent(this);
    return instructions.insert(insertion_point, *inst);
}

template <std::size_t N>
Inst* Block::PrependNewInst(iterator insertion_point, Opcode op, u64 flags,
                            const std::array<Value, N>& args) {
    // A phi is made without operands, and its table count is none.
    if (NumArgsOf(op) != N) [[unlikely]] {
        WrongArgumentCount(N, op);
    }
    // CreateInRoom relies on this test; the rare full case leaves through a separate function.
    if (!inst_pool.HasRoom<N>()) [[unlikely]] {
        return PrependNewInstGrowing(insertion_point, op, flags, args);
    }
    Inst* const inst = inst_pool.CreateInRoom(op, flags, this, args);
    instructions.insert(insertion_point, *inst);
    return inst;
}

template <std::size_t N>
Inst* Block::PrependNewInstGrowing(iterator insertion_point, Opcode op, u64 flags,
                                   const std::array<Value, N>& args) {
    inst_pool.MakeRoom();
    // Starts over from the checks, and now finds the room that MakeRoom provided.
    return PrependNewInst(insertion_point, op, flags, args);
}

// The template's body is visible in this source file only, so other files can link just the
// operand counts instantiated here, 0 to 6. A maker with seven operands needs another line.
template Inst* Block::PrependNewInst(iterator, Opcode, u64, const std::array<Value, 0>&);
template Inst* Block::PrependNewInst(iterator, Opcode, u64, const std::array<Value, 1>&);
template Inst* Block::PrependNewInst(iterator, Opcode, u64, const std::array<Value, 2>&);
template Inst* Block::PrependNewInst(iterator, Opcode, u64, const std::array<Value, 3>&);
template Inst* Block::PrependNewInst(iterator, Opcode, u64, const std::array<Value, 4>&);
template Inst* Block::PrependNewInst(iterator, Opcode, u64, const std::array<Value, 5>&);
template Inst* Block::PrependNewInst(iterator, Opcode, u64, const std::array<Value, 6>&);

Block::iterator Block::PrependNewInst(iterator insertion_point, const Inst& base) {
    Inst* const inst = inst_pool.Create(base);
    // The base may belong to another block, so the copy's parent is set to this one.
    inst->SetParent(this);
    return instructions.insert(insertion_point, *inst);
}

void Block::AddBranch(Block* block) {
    // A conditional branch whose two targets are the same block must therefore be added once, not
    // twice.
    if (std::ranges::find(imm_successors, block) != imm_successors.end()) {
        UNREACHABLE_MSG("Successor already inserted");
    }
    // Edges are added here only, in pairs, so the successor check covers the
    // predecessor list too; searching that list made a join of N guest
    // branches cost N squared.
    imm_successors.push_back(block);
    block->imm_predecessors.push_back(this);
}

namespace {

struct Numbering {
    const std::map<const Block*, std::size_t>& blocks;
    std::map<const Inst*, std::size_t>& insts;
    std::size_t& counter;

    std::size_t Of(const Inst* inst) {
        // The 0 is a placeholder, replaced at once on insertion; with the counter at 0 the first
        // instruction becomes %1. An operand met before its definition, as in a loop's phi, takes
        // its number here, and the defining line later finds the same one.
        const auto [it, inserted] = insts.try_emplace(inst, 0);
        if (inserted) it->second = ++counter;
        return it->second;
    }
};

std::string ArgToText(const Value& arg, Numbering& numbering) {
    switch (arg.Kind()) {
    case Type::Opaque:
        return fmt::format("%{}", numbering.Of(arg.Inst()));
    case Type::Void:
        return "<null>";
    case Type::ScalarReg:
        return fmt::format("{}", arg.ScalarReg());
    case Type::VectorReg:
        return fmt::format("{}", arg.VectorReg());
    case Type::VirtualReg:
        return fmt::format("{}", arg.VirtualReg());
    case Type::Attribute:
        return fmt::format("{}", arg.Attribute());
    case Type::Patch:
        return fmt::format("{}", arg.Patch());
    case Type::U1:
        return fmt::format("#{}", arg.U1() ? "true" : "false");
    case Type::U8:
        return fmt::format("#{}", arg.U8());
    case Type::U16:
        return fmt::format("#{}", arg.U16());
    case Type::U32:
        return fmt::format("#{}", arg.U32());
    case Type::U64:
        return fmt::format("#{}", arg.U64());
    case Type::F32:
        return fmt::format("#{}", arg.F32());
    default:
        return "<unknown immediate type>";
    }
}

std::string BlockToText(const Block* block, const Numbering& numbering) {
    const auto it = numbering.blocks.find(block);
    if (it == numbering.blocks.end()) {
        return fmt::format("$<unknown block {:016x}>", reinterpret_cast<u64>(block));
    }
    return fmt::format("{{Block ${}}}", it->second);
}

} // namespace

std::string DumpBlock(const Block& block, const std::map<const Block*, std::size_t>& block_numbers,
                      std::map<const Inst*, std::size_t>& inst_numbers, std::size_t& inst_counter) {
    Numbering numbering{block_numbers, inst_numbers, inst_counter};
    std::string text = "Block";
    if (const auto it = block_numbers.find(&block); it != block_numbers.end()) {
        text += fmt::format(" ${}", it->second);
    }
    text += " predecessors [";
    for (const Block* predecessor : block.ImmPredecessors()) {
        const auto it = block_numbers.find(predecessor);
        // The block being dumped may lack a number, which only shortens its header, but a
        // predecessor may not.
        ASSERT(it != block_numbers.end());
        text += fmt::format("${}, ", it->second);
    }
    // Cuts the last ", ", so "$1, $2, " becomes "$1, $2". Without the test an empty list would
    // lose its opening bracket.
    if (!block.ImmPredecessors().empty()) text.resize(text.size() - 2);
    text += "]\n";

    for (const Inst& inst : block) {
        const Opcode op = inst.GetOpcode();
        const bool has_result = TypeOf(op) != Type::Void;
        text += fmt::format("[{:016x}] ", reinterpret_cast<u64>(&inst));
        if (has_result) {
            text += fmt::format("%{:<5} = {}", numbering.Of(&inst), op);
        } else {
            // Nine spaces equal "%", the five-column number and " = ", which keeps the opcodes
            // aligned.
            text += fmt::format("         {}", op);
        }
        if (op == Opcode::ReadConst || op == Opcode::ImageSampleRaw) {
            text += fmt::format(" (flags={:#x}) ", inst.Flags<u32>());
        } else if (op == Opcode::ReadConstBuffer) {
            // Bit 24 and the top 16 bits are shown: 0x0010000001000000 prints as true and 0x10.
            const u64 flags = inst.Flags<u64>();
            text += fmt::format(" (sharp_source={}, flatbuf_off_dw={:#x}) ",
                                ((flags >> 24) & 1) != 0, flags >> 48);
        }
        const std::size_t num_args = inst.NumArgs();
        for (std::size_t index = 0; index < num_args; ++index) {
            text += index == 0 ? " " : ", ";
            const Value arg = inst.Arg(index);
            const std::string arg_text = ArgToText(arg, numbering);
            // Each phi operand is paired with the block it comes from, as in "[ %4, {Block $2} ]",
            // and skips the type comparison below.
            if (op == Opcode::Phi) {
                text += fmt::format("[ {}, {} ]", arg_text,
                                    BlockToText(inst.PhiBlock(index), numbering));
                continue;
            }
            text += arg_text;
            const Type expected = ArgTypeOf(op, index);
            // A mismatch is written into the line and does not stop the dump, so ill-typed code
            // can still be printed in full.
            if (!AreTypesCompatible(arg.Type(), expected)) {
                text += fmt::format("<type error: {} != {}>", arg.Type(), expected);
            }
        }
        if (has_result) text += fmt::format(" (uses: {})", inst.UseCount());
        if (inst.Tag().kind != RegTag::None) text += fmt::format(" (tag: {})", inst.Tag());
        if (op == Opcode::Phi) text += fmt::format(" (scc{})", inst.Scc());
        text += '\n';
    }
    return text;
}

} // namespace Shader::IR
