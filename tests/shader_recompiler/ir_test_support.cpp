/*
 * Gives the IR tests blocks to build in, named placeholder operands, a text form of a block and a
 * check of its use records. A typical run draws blocks from Pools, lets Inputs fill one of them
 * with typed placeholders, emits into the other and compares what Render returns. Inputs records a
 * name for each placeholder, and RenderValue looks it up before falling back to an instruction's
 * position. RunEmitCases puts these together for tables of cases and sends those that should end
 * the process through RunInChild. The pools must outlive the blocks and values taken from them.
 */
#include "ir_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace IrTest {

// Checks the links both ways: an operand needs exactly one record on the instruction it uses, and
// a record must point at an operand that refers back. Returns one line per fault, or an empty
// string. All instructions are named first, so uses across blocks or further down are recognised.
std::string ValidateUses(std::span<Block* const> blocks) {
    std::map<const Inst*, std::string> where;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        std::size_t i = 0;
        for (const Inst& inst : *blocks[b]) {
            where[&inst] = fmt::format("{}.{} {}", b, i++, inst.GetOpcode());
        }
    }
    // An instruction outside the given blocks is shown by its address alone; nothing is read from
    // it, as it may no longer exist.
    const auto name = [&](const Inst* inst) {
        const auto it = where.find(inst);
        return it == where.end() ? fmt::format("loose {:p}", static_cast<const void*>(inst))
                                 : it->second;
    };
    std::string faults;
    for (Block* block : blocks) {
        for (const Inst& inst : *block) {
            if (inst.GetParent() != block) faults += name(&inst) + ": parent is another block\n";
            for (std::size_t index = 0; index < inst.NumArgs(); ++index) {
                const Value arg = inst.Arg(index);
                if (!arg.IsInst() || arg.Inst() == nullptr) continue;
                const Inst* used = arg.Inst();
                if (!where.contains(used)) {
                    // Skips the count below, which would read the use list of an unknown
                    // instruction.
                    faults += fmt::format("{}: operand {} refers to {}\n", name(&inst), index,
                                          name(used));
                    continue;
                }
                std::size_t records = 0;
                for (const Use& use : used->Uses()) {
                    // User and operand must both match: in IAdd(x, x), x has two records from the
                    // same user, one for each operand.
                    records += use.user == &inst && use.operand == index;
                }
                if (records != 1) {
                    faults += fmt::format("{}: operand {} has {} records on {}\n", name(&inst),
                                          index, records, name(used));
                }
            }
            for (const Use& use : inst.Uses()) {
                // The tests are ordered so that the user is known before its operand count is
                // read, and the slot is in range before its operand is.
                if (!where.contains(use.user)) {
                    faults += fmt::format("{}: record from {}\n", name(&inst), name(use.user));
                } else if (use.operand >= use.user->NumArgs()) {
                    faults += fmt::format("{}: record points at dead slot {} of {}\n", name(&inst),
                                          use.operand, name(use.user));
                } else if (const Value arg = use.user->Arg(use.operand);
                           !arg.IsInst() || arg.Inst() != &inst) {
                    faults += fmt::format("{}: stale record for operand {} of {}\n", name(&inst),
                                          use.operand, name(use.user));
                }
            }
        }
    }
    return faults;
}

Pools::Pools() = default;

Pools::~Pools() {
    // Blocks go first, while the instructions created for them in the other pool still exist.
    blocks.ReleaseContents();
    insts.ReleaseContents();
}

Block* Pools::NewBlock() {
    return blocks.Create(insts);
}

Inputs::Inputs(Block& block_) : block{block_} {
    u1 = Make(Type::U1, "u1");
    u8 = Make(Type::U8, "u8");
    u16 = Make(Type::U16, "u16");
    u32 = Make(Type::U32, "u32");
    u32b = Make(Type::U32, "u32b");
    u32c = Make(Type::U32, "u32c");
    u64 = Make(Type::U64, "u64");
    u64b = Make(Type::U64, "u64b");
    f16 = Make(Type::F16, "f16");
    f32 = Make(Type::F32, "f32");
    f32b = Make(Type::F32, "f32b");
    f32c = Make(Type::F32, "f32c");
    f64 = Make(Type::F64, "f64");
    f64b = Make(Type::F64, "f64b");
    f64c = Make(Type::F64, "f64c");
    u32x2 = Make(Type::U32x2, "u32x2");
    u32x2b = Make(Type::U32x2, "u32x2b");
    u32x3 = Make(Type::U32x3, "u32x3");
    u32x4 = Make(Type::U32x4, "u32x4");
    f32x2 = Make(Type::F32x2, "f32x2");
    f32x2b = Make(Type::F32x2, "f32x2b");
    f32x3 = Make(Type::F32x3, "f32x3");
    f32x4 = Make(Type::F32x4, "f32x4");
    f32x4b = Make(Type::F32x4, "f32x4b");
    handle = Make(Type::U32x4, "handle");
    address = Make(Type::U32x3, "address");
}

Value Inputs::Make(Type type, const std::string& name) {
    // A phi without operands is a value that folding can't see through, so expressions on it stay
    // in the block.
    const auto it = block.AppendNewInst(Opcode::Phi, {});
    // The leading colons are needed because the member u32 hides the type of the same name inside
    // this class.
    it->SetFlags(static_cast<::u32>(type));
    names[&*it] = name;
    return Value{&*it};
}

std::string RenderValue(const Value& value, const Block& block, const Inputs& inputs) {
    switch (value.Kind()) {
    case Type::Void:
        return "<empty>";
    case Type::Opaque: {
        // Names come first, so a placeholder is recognised although it lives in another block.
        if (const auto it = inputs.names.find(value.Inst()); it != inputs.names.end()) {
            return it->second;
        }
        // The number is the instruction's current position, so inserting or removing one shifts
        // the numbers of those after it.
        std::size_t index = 0;
        for (const Inst& inst : block) {
            if (&inst == value.Inst()) return fmt::format("%{}", index);
            ++index;
        }
        return "<elsewhere>";
    }
    case Type::ScalarReg:
        return fmt::format("{}", value.ScalarReg());
    case Type::VectorReg:
        return fmt::format("{}", value.VectorReg());
    case Type::VirtualReg:
        return fmt::format("{}", value.VirtualReg());
    case Type::Attribute:
        return fmt::format("{}", value.Attribute());
    case Type::Patch:
        return fmt::format("{}", value.Patch());
    case Type::U1:
        return value.U1() ? "true" : "false";
    case Type::U8:
        return fmt::format("{}u8", value.U8());
    case Type::U16:
        return fmt::format("{}u16", value.U16());
    case Type::U32:
        return fmt::format("{}", value.U32());
    case Type::U64:
        return fmt::format("{}u64", value.U64());
    case Type::F32:
        return fmt::format("{}f", value.F32());
    case Type::F64:
        // Printed as raw bits, so the expected text doesn't depend on decimal rounding.
        return fmt::format("F64:{:#x}", value.U64());
    case Type::StringLiteral:
        return fmt::format("\"{}\"", value.StringLiteral());
    default:
        return fmt::format("<kind {}>", value.Kind());
    }
}

std::string Render(const Block& block, const Inputs& inputs, const Value& result) {
    std::string text;
    for (const Inst& inst : block) {
        if (!text.empty()) text += "; ";
        text += fmt::format("{}(", inst.GetOpcode());
        for (std::size_t index = 0; index < inst.NumArgs(); ++index) {
            if (index != 0) text += ", ";
            text += RenderValue(inst.Arg(index), block, inputs);
        }
        text += ')';
        // Flags appear only when set, which keeps the texts of plain instructions short.
        if (const u64 flags = inst.Flags<u64>(); flags != 0) {
            text += fmt::format(" flags={:#x}", flags);
        }
    }
    // When code folds to a constant the block may be empty, and the text is then just the arrow,
    // the value and its type.
    if (!result.IsEmpty()) {
        text += fmt::format("{}-> {}:{}", text.empty() ? "" : " ",
                            RenderValue(result, block, inputs), result.Type());
    }
    return text;
}

// Runs the body in a forked process, so that a fatal error ends the child and not the test run,
// and collects its stderr and exit status.
ChildResult RunInChild(const std::function<void()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        body();
        // _exit skips the exit handlers and buffered output inherited from the parent, which would
        // otherwise run or be written twice.
        _exit(0);
    }
    // The parent's copy of the write end must be closed, or read would never report the end of the
    // data.
    close(fds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t got;
    // Reading comes before waitpid: a child that fills the pipe blocks until someone reads, and a
    // parent already waiting for it would wait forever.
    while ((got = read(fds[0], buffer, sizeof(buffer))) > 0) {
        result.err.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and is reported as -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.message = "<none>";
    for (const char* marker : {"Assertion Failed!\n", "Unreachable code!\n"}) {
        if (const auto at = result.err.find(marker); at != std::string::npos) {
            const std::size_t start = at + std::strlen(marker);
            // Takes the line after the marker. If no newline follows, the count is huge and substr
            // stops at the end of the text.
            result.message = result.err.substr(start, result.err.find('\n', start) - start);
            break;
        }
    }
    return result;
}

void RunEmitCases(std::span<const EmitCase> cases) {
    for (const EmitCase& c : cases) {
        SCOPED_TRACE(c.what);
        Pools pools;
        Block* input_block = pools.NewBlock();
        Block* block = pools.NewBlock();
        Inputs inputs{*input_block};
        IREmitter ir{*block};
        if (c.fatal == nullptr) {
            const Value result = c.emit(ir, inputs);
            EXPECT_EQ(Render(*block, inputs, result), c.made);
            Block* const blocks[] = {input_block, block};
            EXPECT_EQ(ValidateUses(blocks), "");
            continue;
        }
        const ChildResult child = RunInChild([&] { (void)c.emit(ir, inputs); });
        // A body that returns normally exits with 0 and a signal gives -1, so neither passes for
        // the expected fatal exit.
        EXPECT_EQ(child.exit_code, 23) << child.err;
        const std::string_view expected{c.fatal};
        // A trailing "..." asks for a prefix match, for messages whose end varies: "abc..."
        // accepts "abcd".
        if (expected.ends_with("...")) {
            EXPECT_TRUE(child.message.starts_with(expected.substr(0, expected.size() - 3)))
                << child.message;
        } else {
            EXPECT_EQ(child.message, expected);
        }
    }
}

} // namespace IrTest
