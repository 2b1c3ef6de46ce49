// Vertex and fragment pairs built as IR and drawn off screen (64 by 64) on
// the device under the validation layer: interpolation kinds and integer
// targets, the scene-size rescale of FragCoord, the position rewrites of
// the hardware vertex stage, and object motion vectors over two frames.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>

#include "shader_recompiler/backend/motion_vectors.h"
#include "spirv_emit_runner.h"
#include "spirv_emit_support.h"

namespace {

using namespace SpirvEmitTest;
using Shader::IR::Attribute;
using Shader::IR::Type;

using Vec4 = std::array<f32, 4>;

// The bytes go over as they lie in memory, so T has to be trivially copyable. Execute takes buffer
// contents in this form, and a float vector of n values gives 4n bytes.
template <typename T> std::vector<u8> Bytes(const std::vector<T>& values) {
    std::vector<u8> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Rows are packed at TargetSize texels of four 4-byte components, so T must be 4 bytes wide and
// both targets' formats must be 16 bytes per texel. Component 1 of pixel (10, 20) sits at ((20 *
// 64 + 10) * 4 + 1) * 4 = 20644. The copy avoids reading bytes through a pointer of another type.
template <typename T> T Texel(const std::vector<u8>& target, u32 x, u32 y, u32 component) {
    T value;
    std::memcpy(&value, target.data() + ((y * TargetSize + x) * 4 + component) * 4, sizeof(T));
    return value;
}

// The IR here is built by hand, so each test also has to record by hand which attributes its
// shader reads or writes. The mask 0xF sets four bits, for an attribute used as a whole vec4.
void Mark(Shader::Info& info, Attribute attribute, bool store) {
    (store ? info.stores : info.loads)[static_cast<std::size_t>(attribute)] = 0xF;
}

// A vertex shader that writes Position0 from buffer 0 (a vec4 per vertex)
// and the given parameters from the following vec4s.
void PositionsFromBuffer(Program& vs, u32 params) {
    // This is the only buffer either stage declares in these tests, so Execute backs it with
    // run.buffers[0].
    const u32 positions = vs.AddBuffer(Type::F32, false);
    Mark(vs.info, Attribute::Position0, true);
    for (u32 k = 0; k < params; ++k) {
        Mark(vs.info, Attribute::Param0 + static_cast<int>(k), true);
    }
    vs.Straight([&](IREmitter& ir) {
        const IR::U32 vertex = ir.GetAttributeU32(Attribute::VertexId);
        // Offsets count 32-bit words. With 3 params a vertex takes 16 words, so vertex 2 starts at
        // word 32 and its Param1 (k = 2) is read from words 40 to 43.
        const IR::U32 base = IR::U32{ir.IMul(vertex, ir.Imm32(4 * (params + 1)))};
        for (u32 k = 0; k <= params; ++k) {
            const IR::Value data =
                ir.LoadBufferF32(4, ir.Imm32(positions), ir.IAdd(base, ir.Imm32(4 * k)), {});
            const Attribute target =
                k == 0 ? Attribute::Position0 : Attribute::Param0 + static_cast<int>(k - 1);
            for (u32 c = 0; c < 4; ++c) {
                ir.SetAttribute(target, IR::F32{ir.CompositeExtract(data, c)}, c);
            }
        }
    });
}

// Order is kept, so vector i starts at float 4 * i, which is the layout PositionsFromBuffer reads.
std::vector<f32> Flatten(const std::vector<Vec4>& vectors) {
    std::vector<f32> values;
    for (const Vec4& v : vectors) {
        values.insert(values.end(), v.begin(), v.end());
    }
    return values;
}

// A triangle over the whole target in clip space.
const std::vector<Vec4> Cover{{-1, -1, 0, 1}, {3, -1, 0, 1}, {-1, 3, 0, 1}};

TEST(SpirvGraphics, InterpolationKindsAndIntegerTargets) {
    Program fs{HwStage::Fs, SwStage::Fragment};
    Shader::RuntimeInfo fs_runtime = FragmentRuntime();
    // The three inputs map one to one onto the parameters the vertex shader writes, Param0 to
    // Param2.
    fs_runtime.hw.fs.num_inputs = 3;
    fs_runtime.hw.fs.inputs = {0, 1, 2};
    // The number format sits above six low bits that stay zero here. It makes output 1 an integer
    // output, which has to agree with the Uint attachment given to location 1 below.
    fs_runtime.hw.fs.color_buffers[1].format = static_cast<u32>(AmdGpu::NumberFormat::Uint) << 6;
    fs.info.fs_interpolation[0] = {1, 0}; // smooth
    fs.info.fs_interpolation[1] = {4, 0}; // flat
    fs.info.fs_interpolation[2] = {2, 0}; // no perspective
    Mark(fs.info, Attribute::RenderTarget0, true);
    Mark(fs.info, Attribute::RenderTarget1, true);
    fs.Straight([](IREmitter& ir) {
        // Component 1 of Param0 and component 2 of Param2 are the only nonzero ones in the vertex
        // data, so a mixed-up parameter or component would show up as 0 in the target.
        ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Attribute::Param0, 1), 0);
        ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Attribute::Param2, 2), 1);
        for (u32 c = 0; c < 4; ++c) {
            ir.SetAttribute(Attribute::RenderTarget1, ir.GetAttribute(Attribute::Param1, c), c);
        }
    });
    Program vs{HwStage::Vs, SwStage::Vertex};
    PositionsFromBuffer(vs, 3);

    Shader::Backend::Bindings bindings{};
    // Both Emit calls share one bindings object, and the fragment shader goes first. The order has
    // to match run.stages, because Execute hands out binding numbers across the stages in that
    // order.
    std::vector<u32> fs_code = fs.Emit(DeviceProfile(), fs_runtime, bindings);
    std::vector<u32> vs_code = vs.Emit(DeviceProfile(), VertexRuntime(), bindings);
    // Equal values interpolate exactly; the flat input takes the first
    // vertex's integer bit patterns.
    std::vector<Vec4> data;
    for (u32 v = 0; v < 3; ++v) {
        data.push_back(Cover[v]);
        data.push_back({0.0f, 0.75f, 0.0f, 0.0f});
        // Every vertex gets its own word, so the target tells which vertex fed the flat input:
        // vertex 0 gives 0xC0FFEE00 and vertex 1 would give 0xC0FFEE01. As a float the word is an
        // ordinary number near -7.998, not a NaN whose bits might change on the way through float
        // loads.
        const u32 word = 0xC0FFEE00u + v;
        data.push_back({std::bit_cast<f32>(word), std::bit_cast<f32>(word + 16),
                        std::bit_cast<f32>(word + 32), std::bit_cast<f32>(word + 48)});
        data.push_back({0.0f, 0.0f, -2.5f, 0.0f});
    }
    RunPlan run;
    // The plan keeps only a pointer to the info, so fs and vs must outlive the Execute call.
    run.stages.push_back({vk::ShaderStageFlagBits::eFragment, std::move(fs_code), &fs.info});
    run.stages.push_back({vk::ShaderStageFlagBits::eVertex, std::move(vs_code), &vs.info});
    run.buffers = {{Bytes(Flatten(data))}};
    run.targets = {{0, vk::Format::eR32G32B32A32Sfloat}, {1, vk::Format::eR32G32B32A32Uint}};
    run.vertex_count = 3;
    const RunResult result = Execute(run);
    ASSERT_EQ(result.messages, "");
    for (const auto& [x, y] : {std::pair{0u, 0u}, {31u, 17u}, {63u, 63u}}) {
        EXPECT_EQ(Texel<f32>(result.targets[0], x, y, 0), 0.75f);
        EXPECT_EQ(Texel<f32>(result.targets[0], x, y, 1), -2.5f);
        for (u32 c = 0; c < 4; ++c) {
            EXPECT_EQ(Texel<u32>(result.targets[1], x, y, c), 0xC0FFEE00u + 16 * c);
        }
    }
}

TEST(SpirvGraphics, SceneSizeRescalesFragCoord) {
    Program fs{HwStage::Fs, SwStage::Fragment};
    Mark(fs.info, Attribute::FragCoord, false);
    Mark(fs.info, Attribute::RenderTarget0, true);
    fs.Straight([](IREmitter& ir) {
        for (u32 c = 0; c < 4; ++c) {
            ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Attribute::FragCoord, c), c);
        }
    });
    Program vs{HwStage::Vs, SwStage::Vertex};
    PositionsFromBuffer(vs, 0);
    Shader::Backend::Bindings bindings{};
    std::vector<u32> fs_code = fs.Emit(DeviceProfile(), FragmentRuntime(), bindings);
    std::vector<u32> vs_code = vs.Emit(DeviceProfile(), VertexRuntime(), bindings);
    // Both draws use the same SPIR-V and differ only in push data, so the scale must be read at
    // run time. Width 0 leaves x alone and 3840 halves it: the centre of pixel 10 reads 10.5, then
    // 5.25.
    for (const u32 width : {0u, 3840u}) {
        RunPlan run;
        // The code is copied rather than moved, since the second pass needs it again.
        run.stages.push_back({vk::ShaderStageFlagBits::eFragment, fs_code, &fs.info});
        run.stages.push_back({vk::ShaderStageFlagBits::eVertex, vs_code, &vs.info});
        run.buffers = {{Bytes(Flatten(Cover))}};
        run.targets = {{0, vk::Format::eR32G32B32A32Sfloat}};
        run.vertex_count = 3;
        run.push.scene_size = width;
        const RunResult result = Execute(run);
        ASSERT_EQ(result.messages, "");
        const f32 scale = width == 0 ? 1.0f : 0.5f;
        EXPECT_EQ(Texel<f32>(result.targets[0], 10, 20, 0), 10.5f * scale) << width;
        EXPECT_EQ(Texel<f32>(result.targets[0], 10, 20, 1), 20.5f); // height 0 counts as 1080
    }
}

// Window coordinates through the depth and clip-space rewrites: the host
// viewport spans twice the divisor, so a vertex lands on its own pixel.
TEST(SpirvGraphics, ClipSpaceConversionPutsWindowCoordinatesOnTheirPixels) {
    Program fs{HwStage::Fs, SwStage::Fragment};
    Mark(fs.info, Attribute::FragCoord, false);
    Mark(fs.info, Attribute::RenderTarget0, true);
    fs.Straight([](IREmitter& ir) {
        // Execute clears the targets to zero, so a 1 here marks a pixel the triangle covered.
        // Component 1 carries the depth for the last check.
        ir.SetAttribute(Attribute::RenderTarget0, ir.Imm32(1.0f), 0);
        ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Attribute::FragCoord, 2), 1);
    });
    Program vs{HwStage::Vs, SwStage::Vertex};
    PositionsFromBuffer(vs, 0);
    Shader::RuntimeInfo vs_runtime = VertexRuntime();
    vs_runtime.hw.vs.convert_depth_range = 1;
    vs_runtime.hw.vs.convert_to_clip_space = 1;
    Shader::Backend::Bindings bindings{};
    std::vector<u32> fs_code = fs.Emit(DeviceProfile(), FragmentRuntime(), bindings);
    std::vector<u32> vs_code = vs.Emit(DeviceProfile(), vs_runtime, bindings);
    RunPlan run;
    run.stages.push_back({vk::ShaderStageFlagBits::eFragment, std::move(fs_code), &fs.info});
    run.stages.push_back({vk::ShaderStageFlagBits::eVertex, std::move(vs_code), &vs.info});
    // Window coordinates of a right triangle with its legs 20 pixels long,
    // depth 0 in the guest's [-1, 1] convention.
    run.buffers = {{Bytes(Flatten({{0, 0, 0, 1}, {20, 0, 0, 1}, {0, 20, 0, 1}}))}};
    run.targets = {{0, vk::Format::eR32G32B32A32Sfloat}};
    run.vertex_count = 3;
    run.push.xscale = 1.0f;
    run.push.yscale = 1.0f;
    // The divisor is 8192, half of this extent. Window x = 20 becomes 20 / 8192 - 1 in clip space,
    // and the viewport takes it back to (20 / 8192) * 8192 = 20. The scissor in Execute still
    // limits drawing to the 64 by 64 target.
    run.viewport = vk::Viewport{0.0f, 0.0f, 16384.0f, 16384.0f, 0.0f, 1.0f};
    const RunResult result = Execute(run);
    ASSERT_EQ(result.messages, "");
    const auto covered = [&](u32 x, u32 y) {
        return Texel<f32>(result.targets[0], x, y, 0) == 1.0f;
    };
    // A pixel is covered when its centre lies inside x + y < 20. Pixel (9, 9) sums to 19 and (18,
    // 0) to 19, both inside, while (10, 10) and (19, 1) sum to 21. No probe has a sum of exactly
    // 20, where the fill rule would decide.
    EXPECT_TRUE(covered(0, 0));
    EXPECT_TRUE(covered(9, 9));
    EXPECT_TRUE(covered(18, 0));
    EXPECT_FALSE(covered(10, 10));
    EXPECT_FALSE(covered(19, 1));
    EXPECT_FALSE(covered(40, 3));
    // z = (0 + 1) / 2, untouched by the clip-space rewrite.
    EXPECT_EQ(Texel<f32>(result.targets[0], 3, 3, 1), 0.5f);
}

// Records are copied byte for byte into the params buffer for the shader to read, so field order
// and the 32-byte size are part of the shader's interface. The tests choose a record by its index
// in push.motion_param.
struct MotionRecord {
    u32 cur_base, prev_base, vertex_count, motion_flags;
    u32 first_vertex, first_instance, instance_count, unused;
};

// The first frame stores its positions, and the second reads them back as history while storing
// its own elsewhere. Both buffers are reached by address rather than by descriptor, so they must
// stay alive through every Execute in the test.
TEST(SpirvGraphics, MotionVectorsOverTwoFrames) {
    // Room for 65 slots; the shaders are told of 64.
    AddressableBuffer positions{65 * 16};
    AddressableBuffer params{2 * sizeof(MotionRecord)};
    // These globals have to be set before Emit, which takes the addresses and the slot count into
    // the shader code.
    Shader::MotionVectors::positions_address = positions.Address();
    Shader::MotionVectors::params_address = params.Address();
    Shader::MotionVectors::positions_slots = 64;

    Program fs{HwStage::Fs, SwStage::Fragment};
    Shader::RuntimeInfo fs_runtime = FragmentRuntime();
    fs_runtime.hw.fs.flags = Shader::FsFlag::MotionVectors;
    Mark(fs.info, Attribute::RenderTarget0, true);
    fs.Straight(
        [](IREmitter& ir) { ir.SetAttribute(Attribute::RenderTarget0, ir.Imm32(1.0f), 0); });
    Program vs{HwStage::Vs, SwStage::Vertex};
    PositionsFromBuffer(vs, 0);
    Shader::RuntimeInfo vs_runtime = VertexRuntime();
    vs_runtime.hw.vs.object_motion = 1;
    Shader::Backend::Bindings bindings{};
    std::vector<u32> fs_code = fs.Emit(DeviceProfile(), fs_runtime, bindings);
    std::vector<u32> vs_code = vs.Emit(DeviceProfile(), vs_runtime, bindings);
    // The emitted code already holds the values, so clearing the globals does not touch the runs
    // below, and it keeps these addresses out of shaders that later tests emit.
    Shader::MotionVectors::positions_address = 0;
    Shader::MotionVectors::params_address = 0;
    Shader::MotionVectors::positions_slots = 0;

    const std::vector<Vec4> frames[2] = {Cover,
                                         {{-0.5f, -1, 0, 1}, {3.5f, -1, 0, 1}, {-0.5f, 3, 0, 1}}};
    // Frame 1 writes slots 8 to 10 and takes its history from slots 0 to 2, where frame 0 wrote.
    // The two ranges must not overlap, or the history would be overwritten while it is in use.
    const MotionRecord records[2] = {{0, 0, 3, 1, 0, 0, 1, 0}, {8, 0, 3, 3, 0, 0, 1, 0}};
    for (u32 frame = 0; frame < 2; ++frame) {
        std::memcpy(params.Mapped() + frame * sizeof(MotionRecord), &records[frame],
                    sizeof(MotionRecord));
        RunPlan run;
        run.stages.push_back({vk::ShaderStageFlagBits::eFragment, fs_code, &fs.info});
        run.stages.push_back({vk::ShaderStageFlagBits::eVertex, vs_code, &vs.info});
        run.buffers = {{Bytes(Flatten(frames[frame]))}};
        // Motion goes to location 7, but results come back in the order of this list, so it is
        // read as result.targets[1].
        run.targets = {{0, vk::Format::eR32G32B32A32Sfloat}, {7, vk::Format::eR32G32B32A32Sfloat}};
        run.vertex_count = 3;
        run.push.motion_param = frame;
        // Half the target size turns clip-space distance into pixels: a shift of 0.5 becomes 0.5 *
        // 32 = 16. The vector points from the current place to the previous one, hence the minus
        // sign below.
        run.push.xscale = 32.0f;
        run.push.yscale = 32.0f;
        const RunResult result = Execute(run);
        ASSERT_EQ(result.messages, "");
        // This frame's positions sit in its slots as the shader wrote them.
        for (u32 v = 0; v < 3; ++v) {
            Vec4 slot;
            std::memcpy(slot.data(), positions.Mapped() + (records[frame].cur_base + v) * 16, 16);
            EXPECT_EQ(slot, frames[frame][v]) << "frame " << frame << " vertex " << v;
        }
        const std::vector<u8>& motion = result.targets[1];
        // The previous frame sat 0.5 to the left in clip space: 16 pixels.
        const f32 expected_x = frame == 0 ? 0.0f : -16.0f;
        // The whole triangle moves by the same amount, so any pixel covered in both frames would
        // do; in frame 1 the triangle starts at pixel column 16.
        EXPECT_NEAR(Texel<f32>(motion, 40, 30, 0), expected_x, 1e-3f) << frame;
        EXPECT_NEAR(Texel<f32>(motion, 40, 30, 1), 0.0f, 1e-3f) << frame;
        // Component 2 is 1 only in the frame whose record carries the extra flag bit and so has a
        // history to compare with.
        EXPECT_EQ(Texel<f32>(motion, 40, 30, 2), frame == 0 ? 0.0f : 1.0f);
        EXPECT_EQ(Texel<f32>(motion, 40, 30, 3), 0.0f); // the fragment's depth
    }

    // A record whose slots run past the buffer's capacity writes none
    // past it: vertex 2 of base 62 would be slot 64.
    const MotionRecord past{62, 0, 3, 1, 0, 0, 1, 0};
    std::memcpy(params.Mapped(), &past, sizeof(past));
    // Only the 64 announced slots are cleared. Slot 64 has been zero since the buffer was made, so
    // the last check also catches a stray write from the two frames above.
    std::memset(positions.Mapped(), 0, 64 * 16);
    RunPlan run;
    run.stages.push_back({vk::ShaderStageFlagBits::eFragment, fs_code, &fs.info});
    run.stages.push_back({vk::ShaderStageFlagBits::eVertex, vs_code, &vs.info});
    run.buffers = {{Bytes(Flatten(Cover))}};
    run.targets = {{0, vk::Format::eR32G32B32A32Sfloat}, {7, vk::Format::eR32G32B32A32Sfloat}};
    run.vertex_count = 3;
    const RunResult result = Execute(run);
    ASSERT_EQ(result.messages, "");
    Vec4 slot;
    std::memcpy(slot.data(), positions.Mapped() + 63 * 16, 16);
    // Slot 63 is the last one allowed and takes vertex 1 of base 62, which shows that the limit
    // drops only the vertex beyond it.
    EXPECT_EQ(slot, Cover[1]);
    std::memcpy(slot.data(), positions.Mapped() + 64 * 16, 16);
    EXPECT_EQ(slot, (Vec4{0, 0, 0, 0}));
}

} // namespace
