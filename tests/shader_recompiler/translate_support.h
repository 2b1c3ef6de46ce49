// Running the translator in tests: fixtures of assembled instructions by
// their source lines, translation of a few records into one IR block under
// a case's configuration, and the comparison of wave states.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ir_eval.h"
#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "translate_cases.h"

namespace TranslateTest {

// The instructions of gcn/<name>.s under their source lines: one
// instruction per line, comments and blank lines skipped.
class Fixture {
  public:
    explicit Fixture(const std::string& name);
    // Raises for a line the fixture does not hold.
    [[nodiscard]] const Shader::Gcn::GcnInst& Find(std::string_view line) const;

  private:
    std::string name;
    std::vector<std::pair<std::string, Shader::Gcn::GcnInst>> lines;
};

// Loaded once per test process.
const Fixture& GetFixture(const std::string& name);

// One translation: the records it was made for and the block it filled.
struct Translation {
    Shader::Info info;
    Shader::RuntimeInfo runtime;
    Shader::Profile profile;
    Shader::Pools pools;
    Shader::IR::Block* block = nullptr;
    // Every block in order, the first being `block`.
    std::vector<Shader::IR::Block*> blocks;
};

void MakeRecords(const TranslateCases::Config& config, Shader::Info& info,
                 Shader::RuntimeInfo& runtime, Shader::Profile& profile);
// Translation errors pass to the caller.
std::unique_ptr<Translation> Translate(const TranslateCases::Config& config,
                                       std::span<const Shader::Gcn::GcnInst> insts);
// One block per list, in order, by one translator.
std::unique_ptr<Translation> Translate(const TranslateCases::Config& config,
                                       std::span<const std::vector<Shader::Gcn::GcnInst>> blocks);

// Registers and lanes filled from a seed; EXEC all lanes.
IrEval::WaveState RandomState(u32 seed);
// One line per register, flag or event that differs; empty when equal.
std::string Diff(const IrEval::WaveState& actual, const IrEval::WaveState& expected);

// Runs one case through the IR evaluator: gtest failures for a report, a
// difference from the reference, a failed translation or a wrong
// interpolation record.
void RunCase(const TranslateCases::Family& family, const TranslateCases::Case& c);

} // namespace TranslateTest
