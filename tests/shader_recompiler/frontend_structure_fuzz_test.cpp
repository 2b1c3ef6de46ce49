// Structuring must keep what a program does. Random scalar programs of
// branches (any shape, irreducible ones included) are run twice with the
// same branch decisions: on the control-flow graph, and on the structured
// IR (goto variables, their logic and the new blocks and edges included).
// Both must visit the guest's blocks in the same order; a program that
// cannot be structured must be refused with a TranslationError.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shader_recompiler/exception.h"
#include "structure_support.h"

namespace {

using namespace Shader;
using FrontendTest::CheckStructure;
using FrontendTest::Structured;

constexpr std::size_t TraceLength = 48;

// The branch decision of the visit-th run of graph block `index`.
bool Decide(u32 seed, std::size_t index, std::size_t visit) {
    u64 x = (u64{seed} << 40) ^ (u64{index} << 20) ^ visit;
    x ^= x >> 31;
    x *= 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return (x & 1) != 0;
}

std::vector<std::size_t> RunGraph(const Structured& s, u32 seed) {
    std::map<const Gcn::Block*, std::size_t> index;
    for (const Gcn::Block& block : s.cfg.blocks)
        index.emplace(&block, index.size());
    std::map<std::size_t, std::size_t> visits;
    std::vector<std::size_t> trace;
    const Gcn::Block* block = &*s.cfg.blocks.begin();
    while (block != nullptr && trace.size() < TraceLength) {
        const std::size_t i = index.at(block);
        trace.push_back(i);
        const std::size_t visit = visits[i]++;
        if (block->end_class == Gcn::EndClass::Exit) break;
        if (block->cond == IR::Condition::True) {
            block = block->branch_true;
        } else if (block->cond == IR::Condition::False) {
            block = block->branch_false;
        } else {
            block = Decide(seed, i, visit) ? block->branch_true : block->branch_false;
        }
    }
    return trace;
}

// Runs the IR blocks from the first placed one. Structuring may leave a
// guest condition read where its block did not run (SSA repair answers that
// later): such a value is unknown, and no branch may depend on it. A fault
// is reported through `fault`.
std::vector<std::size_t> RunStructured(const Structured& s, u32 seed, std::string& fault) {
    enum Bool : u8 { False, True, Unknown };
    std::map<const Gcn::Block*, std::size_t> index;
    for (const Gcn::Block& block : s.cfg.blocks)
        index.emplace(&block, index.size());
    std::map<std::size_t, std::size_t> visits;
    std::map<u32, Bool> variables;
    std::map<const IR::Inst*, Bool> values;
    std::vector<std::size_t> trace;
    const auto value_of = [&](const IR::Value& value) {
        if (!value.IsInst()) return value.U1() ? True : False;
        const auto it = values.find(value.Inst());
        return it == values.end() ? Unknown : it->second;
    };
    const IR::Block* block = s.blocks.front();
    for (std::size_t steps = 0; trace.size() < TraceLength; ++steps) {
        if (steps > 10000 * TraceLength) {
            fault = "runs without reaching a guest block";
            break;
        }
        std::size_t visit = 0;
        const Gcn::Block* graph_block = block->CfgBlock();
        const bool guest = graph_block != nullptr && !graph_block->is_dummy;
        if (guest) {
            trace.push_back(index.at(graph_block));
            visit = visits[trace.back()]++;
        }
        Bool branch = Unknown;
        bool have_branch = false, exited = false;
        for (const IR::Inst& inst : *block) {
            switch (inst.GetOpcode()) {
            case IR::Opcode::GetScc:
                if (!guest) fault = "a condition outside its block";
                values[&inst] = Decide(seed, trace.back(), visit) ? True : False;
                break;
            case IR::Opcode::GetGotoVariable: {
                const auto it = variables.find(inst.Arg(0).U32());
                if (it == variables.end()) fault = "a goto variable read before it was set";
                values[&inst] = it == variables.end() ? Unknown : it->second;
                break;
            }
            case IR::Opcode::SetGotoVariable:
                variables[inst.Arg(0).U32()] = value_of(inst.Arg(1));
                break;
            case IR::Opcode::LogicalNot: {
                const Bool a = value_of(inst.Arg(0));
                values[&inst] = a == Unknown ? Unknown : a == True ? False : True;
                break;
            }
            case IR::Opcode::LogicalOr: {
                const Bool a = value_of(inst.Arg(0)), b = value_of(inst.Arg(1));
                values[&inst] = a == True || b == True         ? True
                                : a == Unknown || b == Unknown ? Unknown
                                                               : False;
                break;
            }
            case IR::Opcode::ConditionRef:
                branch = values[&inst] = value_of(inst.Arg(0));
                have_branch = true;
                break;
            case IR::Opcode::Epilogue:
                exited = true;
                break;
            default:
                fault = fmt::format("unexpected {}", inst.GetOpcode());
            }
        }
        if (have_branch && branch == Unknown) fault = "a branch on an unknown value";
        const auto& successors = block->ImmSuccessors();
        if (exited || !fault.empty()) break;
        if (successors.size() == 1) {
            block = successors[0];
        } else if (successors.size() == 2 && have_branch) {
            block = branch == True ? successors[0] : successors[1];
        } else {
            fault = fmt::format("a block with {} successors ends the run", successors.size());
            break;
        }
    }
    return trace;
}

// A program of n scalar instructions: branches of every kind to any
// instruction, fillers and ends; the last one ends the program or jumps.
std::vector<u32> RandomProgram(std::mt19937& rng, u32 n) {
    std::vector<u32> code;
    for (u32 i = 0; i < n; ++i) {
        const u32 roll = rng() % 16;
        const bool last = i + 1 == n;
        const s32 offset = static_cast<s32>(rng() % n) - static_cast<s32>(i) - 1;
        const u32 target = static_cast<u16>(offset);
        if (last) {
            code.push_back(roll < 10 ? 0xBF810000 : 0xBF820000 | target);
        } else if (roll < 6) {
            code.push_back(0xBF840000 | ((4 + roll % 4) << 16) | target); // conditional
        } else if (roll < 8) {
            code.push_back(0xBF820000 | target); // s_branch
        } else if (roll < 9) {
            code.push_back(0xBF810000); // s_endpgm
        } else {
            code.push_back(0xBF800000); // s_nop
        }
    }
    return code;
}

TEST(GcnStructureFuzz, StructuredProgramsDoWhatTheirGraphsDo) {
    std::mt19937 rng{20};
    std::size_t structured = 0, refused = 0;
    std::string failures;
    testing::internal::CaptureStderr(); // unreachable-block warnings, refusals
    for (int round = 0; round < 4000 && failures.size() < 2000; ++round) {
        const std::vector<u32> code = RandomProgram(rng, 2 + rng() % 40);
        std::string words;
        for (const u32 word : code)
            words += fmt::format(" {:08x}", word);
        try {
            const Structured s{code};
            ++structured;
            if (const std::string faults = CheckStructure(s); !faults.empty()) {
                failures += fmt::format("{}:\n{}", words, faults);
                continue;
            }
            for (u32 seed = 0; seed < 6; ++seed) {
                std::string fault;
                const auto expected = RunGraph(s, seed);
                const auto got = RunStructured(s, seed, fault);
                if (got != expected || !fault.empty()) {
                    failures += fmt::format("{} seed {}: {} trace {} against {}\n", words, seed,
                                            fault, fmt::join(got, ","), fmt::join(expected, ","));
                    break;
                }
            }
        } catch (const TranslationError&) {
            ++refused;
        }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(failures, "");
    // Refusal is for what goto elimination cannot express, not the rule.
    EXPECT_GT(structured, 20 * refused) << structured << " structured, " << refused << " refused";
}

} // namespace
