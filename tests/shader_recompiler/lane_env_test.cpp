// The passes under the recompiler's options: multi-wave LDS barriers for a
// listed shader with the log on, and direct reads of guest memory. Then the
// options reader itself, in a process started with the switches set (see
// the CMakeLists).
#include <gtest/gtest.h>

#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/options.h"
#include "spirv_emit_support.h"

namespace {

using namespace SpirvEmitTest;
using Shader::IR::Opcode;
using Shader::Optimization::BarrierStrategy;

// Multi-wave barriers for one shader, no barrier regions, the LDS log and
// direct reads on.
const Shader::RecompilerOptions& SwitchedOptions() {
    static const Shader::RecompilerOptions options = [] {
        Shader::RecompilerOptions on;
        on.lds_barriers_multiwave = {0x1C957B01};
        on.lds_barrier_regions = {};
        on.log_lds = true;
        on.direct_memory_access = true;
        return on;
    }();
    return options;
}

TEST(LanePassSwitches, MultiWaveStrategyForTheListedHashAndTheLogLines) {
    Profile profile = DeviceProfile();
    profile.subgroup_size = 32;
    profile.wave_split = 1;
    for (const u64 hash : {u64{0x1C957B01}, u64{0x809864D3}}) {
        Program p{HwStage::Cs, SwStage::Compute};
        p.info.options = &SwitchedOptions();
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
    small.info.options = &SwitchedOptions();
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
        p.info.options = &SwitchedOptions();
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

// Started with ZARN_LDS_BARRIERS_MULTIWAVE=0x1c957b01,zz,
// ZARN_LDS_BARRIER_REGIONS empty, ZARN_LOG_LDS=1, ZARN_DIRECT_MEMORY_ACCESS=1,
// ZARN_WINDOW_DWORDS=100000, ZARN_SCOPE_SPLIT_SCALAR=1, ZARN_FH3_MOVIE_FIX=1,
// ZARN_DOF_FOCUS_FIX=0 and ZARN_FH3_RES=2560x1440; the others unset. The
// title resolution is the runtime's switch: the reader leaves it alone, and
// the fixes take the size they are handed.
TEST(RecompilerOptionsReader, EachSwitchLandsInItsOption) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Shader::RecompilerOptions options = Shader::ReadRecompilerOptions();
    const std::string read_out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(options.lds_barriers_multiwave, std::vector<u64>{0x1C957B01});
    EXPECT_TRUE(options.lds_barrier_regions.empty());
    EXPECT_TRUE(options.log_lds);
    EXPECT_TRUE(options.direct_memory_access);
    EXPECT_TRUE(options.scope_split_scalar);
    EXPECT_EQ(options.const_window_dwords, 4096u) << "clamped";
    EXPECT_EQ(err, "");
    EXPECT_TRUE(options.movie_fix);
    EXPECT_FALSE(options.dof_focus_fix);
    EXPECT_FALSE(options.movie.On()) << "sized from ZARN_FH3_RES by the reader";
    EXPECT_FALSE(options.no_addr64 || options.adjust_vertex_ids || options.no_early_z ||
                 options.raw_slice || options.window_trace || options.window_addr64_only ||
                 options.dump_shaders || options.resolution_literal_log);
    EXPECT_NE(read_out.find("Shader recompiler: scalar instructions inside divergence scopes run "
                            "for the whole wave\n"),
              std::string::npos)
        << read_out;
    EXPECT_EQ(read_out.find("movie picture"), std::string::npos) << read_out;

    // The fixes that are on are noticed once, when the size is handed in.
    testing::internal::CaptureStdout();
    Shader::ApplyTitleResolution(options, "1280x720");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(options.movie.width, 1280u);
    EXPECT_EQ(options.movie.height, 720u);
    EXPECT_FALSE(options.dof_focus.On());
    EXPECT_EQ(out, "Shader recompiler: movie picture scaled to 1280x720 (ZARN_FH3_MOVIE_FIX)\n");
}

} // namespace
