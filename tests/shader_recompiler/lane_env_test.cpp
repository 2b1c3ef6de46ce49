// The process-wide switches, in a process started with
// ZARN_LDS_BARRIERS_MULTIWAVE=0x1c957b01,zz, ZARN_LDS_BARRIER_REGIONS empty,
// ZARN_LOG_LDS=1 and ZARN_DIRECT_MEMORY_ACCESS=1.
#include <gtest/gtest.h>

#include "shader_recompiler/ir/passes/ir_passes.h"
#include "spirv_emit_support.h"

namespace {

using namespace SpirvEmitTest;
using Shader::IR::Opcode;
using Shader::Optimization::BarrierStrategy;

TEST(LanePassSwitches, MultiWaveStrategyForTheListedHashAndTheLogLines) {
    Profile profile = DeviceProfile();
    profile.subgroup_size = 32;
    profile.wave_split = 1;
    EXPECT_TRUE(Shader::Optimization::MultiwaveLdsBarriers(0x1C957B01));
    EXPECT_FALSE(Shader::Optimization::MultiwaveLdsBarriers(0x809864D3));
    EXPECT_FALSE(Shader::Optimization::BarrierRegionShader(0x1C957B01));
    for (const u64 hash : {u64{0x1C957B01}, u64{0x809864D3}}) {
        Program p{HwStage::Cs, SwStage::Compute};
        p.info.pgm_hash = hash;
        p.Straight([](IREmitter& ir) {
            ir.WriteShared(32, ir.Imm32(1u), ir.Imm32(0u));
            ir.SetVectorReg(IR::VectorReg{0}, IR::U32{ir.LoadShared(32, false, ir.Imm32(0u))});
        });
        const RuntimeInfo runtime = ComputeRuntime(256, 4096);
        const bool listed = hash == 0x1C957B01;
        EXPECT_EQ(Shader::Optimization::ChooseBarrierStrategy(p.program, runtime, profile),
                  listed ? BarrierStrategy::MultiWave : BarrierStrategy::GroupMultiWave);
        testing::internal::CaptureStdout();
        Shader::Optimization::SharedMemoryBarrierPass(p.program, runtime, profile);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (listed) {
            EXPECT_EQ(printed, "LDS shader 000000001c957b01: group 256x1x1 (256 threads), 4096 "
                               "bytes shared, subgroup 32, multi-wave barriers\n"
                               "LDS multi-wave barriers in shader 000000001c957b01 (256 "
                               "threads): regions off, 0 loop merges, 1 uniform blocks\n");
        } else {
            EXPECT_EQ(printed, "LDS shader 00000000809864d3: group 256x1x1 (256 threads), 4096 "
                               "bytes shared, subgroup 32, group barriers\n");
        }
    }
    Program small{HwStage::Cs, SwStage::Compute};
    small.Straight([](IREmitter& ir) { ir.WriteShared(32, ir.Imm32(1u), ir.Imm32(0u)); });
    testing::internal::CaptureStdout();
    Shader::Optimization::SharedMemoryBarrierPass(small.program, ComputeRuntime(64, 4096),
                                                  DeviceProfile());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "LDS shader 000000001234abcd: group 64x1x1 (64 threads), 4096 bytes shared, "
              "subgroup 8, group barriers\n");
    testing::internal::CaptureStdout();
    Shader::Optimization::SharedMemoryBarrierPass(small.program, ComputeRuntime(64, 0),
                                                  DeviceProfile());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no shared memory, no line";
}

// A read that was not flattened goes to guest memory: the page table and
// the fault bitmap follow the flat buffer.
TEST(LanePassSwitches, DirectReadsAddThePageTableAndFaultBitmap) {
    for (const u64 flags : {u64{0x20000}, u64{17}}) {
        Program p{HwStage::Cs, SwStage::Compute};
        p.Straight([&](IREmitter& ir) {
            const IR::U32 word =
                ir.ReadConst(ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u)), ir.Imm32(0u));
            word.Inst()->SetFlags<u64>(flags);
            ir.SetVectorReg(IR::VectorReg{0}, word);
        });
        Shader::Optimization::CollectShaderInfoPass(p.program, DeviceProfile());
        const bool direct = flags == 0x20000;
        EXPECT_EQ(p.info.features.uses_direct_memory, direct);
        EXPECT_EQ(p.info.readconst_types, direct ? 3 : 0);
        ASSERT_EQ(p.info.buffers.size(), direct ? 3u : 1u);
        EXPECT_EQ(p.info.buffers[0].buffer_type, static_cast<u8>(BufferType::Flatbuf));
        if (direct) {
            EXPECT_EQ(p.info.buffers[1].buffer_type, static_cast<u8>(BufferType::BdaPagetable));
            EXPECT_EQ(p.info.buffers[2].buffer_type, static_cast<u8>(BufferType::FaultBuffer));
        }
    }
}

} // namespace
