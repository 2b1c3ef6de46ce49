// Draws through the stages the emitters and the generated shaders make,
// off screen (64 by 64) under the validation layer: conditional discard,
// geometry output, the clip-distance discard shader and the rect-list and
// quad-list tessellation stages behind a glslangValidator vertex shader.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host_shaders/spirv_aux_colour_frag.h"
#include "host_shaders/spirv_aux_corners_vert.h"
#include "host_shaders/spirv_aux_white_frag.h"
#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"
#include "shader_recompiler/backend/spirv/emit_spirv_quad_rect.h"
#include "spirv_emit_runner.h"
#include "spirv_emit_support.h"

namespace {

using namespace SpirvEmitTest;
using Shader::IR::Attribute;
using Shader::IR::Type;
using Vec4 = std::array<f32, 4>;

// Copies raw memory, so T must be trivially copyable; the floats reach the vertex buffer bit for
// bit.
template <typename T> std::vector<u8> Bytes(const std::vector<T>& values) {
    std::vector<u8> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// N is deduced from the array, so the whole embedded shader is copied and no length has to be
// passed.
template <std::size_t N> std::vector<u32> Words(const unsigned int (&words)[N]) {
    return {words, words + N};
}

// Rows are tightly packed with four floats, 16 bytes, to a pixel. Pixel (32, 40) starts at (40 *
// 64 + 32) * 16 = 41472. memcpy avoids reading a float through a byte pointer, and the coordinates
// are not range checked.
f32 Texel(const std::vector<u8>& target, u32 x, u32 y, u32 component) {
    f32 value;
    std::memcpy(&value, target.data() + ((y * TargetSize + x) * 4 + component) * 4, 4);
    return value;
}

// The depth image holds a single float for each pixel, so the step is 4 bytes rather than the 16
// of Texel.
f32 Depth(const std::vector<u8>& depth, u32 x, u32 y) {
    f32 value;
    std::memcpy(&value, depth.data() + (y * TargetSize + x) * 4, 4);
    return value;
}

// Loads and stores are separate tables, so an attribute that is both read and written needs two
// calls, as Position0 does in the geometry test.
void Mark(Shader::Info& info, Attribute attribute, bool store) {
    (store ? info.stores : info.loads)[static_cast<std::size_t>(attribute)] = 0xF;
}

// Position0 and Param0 of each vertex from buffer 0, two vec4s a vertex.
void PositionAndParam(Program& vs) {
    const u32 data = vs.AddBuffer(Type::F32, false);
    Mark(vs.info, Attribute::Position0, true);
    Mark(vs.info, Attribute::Param0, true);
    vs.Straight([&](IREmitter& ir) {
        // The index counts dwords, 8 for each vertex: vertex 2 has its position at 16 to 19 and
        // its parameter at 20 to 23. Vertex data must therefore alternate position and parameter,
        // even where the parameter goes unused.
        const IR::U32 base =
            IR::U32{ir.IMul(ir.GetAttributeU32(Attribute::VertexId), ir.Imm32(8u))};
        for (u32 k = 0; k < 2; ++k) {
            const IR::Value value =
                ir.LoadBufferF32(4, ir.Imm32(data), ir.IAdd(base, ir.Imm32(4 * k)), {});
            for (u32 c = 0; c < 4; ++c) {
                ir.SetAttribute(k == 0 ? Attribute::Position0 : Attribute::Param0,
                                IR::F32{ir.CompositeExtract(value, c)}, c);
            }
        }
    });
}

// Keeps the order, so vector n lands at dwords 4n to 4n + 3, the layout PositionAndParam indexes.
std::vector<f32> Flatten(const std::vector<Vec4>& vectors) {
    std::vector<f32> values;
    for (const Vec4& v : vectors) {
        values.insert(values.end(), v.begin(), v.end());
    }
    return values;
}

// A triangle over the whole target at depth 0.5, its parameter (0, x, 0, 1)
// with x the clip-space x: negative on the left half.
std::vector<Vec4> CoverWithClipX() {
    // Rows alternate position and parameter. The edge from (3, -1) to (-1, 3) passes through (1,
    // 1), so the triangle just contains the whole clip square. Parameter component 1 equals the
    // position's x at each vertex, and with w at 1 it interpolates linearly: about -0.016 at the
    // centre of column 31 and +0.016 at column 32. Component 0 is -5 throughout.
    return {{-1, -1, 0.5f, 1}, {-5, -1, 0, 1},   {3, -1, 0.5f, 1},
            {-5, 3, 0, 1},     {-1, 3, 0.5f, 1}, {-5, -1, 0, 1}};
}

// Fragments whose FragCoord.x is below 32 are discarded; the rest write 1.
TEST(SpirvDiscard, DiscardCondLeavesItsPixelsUnwritten) {
    Program fs{HwStage::Fs, SwStage::Fragment};
    Mark(fs.info, Attribute::FragCoord, false);
    Mark(fs.info, Attribute::RenderTarget0, true);
    fs.Straight([](IREmitter& ir) {
        // FragCoord lies at pixel centres, so column 31 compares 31.5 and is discarded, while
        // column 32 compares 32.5 and is kept.
        ir.Discard(ir.FPLessThan(ir.GetAttribute(Attribute::FragCoord, 0), ir.Imm32(32.0f)));
        for (u32 c = 0; c < 4; ++c) {
            ir.SetAttribute(Attribute::RenderTarget0, ir.Imm32(1.0f), c);
        }
    });
    Program vs{HwStage::Vs, SwStage::Vertex};
    PositionAndParam(vs);
    // One bindings object goes through both Emit calls, fragment first, and the stages are pushed
    // in that same order.
    Shader::Backend::Bindings bindings{};
    std::vector<u32> fs_code = fs.Emit(DeviceProfile(), FragmentRuntime(), bindings);
    std::vector<u32> vs_code = vs.Emit(DeviceProfile(), VertexRuntime(), bindings);
    RunPlan run;
    run.stages.push_back({vk::ShaderStageFlagBits::eFragment, std::move(fs_code), &fs.info});
    run.stages.push_back({vk::ShaderStageFlagBits::eVertex, std::move(vs_code), &vs.info});
    run.buffers = {{Bytes(Flatten(CoverWithClipX()))}};
    run.targets = {{0, vk::Format::eR32G32B32A32Sfloat}};
    run.vertex_count = 3;
    const RunResult result = Execute(run);
    ASSERT_EQ(result.messages, "");
    for (u32 y : {0u, 40u, 63u}) {
        // Columns 31 and 32 sit on either side of the limit; 0 and 63 are the edges of the target.
        for (u32 x : {0u, 31u, 32u, 63u}) {
            // The expected 0 is what the target holds where no fragment wrote.
            EXPECT_EQ(Texel(result.targets[0], x, y, 0), x < 32 ? 0.0f : 1.0f) << x << ", " << y;
        }
    }
}

// Each point becomes the triangle p + (-0.2, -0.2), (0.2, -0.2), (-0.2, 0.2).
TEST(SpirvGeometry, ThreeVerticesPerPointDrawTheirTriangles) {
    Program gs{HwStage::Gs, SwStage::Geometry};
    // The shader reads the point's position and writes its own, so the attribute is marked both
    // ways.
    Mark(gs.info, Attribute::Position0, false);
    Mark(gs.info, Attribute::Position0, true);
    gs.Straight([](IREmitter& ir) {
        const std::array<std::array<f32, 2>, 3> corners{
            {{-0.2f, -0.2f}, {0.2f, -0.2f}, {-0.2f, 0.2f}}};
        for (const auto& corner : corners) {
            for (u32 c = 0; c < 4; ++c) {
                // The last argument picks the vertex of the input primitive; a point has only
                // vertex 0.
                IR::F32 value = ir.GetAttribute(Attribute::Position0, c, 0);
                // Only x and y move; z and w pass through. With w at 1, an offset of 0.2 is 6.4
                // pixels on the 64-pixel target.
                if (c < 2) {
                    value = ir.FPAdd(value, ir.Imm32(corner[c]));
                }
                ir.SetAttribute(Attribute::Position0, value, c);
            }
            // Output values are undefined after a vertex is emitted, so the loop above sets all
            // four components again for each corner.
            ir.EmitVertex();
        }
        ir.EmitPrimitive();
    });
    Shader::RuntimeInfo gs_runtime{};
    gs_runtime.stage = HwStage::Gs;
    gs_runtime.l_stage = SwStage::Geometry;
    gs_runtime.hw.gs.in_primitive = 1;
    gs_runtime.hw.gs.out_primitive = 2;
    // Has to cover the three EmitVertex calls that the loop above makes.
    gs_runtime.hw.gs.max_output_vertices = 3;
    gs_runtime.hw.gs.num_invocations = 1;
    gs_runtime.hw.gs.in_vertex_dwords = 4;
    Program fs{HwStage::Fs, SwStage::Fragment};
    Mark(fs.info, Attribute::RenderTarget0, true);
    fs.Straight([](IREmitter& ir) {
        for (u32 c = 0; c < 4; ++c) {
            ir.SetAttribute(Attribute::RenderTarget0, ir.Imm32(1.0f), c);
        }
    });
    Program vs{HwStage::Vs, SwStage::Vertex};
    PositionAndParam(vs);
    // The same bindings object passes through three stages here, in the order in which they are
    // pushed below.
    Shader::Backend::Bindings bindings{};
    std::vector<u32> fs_code = fs.Emit(DeviceProfile(), FragmentRuntime(), bindings);
    std::vector<u32> gs_code = gs.Emit(DeviceProfile(), gs_runtime, bindings);
    std::vector<u32> vs_code = vs.Emit(DeviceProfile(), VertexRuntime(), bindings);
    RunPlan run;
    run.stages.push_back({vk::ShaderStageFlagBits::eFragment, std::move(fs_code), &fs.info});
    run.stages.push_back({vk::ShaderStageFlagBits::eGeometry, std::move(gs_code), &gs.info});
    run.stages.push_back({vk::ShaderStageFlagBits::eVertex, std::move(vs_code), &vs.info});
    // Two points, each followed by a zero vector in the parameter's place, because the vertex
    // shader reads two vectors for each vertex.
    run.buffers = {{Bytes(Flatten({{-0.5f, -0.5f, 0, 1}, {}, {0.5f, 0.5f, 0, 1}, {}}))}};
    run.targets = {{0, vk::Format::eR32G32B32A32Sfloat}};
    run.topology = vk::PrimitiveTopology::ePointList;
    run.vertex_count = 2;
    const RunResult result = Execute(run);
    ASSERT_EQ(result.messages, "");
    // The first point falls at pixel 16, so its triangle has its right angle at 9.6 and legs of
    // 12.8 pixels. The centre 12.5 is 2.9 in on both axes, and 5.8 is below 12.8, so it is
    // covered. The centre 20.5 is 10.9 in, and 21.8 lies past the slanted side. The second point
    // repeats this 32 pixels further on, and (32, 32) falls between the two.
    for (const auto& [x, y, covered] : {std::tuple{12u, 12u, true},
                                        {20u, 20u, false},
                                        {44u, 44u, true},
                                        {52u, 52u, false},
                                        {32u, 32u, false}}) {
        EXPECT_EQ(Texel(result.targets[0], x, y, 0), covered ? 1.0f : 0.0f) << x << ", " << y;
    }
}

// Relies on the ClipDist enumerators being consecutive; n is not range checked.
Shader::Output ClipDistance(u32 n) {
    return static_cast<Shader::Output>(static_cast<u32>(Shader::Output::ClipDist0) + n);
}

// Clip distances 1 and 3 ride in components 1 and 3 of the vector at
// Location 0; component 0, which is not a clip distance, is negative
// everywhere and must not discard.
TEST(SpirvDiscard, DiscardShaderTestsTheClipDistancesOfLocation0) {
    using Shader::Output;
    std::array<std::array<Output, 4>, 3> outputs{};
    Program vs{HwStage::Vs, SwStage::Vertex};
    PositionAndParam(vs);
    Shader::Backend::Bindings bindings{};
    // Emitted once and copied into both plans, so the two cases differ only in their fragment
    // shader.
    const std::vector<u32> vs_code = vs.Emit(DeviceProfile(), VertexRuntime(), bindings);
    for (const bool clipped : {true, false}) {
        SCOPED_TRACE(clipped ? "clip distances 1 and 3" : "no clip distances");
        // Component 1 carries clip x and decides the result. Component 3 is 1 at every vertex, so
        // it never causes a discard.
        outputs[0] = clipped
                         ? std::array{Output::None, ClipDistance(1), Output::None, ClipDistance(3)}
                         : std::array<Output, 4>{};
        RunPlan run;
        // The generated shader comes without a Shader::Info, hence the null pointer.
        run.stages.push_back({vk::ShaderStageFlagBits::eFragment,
                              Shader::Backend::SPIRV::EmitDiscardFragmentShader(outputs), nullptr});
        run.stages.push_back({vk::ShaderStageFlagBits::eVertex, vs_code, &vs.info});
        run.buffers = {{Bytes(Flatten(CoverWithClipX()))}};
        // No colour target is attached, so the depth image is what shows whether a fragment
        // survived.
        run.depth = true;
        run.vertex_count = 3;
        const RunResult result = Execute(run);
        ASSERT_EQ(result.messages, "");
        for (u32 y : {0u, 40u, 63u}) {
            for (u32 x : {0u, 31u, 32u, 63u}) {
                // 0.5 is the triangle's own depth, and 1.0 is what stays where the fragment was
                // discarded. Without clip distances the left half must be drawn too.
                EXPECT_EQ(Depth(result.depth, x, y), clipped && x < 32 ? 1.0f : 0.5f)
                    << x << ", " << y;
            }
        }
    }
}

Shader::HwFragmentRuntimeInfo OneInput() {
    // Value initialisation zeroes the remaining fields, so only the first input is described.
    Shader::HwFragmentRuntimeInfo fs{};
    fs.num_inputs = 1;
    fs.inputs[0] = 0; // Location 0, interpolated
    return fs;
}

// The generated stages between the corners vertex shader and a fragment
// shader that shows the interpolated corner coordinates.
RunResult DrawPatches(Shader::Backend::SPIRV::AuxShaderType control,
                      const Shader::HwFragmentRuntimeInfo& fs, std::vector<u32> fragment,
                      u32 vertices) {
    using Shader::Backend::SPIRV::AuxShaderType;
    using Shader::Backend::SPIRV::EmitAuxilaryTessShader;
    RunPlan run;
    run.stages.push_back(
        {vk::ShaderStageFlagBits::eVertex, Words(HostShaders::SPIRV_AUX_CORNERS_VERT), nullptr});
    // Both tessellation stages are generated from the same fs, so the inputs the control stage
    // hands over are the ones the evaluation stage expects.
    run.stages.push_back({vk::ShaderStageFlagBits::eTessellationControl,
                          EmitAuxilaryTessShader(control, fs), nullptr});
    run.stages.push_back({vk::ShaderStageFlagBits::eTessellationEvaluation,
                          EmitAuxilaryTessShader(AuxShaderType::PassthroughTES, fs), nullptr});
    run.stages.push_back({vk::ShaderStageFlagBits::eFragment, std::move(fragment), nullptr});
    run.targets = {{0, vk::Format::eR32G32B32A32Sfloat}};
    run.topology = vk::PrimitiveTopology::ePatchList;
    // The patch size equals the vertex count, so exactly one patch is drawn: 3 vertices for the
    // rect list and 4 for the quad list.
    run.patch_control_points = vertices;
    run.vertex_count = vertices;
    return Execute(run);
}

// Every pixel is covered and shows its own place in the 4 by 2 rectangle:
// the corner (0, 2) that the rectangle's three vertices leave out included.
void ExpectWholeRectangle(const RunResult& result) {
    // A fatal assertion needs a function returning void and leaves only this helper, so callers
    // should not add steps that depend on its success.
    ASSERT_EQ(result.messages, "");
    u32 uncovered = 0;
    f32 worst = 0.0f;
    for (u32 y = 0; y < TargetSize; ++y) {
        for (u32 x = 0; x < TargetSize; ++x) {
            // Alpha 1 marks a pixel the fragment shader wrote. Others are counted and skipped, so
            // their leftover contents do not distort the error below.
            if (Texel(result.targets[0], x, y, 3) != 1.0f) {
                ++uncovered;
                continue;
            }
            // 64 pixels span 4 units across and 2 down, hence the divisors 16 and 32. The centre
            // of pixel (63, 0) should show 63.5 / 16 = 3.96875 and 0.5 / 32 = 0.015625.
            worst = std::max(worst, std::abs(Texel(result.targets[0], x, y, 0) - (x + 0.5f) / 16));
            worst = std::max(worst, std::abs(Texel(result.targets[0], x, y, 1) - (y + 0.5f) / 32));
        }
    }
    EXPECT_EQ(uncovered, 0u);
    EXPECT_LT(worst, 1e-4f) << "largest distance of an interpolated corner coordinate";
}

TEST(SpirvAuxiliary, RectListPatchCoversTheRectangle) {
    ExpectWholeRectangle(DrawPatches(Shader::Backend::SPIRV::AuxShaderType::RectListTCS, OneInput(),
                                     Words(HostShaders::SPIRV_AUX_COLOUR_FRAG), 3));
}

TEST(SpirvAuxiliary, QuadListPatchFillsTheQuad) {
    ExpectWholeRectangle(DrawPatches(Shader::Backend::SPIRV::AuxShaderType::QuadListTCS, OneInput(),
                                     Words(HostShaders::SPIRV_AUX_COLOUR_FRAG), 4));
}

// A fragment stage without inputs: the generated stages carry positions
// only, and still cover the rectangle.
TEST(SpirvAuxiliary, WithoutFragmentInputsOnlyPositionsAreCarried) {
    // Value initialisation leaves num_inputs at 0, which is the case under test.
    Shader::HwFragmentRuntimeInfo fs{};
    const RunResult result = DrawPatches(Shader::Backend::SPIRV::AuxShaderType::RectListTCS, fs,
                                         Words(HostShaders::SPIRV_AUX_WHITE_FRAG), 3);
    ASSERT_EQ(result.messages, "");
    u32 covered = 0;
    for (u32 y = 0; y < TargetSize; ++y) {
        for (u32 x = 0; x < TargetSize; ++x) {
            // There are no coordinates to compare here, so coverage is all that is checked: red
            // must be exactly 1 in all 4096 pixels.
            covered += Texel(result.targets[0], x, y, 0) == 1.0f ? 1 : 0;
        }
    }
    EXPECT_EQ(covered, TargetSize * TargetSize);
}

// Fragments run on host subgroups too: every pixel's lane id and the ballot
// of lanes 0 and 5 in its subgroup, as integers. The subgroup's width is
// what the lane ids show (8 here, also with LP_NATIVE_VECTOR_WIDTH=512).
TEST(SpirvLanes, FragmentSubgroupsBallotTheirLanes) {
    Program fs{HwStage::Fs, SwStage::Fragment};
    Mark(fs.info, Attribute::RenderTarget0, true);
    fs.info.features.uses_lane_id = true;
    fs.Straight([](IREmitter& ir) {
        const IR::U32 lane = ir.LaneId();
        const IR::Value words = ir.UnpackUint2x32(
            ir.Ballot(ir.LogicalOr(ir.IEqual(lane, ir.Imm32(0u)), ir.IEqual(lane, ir.Imm32(5u)))));
        // The constant 1 in the last component tells a written pixel from an untouched one.
        const std::array<IR::U32, 4> values{lane, IR::U32{ir.CompositeExtract(words, 0)},
                                            IR::U32{ir.CompositeExtract(words, 1)}, ir.Imm32(1u)};
        for (u32 c = 0; c < 4; ++c) {
            // SetAttribute takes floats, so the integers travel as unchanged bit patterns; a
            // numeric conversion would alter them.
            ir.SetAttribute(Attribute::RenderTarget0, ir.BitCast<IR::F32, IR::U32>(values[c]), c);
        }
    });
    Shader::RuntimeInfo fs_runtime = FragmentRuntime();
    // The shader's output type has to agree with the unsigned integer format of the target
    // attached below, or the values would not arrive as integers.
    fs_runtime.hw.fs.color_buffers[0].format = static_cast<u32>(AmdGpu::NumberFormat::Uint) << 6;
    Program vs{HwStage::Vs, SwStage::Vertex};
    PositionAndParam(vs);
    Shader::Backend::Bindings bindings{};
    std::vector<u32> fs_code = fs.Emit(DeviceProfile(), fs_runtime, bindings);
    std::vector<u32> vs_code = vs.Emit(DeviceProfile(), VertexRuntime(), bindings);
    RunPlan run;
    run.stages.push_back({vk::ShaderStageFlagBits::eFragment, std::move(fs_code), &fs.info});
    run.stages.push_back({vk::ShaderStageFlagBits::eVertex, std::move(vs_code), &vs.info});
    run.buffers = {{Bytes(Flatten(CoverWithClipX()))}};
    run.targets = {{0, vk::Format::eR32G32B32A32Uint}};
    run.vertex_count = 3;
    const RunResult result = Execute(run);
    ASSERT_EQ(result.messages, "");
    u32 lanes = 0;
    u32 other_ballots = 0;
    for (u32 y = 0; y < TargetSize; ++y) {
        for (u32 x = 0; x < TargetSize; ++x) {
            u32 texel[4];
            // Four 32-bit integers make up a pixel, so the offset is the pixel index times 16.
            std::memcpy(texel, result.targets[0].data() + (y * TargetSize + x) * 16, 16);
            lanes = std::max(lanes, texel[0] + 1);
            // Subgroups at the edges of the rasteriser's tiles may run
            // partly empty: the ballot holds the live ones of lanes 0 and 5,
            // this pixel's own among them.
            const bool own = texel[0] == 0 || texel[0] == 5;
            // No bits outside 0x21 may be set, and a pixel on lane 0 or 5 must find its own bit.
            // Lane 5 with ballot 0x20 passes although lane 0 is absent, lane 5 with 0x01 fails,
            // and lane 3 may even see 0.
            const bool fits = (texel[1] & ~0x21u) == 0 && texel[2] == 0 && texel[3] == 1 &&
                              (!own || ((texel[1] >> texel[0]) & 1) != 0);
            other_ballots += fits ? 0 : 1;
        }
    }
    std::printf("fragment subgroups of %u lanes\n", lanes);
    // The width is taken from the highest lane id over the whole target, since a single subgroup
    // may be partly empty.
    EXPECT_TRUE(lanes == 8 || lanes == 16) << lanes;
    EXPECT_EQ(other_ballots, 0u);
}

} // namespace
