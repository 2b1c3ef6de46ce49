// Ring access elimination on hand-built programs of the gs, es and ls
// stages; the geometry cases read the assembled copy shader's ring map.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "entry_support.h"
#include "ir_test_support.h"
#include "shader_recompiler/exception.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"

namespace {

using namespace Shader::IR;
namespace Opt = Shader::Optimization;
using Shader::HwStage;

// Runs ring access elimination over hand-built blocks and checks that ring and LDS accesses become
// attribute reads and writes, stay as they were, or are refused with an exact message. A case gets
// a fresh RingProg with its stage and ring sizes set, adds accesses through the emitter, runs the
// pass once and compares what the block then holds. Member order matters, because block comes from
// pools, and program and ir are built from info and block. The runtime info points into the copy
// vector, so a copied RingProg would still refer to the words of the one it was copied from.
struct RingProg {
    explicit RingProg(HwStage stage) {
        info.stage = stage;
        runtime.stage = stage;
        // Only block is in the program. The input values live in inputs_block, which stays out of
        // the lists the pass is given.
        program.blocks = {block};
        program.post_order_blocks = {block};
        runtime.hw.gs.copy_shader_code = copy.data();
        runtime.hw.gs.copy_shader_dwords = static_cast<u32>(copy.size());
        runtime.hw.gs.vertex_item_size = 6;
        runtime.hw.gs.output_vertices = 4;
        // Counted in words: 8 of them are the 32 bytes named when a store at byte 32 is refused.
        runtime.hw.es.export_item_size = 8;
    }

    // The pass takes a buffer access for a ring access only when both coherence bits are set. With
    // both false, just system_coherent remains, and the cases expect such an access to be left
    // alone.
    static BufferInstInfo Ring(u32 offset, bool index_enable = false, bool both = true) {
        BufferInstInfo flags{};
        flags.inst_offset = offset;
        flags.index_enable = index_enable;
        flags.system_coherent = 1;
        flags.globally_coherent = both;
        return flags;
    }
    void Load(const Value& index, const Value& voffset, const Value& soffset,
              BufferInstInfo flags) {
        const Value value =
            ir.LoadBufferU32(1, in.handle, ir.CompositeConstruct(index, voffset, soffset), flags);
        // Gives the loaded value a user, so that the pass has an operand to replace. This store
        // has no ring flags and must not turn into a SetAttribute itself.
        ir.Inst(Opcode::StoreBufferU32, Value{0u}, Value{0u}, value);
    }
    void Store(u32 offset, bool both = true) {
        // The address holds a computed offset on purpose: for stores, the output is found from the
        // instruction offset alone.
        const Value address = ir.CompositeConstruct(ir.Imm32(0u), in.u32, ir.Imm32(0u));
        ir.StoreBufferU32(1, in.handle, address, in.u32b, Ring(offset, false, both));
    }
    void Run() { Opt::RingAccessElimination(program, runtime); }
    std::string Text() const { return IrTest::Render(*block, in); }
    // The attribute accesses the pass made, as "Get(attr, comp, vertex)" or
    // "Set(attr, comp)".
    std::string Accesses() const {
        std::string text;
        for (const Inst& inst : *block) {
            std::string one;
            if (inst.GetOpcode() == Opcode::GetAttribute) {
                one = fmt::format("Get({}, {}, {})", inst.Arg(0).Attribute(), inst.Arg(1).U32(),
                                  inst.Arg(2).U32());
            } else if (inst.GetOpcode() == Opcode::SetAttribute) {
                // Argument 1 is the stored value here, so the component is argument 2, the place
                // where GetAttribute has its vertex.
                one = fmt::format("Set({}, {})", inst.Arg(0).Attribute(), inst.Arg(2).U32());
            } else {
                continue;
            }
            text += (text.empty() ? "" : "; ") + one;
        }
        return text;
    }

    std::vector<u32> copy = EntryTest::Code("copy_shader");
    IrTest::Pools pools;
    Block* inputs_block = pools.NewBlock();
    IrTest::Inputs in{*inputs_block};
    Block* block = pools.NewBlock();
    Shader::Info info{};
    Shader::RuntimeInfo runtime{};
    Program program{info};
    IREmitter ir{*block};
};

std::string Refusal(const std::function<void()>& run) {
    try {
        run();
    } catch (const Shader::TranslationError& error) {
        return error.what();
    }
    return "<none>";
}

struct RingCase {
    const char* what;
    // Runs after construction and before the pass, so it may change the runtime sizes as well as
    // add instructions.
    std::function<void(RingProg&)> build;
    const char* made; // the accesses, or the refusal
};

void RunCases(HwStage stage, std::span<const RingCase> cases) {
    for (const RingCase& c : cases) {
        SCOPED_TRACE(c.what);
        RingProg r{stage};
        c.build(r);
        const std::string refusal = Refusal([&] { r.Run(); });
        EXPECT_EQ(refusal == "<none>" ? r.Accesses() : refusal, c.made) << r.Text();
        // Checked after a refusal too: a pass that throws must still leave the use records
        // consistent. The inputs' block is included because the instructions in block use its
        // values.
        EXPECT_EQ(IrTest::ValidateUses(std::array{r.inputs_block, r.block}), "");
    }
}

// The ring offset picks the component, 256 bytes for each, with Position0 in the first four: 1280
// / 256 = 5, one past Param0.x, is Param0.y. The vertex is the vertex offset divided by 4, so 8
// gives vertex 2. With index_enable the index takes that role, and 4 gives vertex 1 whatever the
// offset of 100 says.
TEST(RingAccessElimination, GeometryRingLoadsReadInputVertices) {
    const auto imm = [](u32 value) { return Value{value}; };
    // The limits lie side by side: 33791 / 256 rounds down to 131 = 4 + 31 * 4 + 3, the last
    // component of Param31, while 33792 gives 132 and overflows.
    const RingCase cases[] = {
        {"Param0.y of vertex 2", [&](RingProg& r) { r.Load(imm(0), imm(8), imm(1280), r.Ring(0)); },
         "Get(Param0, 1, 2)"},
        {"Param1.y", [&](RingProg& r) { r.Load(imm(0), imm(8), imm(2304), r.Ring(0)); },
         "Get(Param1, 1, 2)"},
        {"Position0.z", [&](RingProg& r) { r.Load(imm(0), imm(0), imm(512), r.Ring(0)); },
         "Get(Position0, 2, 0)"},
        {"the vertex from the index",
         [&](RingProg& r) { r.Load(imm(4), imm(100), imm(33791), r.Ring(0, true)); },
         "Get(Param31, 3, 1)"},
        {"one coherence bit",
         [&](RingProg& r) { r.Load(imm(0), imm(0), imm(0), r.Ring(0, false, false)); }, ""},
        {"past Param31", [&](RingProg& r) { r.Load(imm(0), imm(0), imm(33792), r.Ring(0)); },
         "Overflow on register arithmetic"},
        {"a computed ring offset",
         [&](RingProg& r) { r.Load(imm(0), imm(0), r.in.u32, r.Ring(0)); },
         "Ring access with a non-immediate ring offset"},
        {"a computed vertex", [&](RingProg& r) { r.Load(imm(0), r.in.u32, imm(0), r.Ring(0)); },
         "Ring access with a non-immediate vertex offset"},
        {"vertex 6", [&](RingProg& r) { r.Load(imm(0), imm(24), imm(0), r.Ring(0)); },
         "Ring load of input vertex 6"},
    };
    RunCases(HwStage::Gs, cases);
}

// The copy shader's map: ring slot c of 4 vertices at 16 * 16c; four output
// vertices of six words make a 96-byte ring item.
TEST(RingAccessElimination, GeometryRingStoresBecomeTheCopyShadersOutputs) {
    // A slot spans 16 bytes, 4 for each output vertex, so bytes 16 and 20 are both slot 1. Byte
    // 100 wraps at 96 to byte 4, which is slot 0. The last case stores nothing and is still
    // refused, so a geometry program needs its copy shader even without ring accesses.
    const RingCase cases[] = {
        {"Position0.y", [](RingProg& r) { r.Store(16); }, "Set(Position0, 1)"},
        {"a later vertex of Position0.y", [](RingProg& r) { r.Store(20); }, "Set(Position0, 1)"},
        {"Param3.x", [](RingProg& r) { r.Store(48); }, "Set(Param3, 0)"},
        {"the next output vertex wraps", [](RingProg& r) { r.Store(100); }, "Set(Position0, 0)"},
        {"a slot the copy shader never reads, with the register's larger item size",
         [](RingProg& r) {
             // Unwrapped, byte 100 is in slot 100 / 16 = 6, just after the six slots, 0 to 5, of
             // the copy shader.
             r.runtime.hw.gs.vertex_item_size = 7; // 112-byte items: no wrap at 100
             r.Store(100);
         },
         "Ring store at byte 100 has no copy-shader output"},
        {"no copy shader", [](RingProg& r) { r.runtime.hw.gs.copy_shader_code = nullptr; },
         "Geometry shader without its copy shader"},
    };
    RunCases(HwStage::Gs, cases);
}

// The larger of the two word counts sets the wrap: here 6 from the copy shader beats 4 from the
// register, while in the table above a register value of 7 is kept.
TEST(RingAccessElimination, TheCopyShadersWordCountOverridesASmallerItemSize) {
    for (const u32 item_size : {4u, 6u}) {
        SCOPED_TRACE(item_size);
        RingProg r{HwStage::Gs};
        r.runtime.hw.gs.vertex_item_size = item_size;
        r.Store(100); // past the 64 bytes of 4-word items, inside 96
        testing::internal::CaptureStderr();
        r.Run();
        const std::string log = testing::internal::GetCapturedStderr();
        const bool warned =
            log.find("VERT_ITEMSIZE 4 is different than actual number of dwords per vertex 6") !=
            std::string::npos;
        EXPECT_EQ(warned, item_size == 4) << log;
        // Wrapping at 96 leaves byte 4, slot 0. Wrapping at the 64 bytes of 4-word items would
        // leave byte 36, slot 2, so this result shows which size was used.
        EXPECT_EQ(r.Accesses(), "Set(Position0, 0)");
        EXPECT_EQ(r.info.gs_copy_data.num_comps, 6u);
    }
}

TEST(RingAccessElimination, ExportRingStoresBecomeOutputs) {
    // Export items hold one vertex, so the byte offset divided by 4 is the component directly: 20
    // / 4 = 5 is Param0.y, after the four of Position0.
    const RingCase cases[] = {
        {"Param0.y", [](RingProg& r) { r.Store(20); }, "Set(Param0, 1)"},
        {"Position0.w", [](RingProg& r) { r.Store(12); }, "Set(Position0, 3)"},
        {"one coherence bit", [](RingProg& r) { r.Store(20, false); }, ""},
        {"past the export item", [](RingProg& r) { r.Store(32); },
         "Ring store at byte 32 past the export item of 32 bytes"},
        {"past Param31",
         [](RingProg& r) {
             // Raises the item to 4000 bytes so that byte 528 passes the item check and reaches
             // the attribute limit: 528 / 4 = 132 is one past Param31.
             r.runtime.hw.es.export_item_size = 1000;
             r.Store(528);
         },
         "Overflow on register arithmetic"},
    };
    RunCases(HwStage::Es, cases);
}

TEST(RingAccessElimination, LocalShaderLdsWritesBecomeOutputs) {
    // LDS has no position in front, so byte 0 is Param0.x and byte 508 is word 127, Param31's last
    // component. A 64-bit write becomes two component writes, and at byte 508 its second half
    // would be word 128.
    const RingCase cases[] = {
        {"64 bits at byte 8", [](RingProg& r) { r.ir.WriteShared(64, r.in.u64, r.ir.Imm32(8u)); },
         "Set(Param0, 2); Set(Param0, 3)"},
        {"32 bits at byte 508",
         [](RingProg& r) { r.ir.WriteShared(32, r.in.u32, r.ir.Imm32(508u)); }, "Set(Param31, 3)"},
        {"64 bits at byte 508",
         [](RingProg& r) { r.ir.WriteShared(64, r.in.u64, r.ir.Imm32(508u)); },
         "Overflow on register arithmetic"},
        {"a computed address", [](RingProg& r) { r.ir.WriteShared(32, r.in.u32, U32{r.in.u32b}); },
         "LDS write of a local shader at a computed address"},
    };
    RunCases(HwStage::Ls, cases);
}

// Uses a ring store and an LDS write that the es and ls stages would convert, so only the stage
// can be what keeps the text unchanged.
TEST(RingAccessElimination, OtherStagesAreLeftAlone) {
    RingProg r{HwStage::Vs};
    r.Store(20);
    r.ir.WriteShared(32, r.in.u32, r.ir.Imm32(8u));
    const std::string before = r.Text();
    r.Run();
    EXPECT_EQ(r.Text(), before);
}

} // namespace
