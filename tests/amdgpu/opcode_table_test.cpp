// The opcode table against the walkers' own switches: every opcode a walker
// handles has a row that says so, and every row that names a walker is
// handled by it. The walkers' sources are read as text, so that a case added
// to a switch without its row (or a row without its case) fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "amdgpu/pm4_opcodes.h"

namespace {

using AmdGpu::PM4Opcodes;
using AmdGpu::WalkCase;
namespace Walker = AmdGpu::PM4Walker;

std::string Source(const char* file) {
    std::ifstream in{std::string{ZARN_AMDGPU_SOURCE_DIR} + "/" + file};
    EXPECT_TRUE(in) << file;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> Cases(const std::string& text, const char* kind) {
    std::set<std::string> names;
    const std::regex pattern{std::string{"case "} + kind + "::(\\w+):"};
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1]);
    }
    return names;
}

// The opcodes the graphics walk pairs with its cases in WalkCasesMatch: the
// walk reaches them through a table of labels, not a switch.
std::set<std::string> WalkPairs(const std::string& text) {
    std::set<std::string> names;
    const std::regex pattern{"\\{Op::(\\w+), WalkCase::\\w+\\}"};
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1]);
    }
    return names;
}

void ExpectRowsMatch(u8 walker, const std::set<std::string>& handled, const char* what) {
    for (const std::string& name : handled) {
        bool found = false;
        for (const auto& info : PM4Opcodes) {
            if (info.name == name) {
                found = true;
                EXPECT_TRUE(info.HandledBy(walker)) << what << " handles " << name;
            }
        }
        EXPECT_TRUE(found) << what << " handles " << name << ", which has no row";
    }
    for (const auto& info : PM4Opcodes) {
        if (info.name.empty() || !info.HandledBy(walker)) continue;
        EXPECT_TRUE(handled.count(std::string{info.name}))
            << "the row of " << info.name << " names the " << what << ", which has no case";
    }
}

TEST(OpcodeTable, EveryWalkerCaseHasItsRow) {
    // The graphics walk's hot packets each have their label, named with
    // their opcode where the walk checks its cases against the table's walk
    // column when it is compiled; the rest have their case.
    const std::string graphics = Source("liverpool_graphics.cpp");
    std::set<std::string> handled = Cases(graphics, "Op");
    handled.merge(WalkPairs(graphics));
    ExpectRowsMatch(Walker::Graphics, handled, "graphics walker");
    ExpectRowsMatch(Walker::Compute, Cases(Source("liverpool_compute.cpp"), "Op"),
                    "compute walker");
    ExpectRowsMatch(Walker::Constant, Cases(Source("liverpool_ce.cpp"), "Op"), "constant engine");
}

// The properties hold only where a walker reads them, and an opcode with no
// row is the walkers' unknown opcode.
TEST(OpcodeTable, PropertiesBelongToTheirWalkers) {
    using namespace AmdGpu::PM4Prop;
    for (u32 op = 0; op < 256; ++op) {
        const auto& info = PM4Opcodes[op];
        SCOPED_TRACE(op);
        if (info.name.empty()) {
            EXPECT_EQ(info.walkers, 0u);
            EXPECT_EQ(info.walk, WalkCase::Other);
            EXPECT_TRUE(info.Has(DrainsFirst));
            continue;
        }
        const bool graphics = info.HandledBy(Walker::Graphics);
        EXPECT_TRUE(info.walk == WalkCase::Other || graphics);
        EXPECT_TRUE(!info.Has(Draw) || graphics);
        EXPECT_TRUE(graphics || info.Has(DrainsFirst));
        for (const u8 compute_prop : {InOrder, Lazy, Pipelined}) {
            EXPECT_TRUE(!info.Has(compute_prop) || info.HandledBy(Walker::Compute));
        }
        // Lazy packets are a subset of the pipelined ones.
        EXPECT_TRUE(!info.Has(Lazy) || info.Has(Pipelined));
    }
}

} // namespace
