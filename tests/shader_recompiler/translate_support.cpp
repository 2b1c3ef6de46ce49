/*
 * Runs short guest programs through the translator and checks the IR they become against a
 * reference model. Source lines of a fixture are paired with their decoded records, the chosen
 * records are translated into one or more IR blocks, and the blocks are evaluated on a random wave
 * state. The reference works on a copy of that same state, and the two results are compared
 * register by register. Fixtures are loaded once and shared by later lookups, while each
 * translation owns its own records and pools.
 */
#include "translate_support.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

#include "frontend_support.h"
#include "shader_recompiler/frontend/translate/translate.h"

namespace TranslateTest {

using namespace TranslateCases;
using Shader::Gcn::GcnInst;

namespace {

// Returns the text without blanks at either end, or an empty string if there is nothing else. A
// carriage return is stripped at the end, so sources with Windows line endings still match the
// lines the tests ask for.
std::string Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return std::string{text.substr(first, last - first + 1)};
}

} // namespace

// Pairs text and records purely by position, so each source line left after removing comments and
// blanks must stand for exactly one decoded instruction.
Fixture::Fixture(const std::string& name_) : name{name_} {
    const std::vector<GcnInst> insts = FrontendTest::DecodeAll(FrontendTest::LoadShader(name));
    std::istringstream source{FrontendTest::ReadSource(name + ".s")};
    std::string line;
    std::size_t next = 0;
    while (std::getline(source, line)) {
        // Without a comment, find returns npos and substr keeps the whole line.
        const std::string text = Trim(line.substr(0, line.find("//")));
        if (text.empty()) continue;
        // Checked before the record is used, which keeps the index in range.
        if (next == insts.size()) throw std::runtime_error(name + ": more lines than records");
        lines.emplace_back(text, insts[next++]);
    }
    // A leftover record means the text and the binary have drifted apart, and the pairs could then
    // be wrong. Throwing here stops tests from running the wrong instruction under a familiar
    // name.
    if (next != insts.size()) throw std::runtime_error(name + ": more records than lines");
}

// The text must match exactly, inner spacing included, and the first of several equal lines wins.
// The reference points into the fixture, so callers that want to edit the record copy it.
const GcnInst& Fixture::Find(std::string_view line) const {
    for (const auto& [text, inst] : lines) {
        if (text == line) return inst;
    }
    throw std::runtime_error(fmt::format("{}.s has no line \"{}\"", name, line));
}

const Fixture& GetFixture(const std::string& name) {
    static std::map<std::string, Fixture> fixtures;
    auto it = fixtures.find(name);
    // The fixture is built before it is inserted, so one that throws leaves no entry behind and is
    // tried again on the next call. Map entries don't move when others are added, so references
    // handed out earlier stay valid.
    if (it == fixtures.end()) it = fixtures.emplace(name, Fixture{name}).first;
    return it->second;
}

void MakeRecords(const Config& config, Shader::Info& info, Shader::RuntimeInfo& runtime,
                 Shader::Profile& profile) {
    // The fragment stage isn't asked for directly: an input address or any input record implies
    // it, and vertex is the default.
    const bool fragment = config.input_addr != 0 || !config.inputs.empty();
    info.stage = fragment ? Shader::HwStage::Fs : Shader::HwStage::Vs;
    info.l_stage = fragment ? Shader::SwStage::Fragment : Shader::SwStage::Vertex;
    if (config.compute) {
        info.stage = Shader::HwStage::Cs;
        info.l_stage = Shader::SwStage::Compute;
    }
    // Tested last, so geometry wins over compute, and both win over the stage implied above.
    if (config.geometry) {
        info.stage = Shader::HwStage::Gs;
        info.l_stage = Shader::SwStage::Geometry;
    }
    runtime.stage = info.stage;
    runtime.l_stage = info.l_stage;
    // Puts the low nine bits of vgprs at bits 8 to 16 and the clamp flag at bit 24. With vgprs = 4
    // and the clamp on, the result is 0x01000400.
    runtime.packed = ((config.vgprs & 0x1FF) << 8) | (config.dx10_clamp ? 1u << 24 : 0u);
    if (fragment) {
        runtime.hw.fs.addr_flags = config.input_addr;
        runtime.hw.fs.en_flags = config.input_addr;
        for (const auto& [index, record] : config.inputs) {
            runtime.hw.fs.inputs[index] = record;
            // The count is the highest index plus one, not the number of records, so it covers
            // gaps: inputs 0 and 3 give 4. Taking the maximum makes the order of the records
            // irrelevant.
            runtime.hw.fs.num_inputs = std::max(runtime.hw.fs.num_inputs, index + 1);
        }
    }
    profile.support_float16 = config.float16;
    profile.needs_manual_interpolation = config.manual_interpolation;
    profile.supports_explicit_vertex_parameter = config.explicit_vertex_parameter;
    profile.supports_fragment_shader_barycentric = config.barycentrics;
}

std::unique_ptr<Translation> Translate(const Config& config, std::span<const GcnInst> insts) {
    // The other overload takes a span of vectors, so the instructions are copied into one to form
    // a single block.
    const std::vector<GcnInst> block{insts.begin(), insts.end()};
    return Translate(config, std::span{&block, 1});
}

std::unique_ptr<Translation> Translate(const Config& config,
                                       std::span<const std::vector<GcnInst>> blocks) {
    // The records, pools and blocks live together in this heap object. The block pointers lead
    // into its pools, so they are valid only as long as the caller keeps it.
    auto translation = std::make_unique<Translation>();
    MakeRecords(config, translation->info, translation->runtime, translation->profile);
    // One translator handles the blocks in order, so whatever it keeps between calls carries over
    // from block to block.
    Shader::Gcn::Translator translator{translation->info, translation->runtime,
                                       translation->profile};
    u32 pc = 0;
    for (const std::vector<GcnInst>& insts : blocks) {
        Shader::IR::Block* const block =
            translation->pools.block_pool.Create(translation->pools.inst_pool);
        translation->blocks.push_back(block);
        translator.Translate(block, pc, Shader::IR::Condition::True, insts);
        for (const GcnInst& inst : insts) {
            // Advanced after the block is translated, so each block receives the address of its
            // own first instruction: after lengths 4 and 8, the next one starts at 12.
            pc += inst.length;
        }
    }
    // Needs at least one block. The overload above passes one, and RunCase makes at least one even
    // for an empty program.
    translation->block = translation->blocks.front();
    return translation;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same numbers again
// and a failure can be repeated.
IrEval::WaveState RandomState(u32 seed) {
    std::mt19937 rng{seed};
    IrEval::WaveState state;
    for (auto& reg : state.sgpr) {
        // Scalar registers hold one value for the whole wave, so each lane gets the same number,
        // while vector registers below get a new one per lane.
        reg.fill(rng());
    }
    for (auto& reg : state.vgpr) {
        for (u32& lane : reg) {
            lane = rng();
        }
    }
    // Either all lanes or none, as the scalar condition is one bit for the whole wave but is kept
    // here as a lane mask.
    state.scc = rng() & 1 ? ~u64{0} : 0;
    state.SetVcc((u64{rng()} << 32) | rng());
    state.m0.fill(rng());
    // Not random: with each lane active, references can compute all lanes without regard to exec.
    state.exec = ~u64{0};
    return state;
}

namespace {

void DiffLanes(std::string& out, const std::string& name, const Lanes& actual,
               const Lanes& expected) {
    for (u32 lane = 0; lane < WaveSize; ++lane) {
        if (actual[lane] == expected[lane]) continue;
        out += fmt::format("{} lane {}: {:#010x}, expected {:#010x}\n", name, lane, actual[lane],
                           expected[lane]);
        // Reports the first differing lane only. A wrong scalar register would otherwise print one
        // line for each lane.
        return;
    }
}

void DiffMask(std::string& out, const std::string& name, u64 actual, u64 expected) {
    if (actual != expected) {
        out += fmt::format("{}: {:#018x}, expected {:#018x}\n", name, actual, expected);
    }
}

} // namespace

// Returns an empty string when the states agree. Comparing it with "" therefore makes gtest print
// the differences themselves.
std::string Diff(const IrEval::WaveState& actual, const IrEval::WaveState& expected) {
    std::string out;
    for (u32 reg = 0; reg < actual.sgpr.size(); ++reg) {
        DiffLanes(out, fmt::format("s{}", reg), actual.sgpr[reg], expected.sgpr[reg]);
    }
    for (u32 reg = 0; reg < actual.vgpr.size(); ++reg) {
        DiffLanes(out, fmt::format("v{}", reg), actual.vgpr[reg], expected.vgpr[reg]);
    }
    DiffLanes(out, "vcc_lo", actual.vcc_lo, expected.vcc_lo);
    DiffLanes(out, "vcc_hi", actual.vcc_hi, expected.vcc_hi);
    DiffLanes(out, "m0", actual.m0, expected.m0);
    DiffMask(out, "scc", actual.scc, expected.scc);
    DiffMask(out, "exec", actual.exec, expected.exec);
    // The order of events counts as well as their content.
    if (actual.events != expected.events) {
        out += fmt::format("events: {}, expected {}\n", fmt::join(actual.events, " "),
                           fmt::join(expected.events, " "));
    }
    return out;
}

void RunCase(const Family& family, const Case& c) {
    SCOPED_TRACE(fmt::format("{}: {}", family.fixture, c.name));
    std::unique_ptr<Translation> translation;
    try {
        const Fixture& fixture = GetFixture(family.fixture);
        std::vector<GcnInst> insts;
        std::vector<std::size_t> edges;
        for (const char* line : c.code) {
            // Compared as text, since the marker's address need not be the same as that of the
            // string in the case.
            if (std::string_view{line} == BlockEdge) {
                edges.push_back(insts.size());
            } else {
                insts.push_back(fixture.Find(line));
            }
        }
        // The edges are already recorded as positions, so a patch that adds or removes records
        // would move the block boundaries after it.
        if (c.patch) c.patch(insts);
        std::vector<std::vector<GcnInst>> blocks;
        std::size_t start = 0;
        // The end of the program closes the last block. For the lines a, BlockEdge, b, c the edges
        // are 1 and 3, which gives the blocks {a} and {b, c}.
        edges.push_back(insts.size());
        for (const std::size_t edge : edges) {
            blocks.emplace_back(insts.begin() + start, insts.begin() + edge);
            start = edge;
        }
        translation = Translate(c.config, blocks);
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
        // There is no translation to look at after an exception, so the case ends here.
        return;
    }
    EXPECT_FALSE(translation->info.translation_failed);

    // Seeded by the case's name, so its input doesn't depend on which other cases run or in what
    // order.
    IrEval::WaveState state = RandomState(static_cast<u32>(std::hash<std::string>{}(c.name)));
    for (const Assign& assign : c.in) {
        Apply(assign, state);
    }
    // Copied after the case's own inputs are applied and before evaluation, so both sides start
    // out equal.
    IrEval::WaveState expected = state;
    c.reference(expected);
    // The blocks run one after the other on the same state, so a later one sees what an earlier
    // one wrote.
    for (const Shader::IR::Block* const block : translation->blocks) {
        const IrEval::Report report = IrEval::Evaluate(*block, state);
        EXPECT_TRUE(report.Clean()) << report.Text();
    }
    EXPECT_EQ(Diff(state, expected), "");
    for (const InterpRecord& record : c.interpolation) {
        // These records are a side result of translation and not part of the wave state, so Diff
        // can't cover them.
        const Shader::FsInterpolation& actual = translation->info.fs_interpolation[record.index];
        EXPECT_EQ(actual.kind, record.kind) << "input " << record.index;
        EXPECT_EQ(actual.sampling, record.sampling) << "input " << record.index;
    }
}

} // namespace TranslateTest
