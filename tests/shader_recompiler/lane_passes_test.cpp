// The shared-memory barrier placement and the wave64 lane lowering on
// hand-built compute programs: which barriers land where, by group and
// subgroup size, and what scratch the lowering asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "shader_recompiler/exception.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/options.h"
#include "spirv_emit_support.h"
#include "spirv_test_support.h"

namespace {

using namespace SpirvEmitTest;
using Shader::IR::Attribute;
using Shader::IR::Opcode;
using Shader::Optimization::BarrierStrategy;

// The shared accesses and barriers of a block, in order.
std::string Traffic(const IR::Block& block) {
    std::string text;
    for (const IR::Inst& inst : block) {
        const std::string_view name = IR::NameOf(inst.GetOpcode());
        const char* mark = nullptr;
        if (name.starts_with("LoadShared")) mark = "R";
        if (name.starts_with("WriteShared") || name.starts_with("SharedAtomic")) mark = "W";
        if (inst.GetOpcode() == Opcode::Barrier) mark = "B";
        if (inst.GetOpcode() == Opcode::SubgroupBarrier) mark = "S";
        if (inst.GetOpcode() == Opcode::Epilogue) mark = "E";
        if (mark != nullptr) text += mark;
    }
    return text;
}

Profile WithSubgroup(u32 lanes, bool wave_split = false) {
    Profile profile = DeviceProfile();
    profile.subgroup_size = lanes;
    profile.wave_split = wave_split ? 1 : 0;
    return profile;
}

RuntimeInfo Group(u32 x, u32 y, u32 shared_bytes) {
    RuntimeInfo runtime = ComputeRuntime(x, shared_bytes);
    runtime.hw.cs.workgroup_size[1] = y;
    return runtime;
}

TEST(LdsBarriers, ParseHashes) {
    using Shader::ParseHashes;
    EXPECT_EQ(ParseHashes("all"), std::vector<u64>{~u64{0}});
    EXPECT_EQ(ParseHashes("0x1c957b01,zz"), std::vector<u64>{0x1C957B01});
    EXPECT_EQ(ParseHashes("0"), std::vector<u64>{});
    EXPECT_EQ(ParseHashes("1"), std::vector<u64>{});
    EXPECT_EQ(ParseHashes("809864d3,0X1C957B01,1"), (std::vector<u64>{0x809864D3, 0x1C957B01}));
    EXPECT_EQ(ParseHashes("12 34"), std::vector<u64>{0x12});
}

// A guest wave spans 64 / S host subgroups, which subgroup barriers do not
// order: below 64 lanes every group larger than one subgroup takes
// workgroup barriers.
TEST(LdsBarriers, StrategyFollowsGroupAndSubgroupSize) {
    struct Row {
        u32 x, y, lanes;
        bool wave_split;
        BarrierStrategy expected;
    };
    const Row rows[] = {
        {64, 1, 64, false, BarrierStrategy::Subgroup},
        {64, 1, 8, false, BarrierStrategy::Group},
        {8, 8, 16, false, BarrierStrategy::Group},
        {64, 1, 32, false, BarrierStrategy::Group},
        {8, 1, 8, false, BarrierStrategy::Subgroup},
        {16, 1, 8, false, BarrierStrategy::Group},
        {256, 1, 8, false, BarrierStrategy::GroupMultiWave},
        {8, 8, 32, true, BarrierStrategy::Group},
        {256, 1, 32, true, BarrierStrategy::GroupMultiWave},
        {128, 1, 64, false, BarrierStrategy::Subgroup},
    };
    for (const Row& row : rows) {
        Program p{HwStage::Cs, SwStage::Compute};
        p.Straight([](IREmitter&) {});
        EXPECT_EQ(Shader::Optimization::ChooseBarrierStrategy(
                      p.program, Group(row.x, row.y, 64), WithSubgroup(row.lanes, row.wave_split)),
                  row.expected)
            << row.x << "x" << row.y << " on " << row.lanes << " lanes";
    }
}

// Write, write, read, write: a barrier before the read, one before the
// last write and one before the block's end.
TEST(LdsBarriers, BlockRuleSeparatesReadsFromWrites) {
    const auto run = [](HwStage stage, u32 shared_bytes, const Profile& profile) {
        Program p{stage, stage == HwStage::Cs ? SwStage::Compute : SwStage::Vertex};
        p.Straight([](IREmitter& ir) {
            ir.WriteShared(32, ir.Imm32(1u), ir.Imm32(0u));
            ir.WriteShared(32, ir.Imm32(2u), ir.Imm32(4u));
            const IR::U32 value{ir.LoadShared(32, false, ir.Imm32(4u))};
            ir.WriteShared(32, value, ir.Imm32(8u));
        });
        Shader::Optimization::SharedMemoryBarrierPass(p.program, Group(64, 1, shared_bytes),
                                                      profile);
        return Traffic(*p.program.blocks.front());
    };
    EXPECT_EQ(run(HwStage::Cs, 64, WithSubgroup(64)), "WWSRSWSE");
    EXPECT_EQ(run(HwStage::Cs, 64, WithSubgroup(8)), "WWBRBWBE");
    EXPECT_EQ(run(HwStage::Cs, 0, WithSubgroup(8)), "WWRWE");
    EXPECT_EQ(run(HwStage::Vs, 64, WithSubgroup(8)), "WWRWE");
}

// A: write; if (cond) { B: write, read }; C: read. Where the condition
// may differ between invocations, B gets no barrier and C one at its top.
TEST(LdsBarriers, DivergentIfsGetTheirBarrierAtTheMerge) {
    enum class Cond { LocalId, LaneCount, BufferLoad, UserData, BufferAtomic };
    struct Row {
        u32 threads;
        Cond cond;
        const char* body;
        const char* merge;
    };
    const Row rows[] = {
        {64, Cond::LocalId, "WR", "BRBE"},     {64, Cond::LaneCount, "WR", "BRBE"},
        {64, Cond::BufferLoad, "WBRB", "RBE"}, {256, Cond::BufferLoad, "WR", "BRBE"},
        {256, Cond::UserData, "WBRB", "RBE"},  {64, Cond::BufferAtomic, "WR", "BRBE"},
    };
    for (const Row& row : rows) {
        Program p{HwStage::Cs, SwStage::Compute};
        IR::Block* a = p.NewBlock();
        IR::Block* b = p.NewBlock();
        IR::Block* c = p.NewBlock();
        IREmitter ir_a{*a};
        ir_a.Prologue();
        ir_a.WriteShared(32, ir_a.Imm32(1u), ir_a.Imm32(0u));
        IR::U32 value;
        switch (row.cond) {
        case Cond::LocalId:
            value = ir_a.GetAttributeU32(Attribute::LocalInvocationId, 0);
            break;
        case Cond::LaneCount:
            value = ir_a.MaskedBitCount(ir_a.Imm32(~0u), ir_a.Imm32(0u), false);
            break;
        case Cond::BufferLoad:
            value = IR::U32{ir_a.LoadBufferU32(1, ir_a.Imm32(0u), ir_a.Imm32(0u), {})};
            break;
        case Cond::UserData:
            value = ir_a.GetUserData(IR::ScalarReg{2});
            break;
        case Cond::BufferAtomic:
            value =
                IR::U32{ir_a.BufferAtomicIAdd(ir_a.Imm32(0u), ir_a.Imm32(0u), ir_a.Imm32(1u), {})};
            break;
        }
        const IR::U1 cond = ir_a.IEqual(value, ir_a.Imm32(0u));
        IREmitter ir_b{*b};
        ir_b.WriteShared(32, ir_b.Imm32(2u), ir_b.Imm32(4u));
        ir_b.SetVectorReg(IR::VectorReg{1}, IR::U32{ir_b.LoadShared(32, false, ir_b.Imm32(0u))});
        IREmitter ir_c{*c};
        (void)ir_c.LoadShared(32, false, ir_c.Imm32(4u));
        ir_c.Epilogue();
        p.AddBlock(a);
        p.AddIf(cond, b, c);
        p.AddBlock(b);
        p.AddEndIf(c);
        p.AddBlock(c);
        p.AddReturn();
        Shader::Optimization::SharedMemoryBarrierPass(p.program, Group(row.threads, 1, 64),
                                                      WithSubgroup(8));
        SCOPED_TRACE(testing::Message()
                     << row.threads << " threads, condition " << static_cast<int>(row.cond));
        EXPECT_EQ(Traffic(*a), "WB");
        EXPECT_EQ(Traffic(*b), row.body);
        EXPECT_EQ(Traffic(*c), row.merge);
    }
}

// A: write; if (user data == 0) { B: write, guest barrier, read }; C: read,
// in a shader given multi-wave barriers and barrier regions. The guest's
// barrier says the whole group runs B, unless the If masks invocations done
// with their loop or returned: then B is divergent code, ordered inside its
// host subgroups only, and the group meets at C's top.
TEST(LdsBarriers, RegionsLeaveOutTheJoinsOfIfsHoldingAGuestBarrierButNotOfMasks) {
    static const Shader::RecompilerOptions options = [] {
        Shader::RecompilerOptions on;
        on.lds_barriers_multiwave = {0x1C957B01};
        on.lds_barrier_regions = {0x1C957B01};
        return on;
    }();
    for (const bool mask : {false, true}) {
        Program p{HwStage::Cs, SwStage::Compute};
        p.info.options = &options;
        p.info.pgm_hash = 0x1C957B01;
        IR::Block* a = p.NewBlock();
        IR::Block* b = p.NewBlock();
        IR::Block* c = p.NewBlock();
        IREmitter ir_a{*a};
        ir_a.Prologue();
        ir_a.WriteShared(32, ir_a.Imm32(1u), ir_a.Imm32(0u));
        const IR::U1 cond = ir_a.IEqual(ir_a.GetUserData(IR::ScalarReg{2}), ir_a.Imm32(0u));
        IREmitter ir_b{*b};
        ir_b.WriteShared(32, ir_b.Imm32(2u), ir_b.Imm32(4u));
        ir_b.Barrier();
        ir_b.SetVectorReg(IR::VectorReg{1}, IR::U32{ir_b.LoadShared(32, false, ir_b.Imm32(0u))});
        IREmitter ir_c{*c};
        (void)ir_c.LoadShared(32, false, ir_c.Imm32(4u));
        ir_c.Epilogue();
        p.AddBlock(a);
        p.AddIf(cond, b, c);
        p.program.syntax_list.back().voted = mask;
        p.AddBlock(b);
        p.AddEndIf(c);
        p.AddBlock(c);
        p.AddReturn();
        const Profile profile = WithSubgroup(8, true);
        ASSERT_EQ(
            Shader::Optimization::ChooseBarrierStrategy(p.program, Group(256, 1, 64), profile),
            BarrierStrategy::MultiWave);
        Shader::Optimization::SharedMemoryBarrierPass(p.program, Group(256, 1, 64), profile);
        SCOPED_TRACE(mask ? "mask" : "guest if");
        EXPECT_EQ(Traffic(*a), "WB");
        EXPECT_EQ(Traffic(*b), mask ? "WBSRS" : "WBBRB");
        EXPECT_EQ(Traffic(*c), mask ? "BRBE" : "RBE");
    }
}

// A: write; if (local id == 0) { B: return }; C: write, read, ballot.
// Invocations that returned never reach C: it gets no workgroup barrier
// and its ballot is not exchanged.
TEST(LdsBarriers, NothingWaitsAfterAnEarlyReturn) {
    Program p{HwStage::Cs, SwStage::Compute};
    IR::Block* a = p.NewBlock();
    IR::Block* b = p.NewBlock();
    IR::Block* c = p.NewBlock();
    IREmitter ir_a{*a};
    ir_a.Prologue();
    ir_a.WriteShared(32, ir_a.Imm32(1u), ir_a.Imm32(0u));
    const IR::U32 id = ir_a.GetAttributeU32(Attribute::LocalInvocationId, 0);
    const IR::U1 cond = ir_a.IEqual(id, ir_a.Imm32(0u));
    IREmitter ir_b{*b};
    ir_b.SetVectorReg(IR::VectorReg{2}, ir_b.Imm32(0u));
    IREmitter ir_c{*c};
    ir_c.WriteShared(32, ir_c.Imm32(2u), ir_c.Imm32(4u));
    ir_c.SetVectorReg(IR::VectorReg{1}, IR::U32{ir_c.LoadShared(32, false, ir_c.Imm32(0u))});
    const IR::Value words = ir_c.UnpackUint2x32(ir_c.Ballot(cond));
    ir_c.SetVectorReg(IR::VectorReg{3}, IR::U32{ir_c.CompositeExtract(words, 0)});
    ir_c.Epilogue();
    p.AddBlock(a);
    p.AddIf(cond, b, c);
    p.AddBlock(b);
    p.AddReturn();
    p.AddEndIf(c);
    p.AddBlock(c);
    p.AddReturn();
    Shader::Optimization::SharedMemoryBarrierPass(p.program, Group(64, 1, 64), WithSubgroup(8));
    EXPECT_EQ(Traffic(*a), "WB");
    EXPECT_EQ(Traffic(*c), "WRE");
    // The ballot's whole mask is stored after a return some lanes took: no
    // exchange can gather the wave there.
    EXPECT_THROW(
        Shader::Optimization::LowerWave64BallotPass(p.program, Group(64, 1, 64), WithSubgroup(8)),
        Shader::TranslationError);
}

// A ballot, a constant-lane read and a lane count in one block.
void LaneOps(Program& p, IREmitter& ir) {
    const u32 out = p.AddBuffer(IR::Type::U32, true);
    const IR::U32 id = ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
    const IR::Value words = ir.UnpackUint2x32(ir.Ballot(ir.IEqual(id, ir.Imm32(3u))));
    const IR::U32 rank =
        ir.MaskedBitCount(IR::U32{ir.CompositeExtract(words, 0)}, ir.Imm32(0u), false);
    ir.StoreBufferU32(1, ir.Imm32(out), id, ir.IAdd(rank, ir.ReadLane(id, ir.Imm32(40u))), {});
}

u32 Count(const IR::Program& program, Opcode op) {
    u32 count = 0;
    for (const IR::Block* block : program.blocks) {
        for (const IR::Inst& inst : *block)
            count += inst.GetOpcode() == op ? 1 : 0;
    }
    return count;
}

// Scratch: two dwords per guest wave, after the group's shared memory
// rounded up to 8 bytes; each exchange takes three barriers.
TEST(Wave64, ScratchPerHostSubgroupAndValidModules) {
    struct Row {
        HwStage stage;
        u32 threads, shared, lanes;
        u32 extra; // 0: nothing lowered
    };
    const Row rows[] = {
        {HwStage::Cs, 64, 100, 32, 12}, {HwStage::Cs, 64, 100, 8, 12}, {HwStage::Cs, 64, 0, 16, 8},
        {HwStage::Cs, 96, 0, 8, 16},    {HwStage::Cs, 64, 0, 64, 0},   {HwStage::Cs, 8, 0, 8, 0},
        {HwStage::Cs, 32, 0, 32, 0},    {HwStage::Cs, 33, 0, 32, 8},   {HwStage::Fs, 64, 0, 8, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.threads << " threads, " << row.shared << " bytes, " << row.lanes
                     << " lanes, stage " << Shader::NameOf(row.stage));
        Program p{row.stage, row.stage == HwStage::Cs ? SwStage::Compute : SwStage::Fragment};
        p.AddFlatBuffer();
        p.Straight([&](IREmitter& ir) { LaneOps(p, ir); });
        const RuntimeInfo runtime = ComputeRuntime(row.threads, row.shared);
        const Profile profile = WithSubgroup(row.lanes);
        EXPECT_EQ(Shader::Optimization::Wave64ScratchBytes(p.program, runtime, profile), row.extra);
        Shader::Optimization::LowerWave64BallotPass(p.program, runtime, profile);
        EXPECT_EQ(p.info.extra_shared_memory, row.extra);
        EXPECT_EQ(Count(p.program, Opcode::Barrier), row.extra != 0 ? 6u : 0u);
        if (row.stage != HwStage::Cs) continue;
        Shader::Optimization::LowerHardwareIntrinsics(p.program, profile);
        Shader::Optimization::DeadCodeEliminationPass(p.program);
        Shader::Optimization::CollectShaderInfoPass(p.program, profile);
        EXPECT_EQ(SpirvTest::Validate(p.Emit(profile, runtime)), "");
    }
}

// Only where the whole group arrives: a ballot under an If on the local id
// stays the host's own.
// A whole mask wanted in a divergent block is refused, never left on the host
// subgroup; a mask only read back lane by lane there needs no exchange.
TEST(Wave64, LaneExchangesInDivergentBlocksAreRefused) {
    Program p{HwStage::Cs, SwStage::Compute};
    IR::Block* a = p.NewBlock();
    IR::Block* b = p.NewBlock();
    IR::Block* c = p.NewBlock();
    IREmitter ir_a{*a};
    ir_a.Prologue();
    const IR::U32 id = ir_a.GetAttributeU32(Attribute::LocalInvocationId, 0);
    const IR::U1 cond = ir_a.IEqual(id, ir_a.Imm32(1u));
    IREmitter ir_b{*b};
    const IR::U64 ballot = ir_b.Ballot(cond);
    ir_b.SetVectorReg(IR::VectorReg{1},
                      IR::U32{ir_b.CompositeExtract(ir_b.UnpackUint2x32(ballot), 0)});
    IREmitter ir_c{*c};
    ir_c.Epilogue();
    p.AddBlock(a);
    p.AddIf(cond, b, c);
    p.AddBlock(b);
    p.AddEndIf(c);
    p.AddBlock(c);
    p.AddReturn();
    EXPECT_THROW(
        Shader::Optimization::LowerWave64BallotPass(p.program, ComputeRuntime(64), WithSubgroup(8)),
        Shader::TranslationError);
}

// A first-lane read (the lane found in the ballot of exec) in a divergent
// block outside loops: of a value all invocations agree on it reads the host
// subgroup's first lane, which serves; of one that differs between lanes it
// is refused (the waterfall loops around such reads run end to end).
TEST(Wave64, FirstLaneReadsInDivergentBlocks) {
    for (const bool differs : {false, true}) {
        SCOPED_TRACE(differs);
        Program p{HwStage::Cs, SwStage::Compute};
        IR::Block* a = p.NewBlock();
        IR::Block* b = p.NewBlock();
        IR::Block* c = p.NewBlock();
        IREmitter ir_a{*a};
        ir_a.Prologue();
        const IR::U32 id = ir_a.GetAttributeU32(Attribute::LocalInvocationId, 0);
        const IR::U1 cond = ir_a.IEqual(id, ir_a.Imm32(1u));
        IREmitter ir_b{*b};
        const IR::U32 first = ir_b.BallotFindLsb(ir_b.Ballot(cond));
        const IR::U32 value = differs ? id : ir_b.Imm32(7u);
        ir_b.SetVectorReg(IR::VectorReg{1}, ir_b.ReadLane(value, first));
        IREmitter ir_c{*c};
        ir_c.Epilogue();
        p.AddBlock(a);
        p.AddIf(cond, b, c);
        p.AddBlock(b);
        p.AddEndIf(c);
        p.AddBlock(c);
        p.AddReturn();
        if (differs) {
            EXPECT_THROW(Shader::Optimization::LowerWave64BallotPass(p.program, ComputeRuntime(64),
                                                                     WithSubgroup(8)),
                         Shader::TranslationError);
            continue;
        }
        Shader::Optimization::LowerWave64BallotPass(p.program, ComputeRuntime(64), WithSubgroup(8));
        EXPECT_EQ(Count(p.program, Opcode::ReadFirstLane), 1u);
        EXPECT_EQ(Count(p.program, Opcode::Ballot), 0u);
        EXPECT_EQ(Count(p.program, Opcode::Barrier), 0u);
    }
}

// A shuffle in a uniform block goes through the wave's 64 dwords of scratch
// where the wave spans host subgroups, and stays where one subgroup holds it;
// in a divergent block it is refused.
TEST(Wave64, ShufflesAcrossHostSubgroups) {
    for (const u32 subgroup : {8u, 64u}) {
        Program p{HwStage::Cs, SwStage::Compute};
        IR::Block* a = p.NewBlock();
        IREmitter ir{*a};
        ir.Prologue();
        const IR::U32 id = ir.GetAttributeU32(Attribute::LocalInvocationId, 0);
        ir.SetVectorReg(IR::VectorReg{1}, ir.ShuffleXor(id, ir.Imm32(16u)));
        ir.Epilogue();
        p.AddBlock(a);
        p.AddReturn();
        Shader::Optimization::LowerWave64BallotPass(p.program, ComputeRuntime(64),
                                                    WithSubgroup(subgroup));
        EXPECT_EQ(Count(p.program, Opcode::ShuffleXor), subgroup < 64 ? 0u : 1u);
        EXPECT_EQ(p.program.info.extra_shared_memory, subgroup < 64 ? 8u + 256u : 0u);
    }
    Program p{HwStage::Cs, SwStage::Compute};
    IR::Block* a = p.NewBlock();
    IR::Block* b = p.NewBlock();
    IR::Block* c = p.NewBlock();
    IREmitter ir_a{*a};
    ir_a.Prologue();
    const IR::U32 id = ir_a.GetAttributeU32(Attribute::LocalInvocationId, 0);
    const IR::U1 cond = ir_a.IEqual(id, ir_a.Imm32(1u));
    IREmitter ir_b{*b};
    ir_b.SetVectorReg(IR::VectorReg{1}, ir_b.ShuffleXor(id, ir_b.Imm32(16u)));
    IREmitter{*c}.Epilogue();
    p.AddBlock(a);
    p.AddIf(cond, b, c);
    p.AddBlock(b);
    p.AddEndIf(c);
    p.AddBlock(c);
    p.AddReturn();
    EXPECT_THROW(
        Shader::Optimization::LowerWave64BallotPass(p.program, ComputeRuntime(64), WithSubgroup(8)),
        Shader::TranslationError);
}

TEST(Wave64, OwnLaneMasksInDivergentBlocksNeedNoExchange) {
    Program p{HwStage::Cs, SwStage::Compute};
    IR::Block* a = p.NewBlock();
    IR::Block* b = p.NewBlock();
    IR::Block* c = p.NewBlock();
    IREmitter ir_a{*a};
    ir_a.Prologue();
    const IR::U32 id = ir_a.GetAttributeU32(Attribute::LocalInvocationId, 0);
    const IR::U1 cond = ir_a.IEqual(id, ir_a.Imm32(1u));
    IREmitter ir_b{*b};
    const IR::U64 ballot = ir_b.Ballot(cond);
    const IR::U64 low_half{ir_b.BitwiseAnd(ballot, ir_b.Imm64(u64{0xFFFFFFFF}))};
    ir_b.SetVectorReg(IR::VectorReg{1}, IR::U32{ir_b.Select(ir_b.InverseBallot(low_half),
                                                            ir_b.Imm32(1u), ir_b.Imm32(0u))});
    IREmitter ir_c{*c};
    ir_c.Epilogue();
    p.AddBlock(a);
    p.AddIf(cond, b, c);
    p.AddBlock(b);
    p.AddEndIf(c);
    p.AddBlock(c);
    p.AddReturn();
    Shader::Optimization::LowerWave64BallotPass(p.program, ComputeRuntime(64), WithSubgroup(8));
    EXPECT_EQ(p.info.extra_shared_memory, 0u);
    EXPECT_EQ(Count(p.program, Opcode::Barrier), 0u);
    EXPECT_EQ(ballot.Inst()->UseCount(), 0u);
    EXPECT_EQ(Count(p.program, Opcode::InverseBallot), 0u);
}

// Programs built node by node for the exit lifting: each block holds a
// register write, or LDS traffic (a write and a read) where `lds` says so;
// the conditions depend on the invocation.
class ExitsProgram {
  public:
    explicit ExitsProgram(bool lds_) : lds{lds_} {
        IR::Block* entry = p.NewBlock();
        IREmitter ir{*entry};
        ir.Prologue();
        cond = ir.IEqual(ir.GetAttributeU32(Attribute::LocalInvocationId, 0), ir.Imm32(0u));
        p.AddBlock(entry);
    }
    // A block of code, appended.
    IR::Block* Code(bool traffic = false) {
        IR::Block* block = p.NewBlock();
        Fill(block, traffic);
        p.AddBlock(block);
        return block;
    }
    void Fill(IR::Block* block, bool traffic) {
        IREmitter ir{*block};
        if (traffic && lds) {
            ir.WriteShared(32, ir.Imm32(1u), ir.Imm32(0u));
            ir.SetVectorReg(IR::VectorReg{1}, IR::U32{ir.LoadShared(32, false, ir.Imm32(4u))});
        } else {
            ir.SetVectorReg(IR::VectorReg{2}, ir.Imm32(0u));
        }
    }
    // An If around `depth` more, the innermost returning, each join with
    // code.
    void ReturnIn(u32 depth) {
        IR::Block* body = p.NewBlock();
        IR::Block* merge = p.NewBlock();
        p.AddIf(cond, body, merge);
        p.AddBlock(body);
        Fill(body, false);
        if (depth == 0) {
            p.AddReturn();
        } else {
            ReturnIn(depth - 1);
        }
        p.AddEndIf(merge);
        p.AddBlock(merge);
        Fill(merge, false);
    }
    // The function's end: its traffic, its epilogue and its return.
    void End() {
        IR::Block* last = Code(true);
        IREmitter{*last}.Epilogue();
        p.AddReturn();
    }

    Program p{HwStage::Cs, SwStage::Compute};
    IR::U1 cond;
    bool lds;
};

// Exits the lifting does not take, left as they are where no LDS access
// follows them (or one host subgroup holds the group) and refused where
// the accesses after them would run unordered across host subgroups.
TEST(LdsExits, ExitsLeftAsTheyAreAreRefusedWhereLdsFollows) {
    struct Shape {
        const char* refusal;
        void (*build)(ExitsProgram&);
    };
    const Shape shapes[] = {
        {"a return outside every if and loop",
         [](ExitsProgram& e) {
             e.Code();
             e.p.AddReturn();
             e.End();
         }},
        {"a return at the top level of a loop",
         [](ExitsProgram& e) {
             IR::Block* header = e.Code();
             IR::Block* body = e.p.NewBlock();
             IR::Block* cont = e.p.NewBlock();
             IR::Block* merge = e.p.NewBlock();
             e.p.AddLoop(body, cont, merge);
             e.p.AddBlock(body);
             e.Fill(body, true);
             e.p.AddReturn();
             e.p.AddBlock(cont);
             e.p.AddRepeat(e.cond, header, merge);
             e.p.AddBlock(merge);
             IREmitter{*merge}.Epilogue();
             e.p.AddReturn();
         }},
        {"a break out of an inner loop",
         [](ExitsProgram& e) {
             IR::Block* outer_header = e.Code();
             IR::Block* outer_body = e.p.NewBlock();
             IR::Block* outer_cont = e.p.NewBlock();
             IR::Block* outer_merge = e.p.NewBlock();
             e.p.AddLoop(outer_body, outer_cont, outer_merge);
             e.p.AddBlock(outer_body);
             e.Fill(outer_body, true);
             IR::Block* header = e.Code();
             IR::Block* body = e.p.NewBlock();
             IR::Block* cont = e.p.NewBlock();
             IR::Block* merge = e.p.NewBlock();
             e.p.AddLoop(body, cont, merge);
             e.p.AddBlock(body);
             e.Fill(body, false);
             e.p.AddBreak(e.cond, outer_merge, cont);
             e.p.AddBlock(cont);
             e.p.AddRepeat(e.cond, header, merge);
             e.p.AddBlock(merge);
             e.p.AddBlock(outer_cont);
             e.p.AddRepeat(e.cond, outer_header, outer_merge);
             e.p.AddBlock(outer_merge);
             IREmitter{*outer_merge}.Epilogue();
             e.p.AddReturn();
         }},
        // Each lift takes one If for the code after the exit.
        {"an exit after the first 1,023 early exits",
         [](ExitsProgram& e) {
             for (u32 i = 0; i < 1024; ++i) {
                 e.ReturnIn(0);
             }
             e.End();
         }},
        // Each lift takes five: one for the code after the exit, one for
        // each join inside.
        {"an exit after the 4,096 ifs and breaks the lifting adds",
         [](ExitsProgram& e) {
             for (u32 i = 0; i < 830; ++i) {
                 e.ReturnIn(4);
             }
             e.End();
         }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.refusal);
        for (const bool lds : {false, true}) {
            for (const u32 lanes : {8u, 64u}) {
                ExitsProgram e{lds};
                shape.build(e);
                const auto lift = [&] {
                    Shader::Optimization::LiftExitsPass(e.p.program, e.p.pools, Group(64, 1, 64),
                                                        WithSubgroup(lanes));
                };
                if (!lds || lanes == 64) {
                    EXPECT_NO_THROW(lift()) << "lds " << lds << ", " << lanes << " lanes";
                    continue;
                }
                try {
                    lift();
                    ADD_FAILURE() << "not refused";
                } catch (const Shader::TranslationError& error) {
                    EXPECT_NE(std::string{error.what()}.find(shape.refusal), std::string::npos)
                        << error.what();
                }
            }
        }
    }
}

// if (c) { A; return; B } C: B, which nothing reaches but the structure
// keeps, runs under the flag's negation as C does, and no early return is
// left for the barrier placement to stop at.
TEST(LdsExits, AReturnWithCodeAfterItInItsOwnIfIsLifted) {
    ExitsProgram e{true};
    IR::Block* body = e.p.NewBlock();
    IR::Block* merge = e.p.NewBlock();
    e.p.AddIf(e.cond, body, merge);
    e.p.AddBlock(body);
    e.Fill(body, false);
    e.p.AddReturn();
    e.Code(true);
    e.p.AddEndIf(merge);
    e.p.AddBlock(merge);
    e.End();
    EXPECT_TRUE(Shader::Optimization::LiftExitsPass(e.p.program, e.p.pools, Group(64, 1, 64),
                                                    WithSubgroup(8)));
    const IR::AbstractSyntaxList& list = e.p.program.syntax_list;
    EXPECT_EQ(std::count_if(list.begin(), list.end(),
                            [](const IR::AbstractSyntaxNode& node) {
                                return node.type == IR::AbstractSyntaxNode::Type::Return;
                            }),
              1);
    EXPECT_EQ(list.back().type, IR::AbstractSyntaxNode::Type::Return);
    Shader::Optimization::SharedMemoryBarrierPass(e.p.program, Group(64, 1, 64), WithSubgroup(8));
    u32 barriers = 0;
    for (const IR::Block* block : e.p.program.blocks) {
        barriers += Traffic(*block).find('B') != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(barriers, 2u); // after the traffic inside, and at the end
}

} // namespace
