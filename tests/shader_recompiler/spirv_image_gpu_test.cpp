// Image emitters on the device under the validation layer: compute kernels
// sample, gather, query, read and write images bound as the host binds
// the guest's kinds (1D as 2D, cube maps as 2D arrays), with results
// compared exactly.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "spirv_emit_runner.h"
#include "spirv_emit_support.h"
#include "spirv_test_support.h"

namespace {

using namespace SpirvEmitTest;
using Shader::IR::Type;

// T has to be trivially copyable, since its object bytes are copied as they lie in memory. Four
// f32 values become 16 bytes, packed without gaps, which is the form buffer and image contents
// take on their way to the device.
template <typename T> std::vector<u8> Bytes(const std::vector<T>& values) {
    std::vector<u8> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The inverse of Bytes. The element count rounds down and the copy length comes from that count,
// so a tail shorter than one T is ignored: 10 bytes read as u32 give two values.
template <typename T> std::vector<T> Values(const std::vector<u8>& bytes) {
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

// Lets a float be compared or passed on as its bit pattern, so that 0.0f and -0.0f differ and a
// NaN equals itself when its bits match.
u32 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}

// A T#: swizzle x y z w, tiling index 13, 64 by 64 unless given.
std::array<u32, 8> TSharp(u32 type, u32 data_format, u32 number_format, u32 last_level = 0,
                          u32 width = 64, u32 height = 64) {
    // Sizes are stored minus one, so 64 by 64 goes in as 63 and 63 << 14; a width or height of 0
    // would wrap and spill into other fields. The swizzle takes three bits per component: 4 | 5 <<
    // 3 | 6 << 6 | 7 << 9 is 0xFAC.
    return {0,
            (data_format << 20) | (number_format << 26),
            (width - 1) | ((height - 1) << 14),
            0xFACu | (last_level << 16) | (13u << 20) | (type << 28),
            0,
            0,
            0,
            0};
}

// Each image's T# at its own eight dwords of the flat buffer; samplers
// read zeros after them.
Shader::ImageResource& AddImage(Program& p, const std::array<u32, 8>& sharp) {
    // Taken from the image count before the new entry is added, so image 0 starts at dword 0,
    // image 1 at 8 and image 2 at 16.
    const u32 at = static_cast<u32>(p.info.images.size()) * 8;
    auto& flat = p.info.flattened_ud_buf;
    // Room for this T# and four more dwords, which AddSampler uses. The maximum keeps the buffer
    // from shrinking, so dwords already placed further up stay where they are.
    flat.resize(std::max<std::size_t>(flat.size(), at + 8 + 4));
    std::copy(sharp.begin(), sharp.end(), flat.MutableData() + at);
    Shader::ImageResource& image = p.info.images.emplace_back();
    image.source_kind = Shader::SourceKind::UserData;
    image.ud_indices[0] = static_cast<u16>(at);
    return image;
}

// Points the sampler at the last four dwords of the buffer as it is at this moment. It therefore
// has to run after the last AddImage, whose T# would otherwise land on those dwords, and before
// Dynamic makes the buffer longer. Samplers added one after another share the same four dwords.
void AddSampler(Program& p) {
    Shader::SamplerResource& sampler = p.info.samplers.emplace_back();
    sampler.source_kind = Shader::SourceKind::UserData;
    sampler.ud_indices[0] = static_cast<u16>(p.info.flattened_ud_buf.size() - 4);
}

// Image index in the low 16 bits, sampler index in the high 16. Handle(1, 1) is 0x00010001: the
// second image read through the second sampler. Both indices follow the order of the AddImage and
// AddSampler calls.
u32 Handle(u32 image, u32 sampler = 0) {
    return image | (sampler << 16);
}

// The x component of the local invocation id, which gives each invocation of a group its own
// column or texel. The attribute is entered in info.loads by hand before the instruction that
// reads it is added.
IR::U32 Invocation(Program& p, IREmitter& ir) {
    p.info.loads[static_cast<std::size_t>(IR::Attribute::LocalInvocationId)] = 1;
    return ir.GetAttributeU32(IR::Attribute::LocalInvocationId, 0);
}

// The four components of a float vector as dwords at out[at..at+3].
void StoreVec4(IREmitter& ir, u32 out, u32 at, const IR::Value& vector) {
    for (u32 c = 0; c < 4; ++c) {
        ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(at + c),
                          ir.BitCast<IR::U32, IR::F32>(IR::F32{ir.CompositeExtract(vector, c)}),
                          {});
    }
}

IR::F32 F(IREmitter& ir, f32 value) {
    return ir.Imm32(value);
}

// A value the compiler cannot fold: user data dword 60 + index of the
// flat buffer.
IR::U32 Dynamic(Program& p, IREmitter& ir, u32 index, u32 value) {
    // The value is written into the flat buffer while the kernel only gets an instruction that
    // loads it, so it is known at run time alone. Dynamic(p, ir, 1, 5) grows the buffer to at
    // least 62 dwords and puts 5 at dword 61. Each index may carry one value per program: a second
    // use overwrites the first for both loads. Starting at 60 leaves room below for seven images
    // and the sampler dwords.
    auto& flat = p.info.flattened_ud_buf;
    flat.resize(std::max<std::size_t>(flat.size(), 61 + index));
    flat[60 + index] = value;
    return ir.GetUserData(IR::ScalarReg{60 + index});
}

RunResult RunKernel(Program& p, std::vector<ImageData> images, u32 out_dwords,
                    std::vector<SamplerData> samplers = {}, u32 group_size = 1,
                    const Shader::Profile& profile = DeviceProfile()) {
    // Emission comes before the flat buffer is copied into the plan, so the copy holds the
    // descriptors and whatever Dynamic stored. The plan keeps a pointer to p.info, so the program
    // must outlive Execute.
    std::vector<u32> code = p.Emit(profile, ComputeRuntime(group_size));
    RunPlan run;
    run.stages.push_back({vk::ShaderStageFlagBits::eCompute, std::move(code), &p.info});
    // Same order as AddBuffers: flat buffer first, output second, which is why results are read
    // from buffers[1]. The output starts as zeros, so a dword the kernel does not write reads back
    // as 0.
    run.buffers = {{Bytes(p.info.flattened_ud_buf.Words())}, {std::vector<u8>(out_dwords * 4)}};
    run.images = std::move(images);
    run.samplers = std::move(samplers);
    return Execute(run);
}

// The flat buffer (binding 0) and the output (binding 1).
u32 AddBuffers(Program& p) {
    // The order of these two calls fixes the binding numbers that RunKernel fills. The returned
    // index is the one StoreBufferU32 needs to reach the output.
    p.AddFlatBuffer();
    return p.AddBuffer(Type::U32, true);
}

// Every texel value encodes its own position, so a wrong coordinate, layer or level shows up as a
// different number rather than as a near miss.
TEST(SpirvImages, SampledKindsAreReshapedForTheirBinding) {
    Program p{HwStage::Cs, SwStage::Compute};
    const u32 out = AddBuffers(p);
    AddImage(p, TSharp(8, 4, 7));                     // Color1D, R32 float
    AddImage(p, TSharp(11, 4, 7, 0, 2, 2));           // Cube
    AddImage(p, TSharp(12, 4, 7, 1)).is_array = true; // Color1DArray, two levels
    AddSampler(p);
    p.Straight([&](IREmitter& ir) {
        // The 1D image takes x only, whatever the second coordinate holds.
        StoreVec4(ir, out, 0,
                  ir.ImageSampleExplicitLod(ir.Imm32(Handle(0)),
                                            ir.CompositeConstruct(F(ir, 0.3f), F(ir, 0.9f)),
                                            F(ir, 0.0f), {}, {}));
        // Face 5 of cube 1 is layer 11; faces span 1 to 2.
        StoreVec4(ir, out, 4,
                  ir.ImageSampleExplicitLod(
                      ir.Imm32(Handle(1)),
                      ir.CompositeConstruct(F(ir, 1.25f), F(ir, 1.75f), F(ir, 13.0f)), F(ir, 0.0f),
                      {}, {}));
        // An immediate offset of a 1D array becomes (2, 0).
        StoreVec4(ir, out, 8,
                  ir.ImageSampleExplicitLod(ir.Imm32(Handle(2)),
                                            ir.CompositeConstruct(F(ir, 0.5f), F(ir, 3.0f)),
                                            F(ir, 0.0f), ir.Imm32(2u), {}));
        // Expected back as width 64, 8 layers, 0, and 2 levels.
        const IR::Value size =
            ir.ImageQueryDimension(ir.Imm32(Handle(2)), ir.Imm32(0u), ir.Imm1(true), {});
        for (u32 c = 0; c < 4; ++c) {
            ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(12 + c),
                              IR::U32{ir.CompositeExtract(size, c)}, {});
        }
    });
    // Two rows, 10 to 13 and 20 to 23. Coordinate 0.3 over four texels is 1.2, so texel 1 of row 0
    // gives 11; had the 0.9 been used as y, the result would be 21.
    std::vector<f32> line(8);
    for (u32 x = 0; x < 4; ++x) {
        line[x] = 10.0f + static_cast<f32>(x);
        line[4 + x] = 20.0f + static_cast<f32>(x);
    }
    // Twelve layers are two cubes of six faces. The z of 13 is 1 * 8 + 5, which has to turn into
    // layer 1 * 6 + 5 = 11. With the 1 taken off, 0.25 and 0.75 select x 0 and y 1, so the value
    // is 11 * 4 + 2 = 46.
    std::vector<f32> cube(2 * 2 * 12);
    for (u32 i = 0; i < cube.size(); ++i) {
        cube[i] = static_cast<f32>(i); // layer * 4 + y * 2 + x
    }
    // Packed level by level, and layer by layer within a level: 8 rows of 64, then 8 rows of 32.
    // The sample at 0.5 hits x 32, the offset moves it to 34, and layer 3 of level 0 makes that
    // 334.
    std::vector<f32> array;
    for (u32 level = 0; level < 2; ++level) {
        for (u32 layer = 0; layer < 8; ++layer) {
            for (u32 x = 0; x < (64u >> level); ++x) {
                array.push_back(static_cast<f32>(level * 1000 + layer * 100 + x));
            }
        }
    }
    const RunResult result = RunKernel(p,
                                       {{vk::Format::eR32Sfloat, 4, 2, Bytes(line)},
                                        {vk::Format::eR32Sfloat, 2, 2, Bytes(cube), 1, 12},
                                        {vk::Format::eR32Sfloat, 64, 1, Bytes(array), 2, 8}},
                                       16);
    // Any message from the run ends the test here, before the results are looked at.
    ASSERT_EQ(result.messages, "");
    const std::vector<u32> got = Values<u32>(result.buffers[1]);
    EXPECT_EQ(got[0], Bits(11.0f));
    EXPECT_EQ(got[4], Bits(46.0f));
    EXPECT_EQ(got[8], Bits(334.0f));
    EXPECT_EQ(std::vector<u32>(got.begin() + 12, got.end()), (std::vector<u32>{64, 8, 0, 2}));
}

// Covers the three forms a gather offset can take (none, immediate, known at run time) and then
// depth comparison by sample and by gather, each writing its own four dwords of the output.
TEST(SpirvImages, GathersWithOffsetsAndDepthCompares) {
    Program p{HwStage::Cs, SwStage::Compute};
    const u32 out = AddBuffers(p);
    AddImage(p, TSharp(9, 4, 7, 0, 4, 4));
    AddImage(p, TSharp(9, 4, 7, 0, 4, 4)).is_depth = true;
    // Two samplers in the order of the list given to RunKernel: the first has default settings,
    // the second compares with "less". Handle(1, 1) pairs the depth image with the comparing one.
    AddSampler(p);
    AddSampler(p);
    p.Straight([&](IREmitter& ir) {
        // The middle of a 4 by 4 image is the corner shared by texels 1 and 2 on both axes, so the
        // gather without an offset returns 9, 10, 6, 5.
        const IR::Value centre = ir.CompositeConstruct(F(ir, 0.5f), F(ir, 0.5f));
        StoreVec4(ir, out, 0, ir.ImageGather(ir.Imm32(Handle(0)), centre, {}, {}));
        StoreVec4(ir, out, 4,
                  ir.ImageGather(
                      ir.Imm32(Handle(0)), centre,
                      ir.CompositeConstruct(ir.Imm32(static_cast<u32>(-1)), ir.Imm32(0u)), {}));
        // Offset (0, 1) read from the flat buffer. It moves the footprint one row down, adding 4
        // to every gathered value: 13, 14, 10, 9.
        const IR::Value runtime_offset =
            ir.CompositeConstruct(Dynamic(p, ir, 0, 0), Dynamic(p, ir, 1, 1));
        StoreVec4(ir, out, 8, ir.ImageGather(ir.Imm32(Handle(0)), centre, runtime_offset, {}));
        // Depths 0, 0.25, 0.5, 0.75 along x; the sampler passes a
        // reference less than the texel.
        const IR::Value right = ir.CompositeConstruct(F(ir, 0.875f), F(ir, 0.125f));
        // Left lands on texel 0 with depth 0, right on texel 3 with depth 0.75. Against a
        // reference of 0.5 the right one passes and gives 1, the left one fails and gives 0.
        const IR::Value left = ir.CompositeConstruct(F(ir, 0.125f), F(ir, 0.125f));
        StoreVec4(ir, out, 12,
                  ir.ImageSampleDrefExplicitLod(ir.Imm32(Handle(1, 1)), right, F(ir, 0.5f),
                                                F(ir, 0.0f), {}, {}));
        StoreVec4(ir, out, 16,
                  ir.ImageSampleDrefExplicitLod(ir.Imm32(Handle(1, 1)), left, F(ir, 0.5f),
                                                F(ir, 0.0f), {}, {}));
        StoreVec4(ir, out, 20,
                  ir.ImageGatherDref(ir.Imm32(Handle(1, 1)), centre, {}, F(ir, 0.3f), {}));
    });
    // Depth depends on the column alone, so the row a sample or gather touches has no effect on
    // the comparisons.
    std::vector<f32> texels(16);
    std::vector<f32> depths(16);
    for (u32 i = 0; i < 16; ++i) {
        texels[i] = static_cast<f32>(i); // y * 4 + x
        depths[i] = static_cast<f32>(i % 4) * 0.25f;
    }
    const RunResult result = RunKernel(p,
                                       {{vk::Format::eR32Sfloat, 4, 4, Bytes(texels)},
                                        {vk::Format::eD32Sfloat, 4, 4, Bytes(depths)}},
                                       24, {{}, {vk::Filter::eNearest, vk::CompareOp::eLess}});
    ASSERT_EQ(result.messages, "");
    const std::vector<f32> got = Values<f32>(result.buffers[1]);
    // Gather order: (x0, y1), (x1, y1), (x1, y0), (x0, y0).
    EXPECT_EQ(std::vector<f32>(got.begin(), got.begin() + 4), (std::vector<f32>{9, 10, 6, 5}));
    EXPECT_EQ(std::vector<f32>(got.begin() + 4, got.begin() + 8), (std::vector<f32>{8, 9, 5, 4}));
    EXPECT_EQ(std::vector<f32>(got.begin() + 8, got.begin() + 12),
              (std::vector<f32>{13, 14, 10, 9}));
    // A compared sample yields one number; the other three components are expected to be 0.
    EXPECT_EQ(std::vector<f32>(got.begin() + 12, got.begin() + 16), (std::vector<f32>{1, 0, 0, 0}));
    EXPECT_EQ(std::vector<f32>(got.begin() + 16, got.begin() + 20), (std::vector<f32>{0, 0, 0, 0}));
    // The gather covers columns 1 and 2 with depths 0.25 and 0.5. The reference 0.3 is less than
    // 0.5 only, so the two x1 entries, in the middle of the gather order, are 1.
    EXPECT_EQ(std::vector<f32>(got.begin() + 20, got.end()), (std::vector<f32>{0, 1, 1, 0}));
}

TEST(SpirvImages, RuntimeOffsetOnASampleIsDroppedWithAWarning) {
    Program p{HwStage::Cs, SwStage::Compute};
    const u32 out = AddBuffers(p);
    AddImage(p, TSharp(9, 4, 7, 0, 4, 4));
    AddSampler(p);
    p.Straight([&](IREmitter& ir) {
        // The offset (1, 1) would move the sample from texel 0 to texel 5, so a result of 0 rather
        // than 5 tells that it was dropped.
        const IR::Value offset = ir.CompositeConstruct(Dynamic(p, ir, 0, 1), Dynamic(p, ir, 1, 1));
        StoreVec4(ir, out, 0,
                  ir.ImageSampleExplicitLod(ir.Imm32(Handle(0)),
                                            ir.CompositeConstruct(F(ir, 0.125f), F(ir, 0.125f)),
                                            F(ir, 0.0f), offset, {}));
    });
    std::vector<f32> texels(16);
    for (u32 i = 0; i < 16; ++i) {
        texels[i] = static_cast<f32>(i);
    }
    // RunKernel emits the code, so the capture has to surround it to see the warning. It is closed
    // before the first assertion, because a failing ASSERT returns at once and would leave stderr
    // captured.
    testing::internal::CaptureStderr();
    const RunResult result = RunKernel(p, {{vk::Format::eR32Sfloat, 4, 4, Bytes(texels)}}, 4);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result.messages, "");
    EXPECT_EQ(Values<f32>(result.buffers[1])[0], 0.0f);
    EXPECT_NE(log.find("Runtime offset provided to unsupported image sample instruction"),
              std::string::npos)
        << log;
}

// Row 0 is read and row 1 written: four components reversed, one copied.
// A sample index on these single-sampled images is dropped after its line.
TEST(SpirvImages, StorageReadAndWriteKeepEveryBit) {
    // Sizes are kept per component so the check can compare raw bytes, with no need to interpret
    // the format.
    struct Format {
        const char* what;
        u32 data_format;
        u32 number_format;
        vk::Format format;
        u32 components;
        u32 component_bytes;
    };
    for (const Format& format : {Format{"RGBA8", 10, 0, vk::Format::eR8G8B8A8Unorm, 4, 1},
                                 Format{"R32ui", 4, 4, vk::Format::eR32Uint, 1, 4},
                                 Format{"RGBA32F", 14, 7, vk::Format::eR32G32B32A32Sfloat, 4, 4}}) {
        SCOPED_TRACE(format.what);
        Program p{HwStage::Cs, SwStage::Compute};
        AddBuffers(p);
        AddImage(p, TSharp(9, format.data_format, format.number_format, 0, 4, 2)).is_written = true;
        p.Straight([&](IREmitter& ir) {
            const IR::U32 x = Invocation(p, ir);
            // Sample index 3 is passed to a single-sampled image on purpose; it must not change
            // which texel is read, only produce the line looked for in the log.
            const IR::Value texel = ir.ImageRead(
                ir.Imm32(Handle(0)), ir.CompositeConstruct(x, ir.Imm32(0u)), {}, ir.Imm32(3u), {});
            // With a single component there is nothing to reverse, so the texel goes back as it
            // was read.
            const IR::Value written = format.components == 1
                                          ? texel
                                          : ir.CompositeConstruct(ir.CompositeExtract(texel, 3),
                                                                  ir.CompositeExtract(texel, 2),
                                                                  ir.CompositeExtract(texel, 1),
                                                                  ir.CompositeExtract(texel, 0));
            // Each invocation reads column x of row 0 and writes column x of row 1, so no
            // invocation depends on what another one wrote.
            ir.ImageWrite(ir.Imm32(Handle(0)), ir.CompositeConstruct(x, ir.Imm32(1u)), {}, {},
                          written, {});
        });
        const u32 texel_bytes = format.components * format.component_bytes;
        std::vector<u8> texels(texel_bytes * 8);
        // Only row 0 is filled; row 1 starts as zeros and gets its content from the kernel. Byte 0
        // is 0x80, byte 1 is 0x91 and byte 16 is 0x81, while sums above 0xFF lose their high bits,
        // so byte 15 is 0x7F. Swapped components therefore show.
        for (std::size_t i = 0; i < texels.size() / 2; ++i) {
            texels[i] = static_cast<u8>(0x11 * (i % 16) + i / 16 + 0x80); // NaN payloads too
        }
        testing::internal::CaptureStderr();
        // Four invocations, one for each column. The output buffer is unused by this kernel but
        // still declared, so it gets one dword.
        const RunResult result = RunKernel(p, {{format.format, 4, 2, texels}}, 1, {}, 4);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(result.messages, "");
        const std::vector<u8>& image = result.images[0];
        const u32 size = format.component_bytes;
        for (u32 x = 0; x < 4; ++x) {
            const u8* read = image.data() + x * texel_bytes;
            // Row 1 follows the four texels of row 0 without padding.
            const u8* written = image.data() + (4 + x) * texel_bytes;
            for (u32 c = 0; c < format.components; ++c) {
                // For four components, written 0 is compared with read 3, written 1 with read 2
                // and so on; for one component this is 0 and the comparison is a plain copy check.
                const u32 from = format.components - 1 - c;
                EXPECT_EQ(std::memcmp(written + c * size, read + from * size, size), 0)
                    << "texel " << x << " component " << c;
            }
        }
        EXPECT_NE(log.find("image is not MS but ms operand is provided"), std::string::npos) << log;
    }
}

// Without load/store LOD a level is a binding of its own: an immediate level
// picks it, a level known at run time selects among the bound ones, and a
// read takes the same road.
TEST(SpirvImages, LevelsOfAStorageImageAreBindingsOfTheirOwn) {
    Program p{HwStage::Cs, SwStage::Compute};
    const u32 out = AddBuffers(p);
    // A last level of 2 on a 4 by 4 image gives three levels: 4 by 4, 2 by 2 and 1 by 1.
    Shader::ImageResource& image = AddImage(p, TSharp(9, 4, 4, 2, 4, 4));
    image.is_written = true;
    image.mip_storage = 1;
    p.Straight([&](IREmitter& ir) {
        const IR::Value origin = ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u));
        // The write takes a vector of floats, so the integer is wrapped by a bit cast and not
        // converted. The R32 format stores only the first component.
        const auto value = [&](u32 bits) {
            return ir.CompositeConstruct(ir.BitCast<IR::F32, IR::U32>(ir.Imm32(bits)),
                                         ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
        };
        // Level 2 is an immediate here, while the next write takes its level, 1, from the flat
        // buffer. Both aim at the origin, so the level alone decides which dword changes.
        ir.ImageWrite(ir.Imm32(Handle(0)), origin, ir.Imm32(2u), {}, value(0xC0DE0002u), {});
        ir.ImageWrite(ir.Imm32(Handle(0)), origin, Dynamic(p, ir, 0, 1), {}, value(0xC0DE0001u),
                      {});
        // Reads texel (1, 1) of level 0, with the level again known only at run time.
        const IR::Value read =
            ir.ImageRead(ir.Imm32(Handle(0)), ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(1u)),
                         Dynamic(p, ir, 1, 0), {}, {});
        StoreVec4(ir, out, 0, read);
    });
    // Levels are packed one after another: level 0 in dwords 0 to 15, level 1 in 16 to 19, level 2
    // in dword 20. Level 0 must keep its fill value at dword 0, since a write that ignored its
    // level would land there.
    std::vector<u32> texels(16 + 4 + 1, 0x5EED0000u);
    texels[5] = 0x5EED0005u; // level 0, (1, 1)
    testing::internal::CaptureStderr();
    const RunResult result = RunKernel(p, {{vk::Format::eR32Uint, 4, 4, Bytes(texels), 3}}, 4);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result.messages, "");
    const std::vector<u32> levels = Values<u32>(result.images[0]);
    EXPECT_EQ(levels[0], 0x5EED0000u);
    EXPECT_EQ(levels[16], 0xC0DE0001u);
    EXPECT_EQ(levels[20], 0xC0DE0002u);
    EXPECT_EQ(Values<u32>(result.buffers[1])[0], 0x5EED0005u);
    EXPECT_NE(log.find("Fallback for ImageWrite with LOD"), std::string::npos) << log;
}

// One invocation writes the four samples of a texel, then reads sample 5,
// which wraps to sample 1.
TEST(SpirvImages, SampleIndexWrapsAtTheSampleCount) {
    Program p{HwStage::Cs, SwStage::Compute};
    const u32 out = AddBuffers(p);
    // For this image type the last level field holds the base-two logarithm of the sample count,
    // so 2 stands for 4 samples and agrees with image.samples below.
    AddImage(p, TSharp(14, 4, 4, 2, 2, 2)).is_written = true; // 4 samples: last level 2
    p.Straight([&](IREmitter& ir) {
        const IR::Value origin = ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u));
        // Sample n receives 0xA0 + n, so the value read back names the sample it came from.
        for (u32 sample = 0; sample < 4; ++sample) {
            ir.ImageWrite(
                ir.Imm32(Handle(0)), origin, {}, ir.Imm32(sample),
                ir.CompositeConstruct(ir.BitCast<IR::F32, IR::U32>(ir.Imm32(0xA0u + sample)),
                                      ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f)),
                {});
        }
        // The index 5 comes from the flat buffer, so the wrap has to happen in the shader: 5
        // modulo 4 is 1, and the result is 0xA1.
        StoreVec4(ir, out, 0,
                  ir.ImageRead(ir.Imm32(Handle(0)), origin, {}, Dynamic(p, ir, 0, 5), {}));
    });
    ImageData image{vk::Format::eR32Uint, 2, 2};
    image.samples = 4;
    const RunResult result = RunKernel(p, {image}, 4);
    ASSERT_EQ(result.messages, "");
    EXPECT_EQ(Values<u32>(result.buffers[1])[0], 0xA1u);
}

// Texels 0 and 1 count their adds; texels 2 and 3 keep the unsigned
// maximum, which a signed one would get wrong for 0x7FFFFFFF.
TEST(SpirvImages, AtomicsOnAnUnsignedImage) {
    Program p{HwStage::Cs, SwStage::Compute};
    AddBuffers(p);
    Shader::ImageResource& image = AddImage(p, TSharp(9, 4, 4, 0, 4, 1));
    image.is_written = true;
    image.is_atomic = true;
    p.Straight([&](IREmitter& ir) {
        // The lowest bit of the id splits the 64 invocations into two halves of 32. Even ones use
        // texels 0 and 2, odd ones 1 and 3.
        const IR::U32 odd = ir.BitwiseAnd(Invocation(p, ir), ir.Imm32(1u));
        (void)ir.ImageAtomicIAdd(ir.Imm32(Handle(0)), ir.CompositeConstruct(odd, ir.Imm32(0u)),
                                 ir.Imm32(1u), {});
        (void)ir.ImageAtomicUMax(ir.Imm32(Handle(0)),
                                 ir.CompositeConstruct(ir.IAdd(odd, ir.Imm32(2u)), ir.Imm32(0u)),
                                 ir.Imm32(0xFFFF0000u), {});
    });
    const RunResult result = RunKernel(
        p, {{vk::Format::eR32Uint, 4, 1, Bytes(std::vector<u32>{0, 10, 0x10, 0x7FFFFFFFu})}}, 1, {},
        64);
    ASSERT_EQ(result.messages, "");
    // 32 adds raise 0 to 32 and 10 to 42. Adding and taking a maximum give the same end result in
    // whatever order the invocations run, so exact values can be expected.
    EXPECT_EQ(Values<u32>(result.images[0]), (std::vector<u32>{32, 42, 0xFFFF0000u, 0xFFFF0000u}));
}

// The faces of the cube-map opcodes without the AMD instruction, from values
// the compiler cannot fold.
TEST(SpirvImages, CubeFaceSelection) {
    // The tested operations share one signature, so a member pointer selects which of them a case
    // builds.
    struct Case {
        const char* what;
        IR::F32 (IREmitter::*op)(const IR::Value&, const IR::Value&, const IR::Value&);
        f32 x, y, z;
        f32 expected;
    };
    // Faces count +x, -x, +y, -y, +z, -z from 0. The major axis is twice the chosen component with
    // its sign kept, so -0.8 gives -1.6. The s and t values are not divided by it: for (-1, 0.5,
    // 0.2) on face 1, s is z, 0.2, and t is -y, -0.5.
    const std::vector<Case> cases{
        {"face of (0.5, -0.9, 0.9): z wins the tie", &IREmitter::CubeFaceIndex, 0.5f, -0.9f, 0.9f,
         4.0f},
        {"face of (-1, 0.5, 0.2)", &IREmitter::CubeFaceIndex, -1.0f, 0.5f, 0.2f, 1.0f},
        {"face of (0.1, -0.8, 0.3)", &IREmitter::CubeFaceIndex, 0.1f, -0.8f, 0.3f, 3.0f},
        {"major axis of (0.1, -0.8, 0.3)", &IREmitter::CubeFaceMajorAxis, 0.1f, -0.8f, 0.3f, -1.6f},
        {"s of (-1, 0.5, 0.2)", &IREmitter::CubeFaceCoordS, -1.0f, 0.5f, 0.2f, 0.2f},
        {"t of (-1, 0.5, 0.2)", &IREmitter::CubeFaceCoordT, -1.0f, 0.5f, 0.2f, -0.5f},
        {"s of (0.1, -0.8, 0.3)", &IREmitter::CubeFaceCoordS, 0.1f, -0.8f, 0.3f, 0.1f},
        {"t of (0.1, -0.8, 0.3)", &IREmitter::CubeFaceCoordT, 0.1f, -0.8f, 0.3f, -0.3f},
        {"s of (0.2, 0.1, -0.9)", &IREmitter::CubeFaceCoordS, 0.2f, 0.1f, -0.9f, -0.2f},
    };
    Program p{HwStage::Cs, SwStage::Compute};
    const u32 out = AddBuffers(p);
    p.Straight([&](IREmitter& ir) {
        for (u32 c = 0; c < cases.size(); ++c) {
            // Each case owns three consecutive Dynamic slots, so no two inputs share a dword: y of
            // case 2 is slot 7, dword 67. The float travels as its bits and is cast back in the
            // shader.
            const auto in = [&](u32 k, f32 value) {
                return ir.BitCast<IR::F32, IR::U32>(Dynamic(p, ir, c * 3 + k, Bits(value)));
            };
            const IR::F32 result =
                (ir.*cases[c].op)(in(0, cases[c].x), in(1, cases[c].y), in(2, cases[c].z));
            ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(c), ir.BitCast<IR::U32, IR::F32>(result),
                              {});
        }
    });
    // No images are bound; the output has one dword per case, in the order of the list.
    const RunResult result = RunKernel(p, {}, static_cast<u32>(cases.size()));
    ASSERT_EQ(result.messages, "");
    const std::vector<f32> got = Values<f32>(result.buffers[1]);
    for (std::size_t c = 0; c < cases.size(); ++c) {
        // Exact equality is possible because the expected results are an input component, its
        // negation, its double or a small whole number, none of which needs rounding.
        EXPECT_EQ(got[c], cases[c].expected) << cases[c].what;
    }
}

} // namespace
