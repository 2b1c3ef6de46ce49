// Run by dlss_test.cpp as a copy beside the bridge files of each case: it
// builds the device as start-up does and prints what the DLSS front end
// answered, as "child: " lines. With DLSS ready it creates a feature and
// evaluates one frame through the bridge, checks the records the bridge
// received byte by byte and reads the output back.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../vulkan/vk_test_device.h"
#include "video_core/vulkan/dlss.h"
#include "video_core/vulkan/dlss_testing.h"
#include "video_core/vulkan/options.h"

namespace {

using Vulkan::Dlss;

// The output is exactly twice the input on each axis. The final texel check relies on this when it
// maps output (x, y) back to input (x / 2, y / 2), and it matches the scale of 2.0 handed to
// QualityForScale, so these four numbers change together.
constexpr u32 ColorWidth = 4;
constexpr u32 ColorHeight = 2;
constexpr u32 OutputWidth = 8;
constexpr u32 OutputHeight = 4;

// Reads from the directory the test bridge writes to, with the same fallback to the current one. A
// file that was not written gives an empty vector, so the comparison reports "differs" instead of
// failing here.
std::vector<u8> ReadBytes(const std::string& name) {
    const char* dir = std::getenv("DLSS_DOUBLE_DIR");
    std::ifstream file{std::string(dir != nullptr ? dir : ".") + "/" + name, std::ios::binary};
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Builds the bytes a record should have, field by field and without the bridge's own structs, so
// that a changed order, width or padding in those structs shows up as a difference.
struct Bytes {
    std::vector<u8> data;
    void U32(u32 value) {
        // Lowest byte first: 0x11223344 is appended as 44 33 22 11, which is how a little-endian
        // machine holds it in memory.
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<u8>(value >> (8 * i)));
    }
    void U64(u64 value) {
        // The low half goes first, so the eight bytes together are again one little-endian value.
        U32(static_cast<u32>(value));
        U32(static_cast<u32>(value >> 32));
    }
    void F32(float value) {
        u32 bits;
        // Copies the bit pattern, so the comparison is exact, even for a value such as 16.6f that
        // has no exact binary form.
        std::memcpy(&bits, &value, 4);
        U32(bits);
    }
    // One resource takes 48 bytes: two 64-bit handles, then eight 32-bit fields.
    void Resource(const Dlss::Resource& r) {
        U64(reinterpret_cast<u64>(static_cast<VkImage>(r.image)));
        U64(reinterpret_cast<u64>(static_cast<VkImageView>(r.view)));
        U32(static_cast<u32>(r.aspect));
        // With the aspect before them these four complete a subresource range: first level 0, one
        // level, first layer 0, one layer, the same range ToGeneral uses.
        U32(0);
        U32(1);
        U32(0);
        U32(1);
        U32(static_cast<u32>(r.format));
        U32(r.width);
        U32(r.height);
    }
};

// Half-precision texel of the colour input at (x, y), one distinct value
// per channel.
std::array<u16, 4> ColorTexel(u32 x, u32 y) {
    const u16 one = 0x3C00;
    // Red runs from 0x3000 to 0x3300 and green from 0x3400 to 0x3500 over the 4 x 2 input, so the
    // channels never share a value and swapped channels or axes are noticed. Texel (2, 1) is
    // 0x3200, 0x3500, 0x3800, 0x3C00.
    return {static_cast<u16>(0x3000 + x * 0x100), static_cast<u16>(0x3400 + y * 0x100), 0x3800,
            one};
}

// A buffer with its own memory, mapped from construction to destruction. It keeps a reference to
// the instance, which must outlive it, and GPU work that uses the buffer must have finished before
// it goes.
struct HostBuffer {
    HostBuffer(const Vulkan::Instance& instance_, vk::DeviceSize size_)
        : instance{instance_}, size{size_} {
        const vk::Device device = instance.GetDevice();
        buffer = device
                     .createBuffer({{},
                                    size,
                                    vk::BufferUsageFlagBits::eTransferSrc |
                                        vk::BufferUsageFlagBits::eTransferDst})
                     .value;
        const vk::MemoryRequirements req = device.getBufferMemoryRequirements(buffer);
        const auto& props = instance.GetMemoryProperties();
        const auto wanted =
            vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
        // Takes the first memory type the buffer allows that is both host visible and coherent.
        // The loop has no upper bound because Vulkan guarantees such a type for buffers. With
        // allowed bits 0b110, where type 1 is not coherent and type 2 is both, it stops at 2.
        u32 type = 0;
        while ((req.memoryTypeBits & (1u << type)) == 0 ||
               (props.memoryTypes[type].propertyFlags & wanted) != wanted) {
            ++type;
        }
        memory = device.allocateMemory({req.size, type}).value;
        (void)device.bindBufferMemory(buffer, memory, 0);
        mapped = device.mapMemory(memory, 0, size).value;
    }
    ~HostBuffer() {
        const vk::Device device = instance.GetDevice();
        device.unmapMemory(memory);
        // The buffer goes before the memory it is bound to.
        device.destroyBuffer(buffer);
        device.freeMemory(memory);
    }
    const Vulkan::Instance& instance;
    vk::DeviceSize size;
    vk::Buffer buffer;
    vk::DeviceMemory memory;
    void* mapped = nullptr;
};

void ToGeneral(vk::CommandBuffer cmd, vk::Image image, vk::ImageAspectFlags aspect) {
    // Leaving the undefined layout lets the driver discard the contents, so this has to be
    // recorded before anything is written to the image.
    const vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eAllCommands,
                                          vk::AccessFlagBits2::eMemoryWrite,
                                          vk::PipelineStageFlagBits2::eAllCommands,
                                          vk::AccessFlagBits2::eMemoryRead |
                                              vk::AccessFlagBits2::eMemoryWrite,
                                          vk::ImageLayout::eUndefined,
                                          vk::ImageLayout::eGeneral,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          image,
                                          {aspect, 0, 1, 0, 1}};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

// A barrier over all stages: what was written before it is visible to the commands recorded after
// it.
void AllDone(vk::CommandBuffer cmd) {
    const vk::MemoryBarrier2 barrier{
        vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
        vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, barrier});
}

// A feature, one evaluation through the bridge and the output read back.
void RunFrame(Vulkan::Instance& instance, Dlss& dlss) {
    // The colour input is a copy target for the upload and the source of the bridge's blit; the
    // output is the blit's target and the source of the read back. Both directions are therefore
    // needed.
    const auto transfer = vk::ImageUsageFlagBits::eTransferSrc |
                          vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eStorage;
    const auto color_aspect = vk::ImageAspectFlagBits::eColor;
    VkTest::OwnedImage color{
        instance, vk::Format::eR16G16B16A16Sfloat, ColorWidth, ColorHeight, transfer, color_aspect};
    // Depth and motion are never filled. The test bridge records their handles and sizes but does
    // not read their texels, so their contents cannot affect the result.
    VkTest::OwnedImage depth{
        instance,    vk::Format::eD32Sfloat,           ColorWidth,
        ColorHeight, vk::ImageUsageFlagBits::eSampled, vk::ImageAspectFlagBits::eDepth};
    VkTest::OwnedImage motion{
        instance, vk::Format::eR16G16Sfloat, ColorWidth, ColorHeight, transfer, color_aspect};
    VkTest::OwnedImage output{instance,    vk::Format::eR16G16B16A16Sfloat,
                              OutputWidth, OutputHeight,
                              transfer,    color_aspect};
    // Eight bytes per texel, four channels of 16 bits: 64 bytes up and 256 bytes back.
    HostBuffer upload{instance, ColorWidth * ColorHeight * 8};
    HostBuffer readback{instance, OutputWidth * OutputHeight * 8};
    auto* texels = static_cast<u16*>(upload.mapped);
    for (u32 y = 0; y < ColorHeight; ++y) {
        for (u32 x = 0; x < ColorWidth; ++x) {
            // The pointer counts 16-bit values, four to a texel, so texel (1, 1) starts at index 4
            // * (1 * 4 + 1) = 20.
            std::memcpy(texels + 4 * (y * ColorWidth + x), ColorTexel(x, y).data(), 8);
        }
    }

    const auto resource = [](const VkTest::OwnedImage& image) {
        return Dlss::Resource{image.image,  image.view,  image.format,
                              image.aspect, image.width, image.height};
    };
    const Dlss::FeatureDesc desc{ColorWidth,
                                 ColorHeight,
                                 OutputWidth,
                                 OutputHeight,
                                 static_cast<u32>(Dlss::QualityForScale(2.0f)),
                                 1};
    Dlss::Frame frame;
    frame.color = resource(color);
    frame.depth = resource(depth);
    frame.motion = resource(motion);
    frame.output = resource(output);
    // These values are written out again below for the expected evaluate record; a change here
    // needs the same change there.
    frame.jitter_x = -0.25f;
    frame.jitter_y = 0.125f;
    frame.reset = true;
    frame.frame_ms = 16.6f;
    frame.sharpness = 0.5f;

    bool created = false;
    bool evaluated = false;
    VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
        for (const VkTest::OwnedImage* image : {&color, &depth, &motion, &output}) {
            ToGeneral(cmd, image->image, image->aspect);
        }
        const vk::BufferImageCopy copy{
            0, 0, 0, {color_aspect, 0, 0, 1}, {}, {ColorWidth, ColorHeight, 1}};
        cmd.copyBufferToImage(upload.buffer, color.image, vk::ImageLayout::eGeneral, copy);
        // The evaluation reads the colour image, so the upload has to be complete first.
        AllDone(cmd);
        // Creation comes before evaluation in the same command buffer. The parent test expects the
        // two calls in this order, each once.
        created = dlss.CreateFeature(cmd, desc);
        evaluated = dlss.Evaluate(cmd, frame);
        AllDone(cmd);
        const vk::BufferImageCopy back{
            0, 0, 0, {color_aspect, 0, 0, 1}, {}, {OutputWidth, OutputHeight, 1}};
        cmd.copyImageToBuffer(output.image, vk::ImageLayout::eGeneral, readback.buffer, back);
        AllDone(cmd);
    });
    // The "other" description differs from the created one in its last field alone, 0 instead of
    // 1, so has=1 other=0 shows that this field takes part in the comparison.
    std::printf("child: created=%d has=%d other=%d evaluated=%d\n", created, dlss.HasFeature(desc),
                dlss.HasFeature({ColorWidth, ColorHeight, OutputWidth, OutputHeight, 3, 0}),
                evaluated);

    Bytes create;
    // Eight 32-bit values, the 32 bytes the test bridge keeps. The 3 is what QualityForScale gives
    // for 2.0.
    for (const u32 value : {ColorWidth, ColorHeight, OutputWidth, OutputHeight, 3u, 0u, 0u, 1u}) {
        create.U32(value);
    }
    // Four resources of 48 bytes and five 32-bit values make the 212 bytes the test bridge keeps.
    Bytes evaluate;
    for (const Dlss::Resource& r : {frame.color, frame.depth, frame.motion, frame.output}) {
        evaluate.Resource(r);
    }
    evaluate.F32(-0.25f);
    evaluate.F32(0.125f);
    // The reset flag travels as a full 32-bit one, not as a single byte.
    evaluate.U32(1);
    evaluate.F32(16.6f);
    evaluate.F32(0.5f);
    std::printf("child: create record %s\n",
                ReadBytes("create.bin") == create.data ? "exact" : "differs");
    std::printf("child: evaluate record %s\n",
                ReadBytes("evaluate.bin") == evaluate.data ? "exact" : "differs");

    // Counts texels, not channels: a texel with one or four bad channels adds 1. A nearest blit at
    // twice the size repeats each input texel in a 2 x 2 block, so output (5, 3) must equal input
    // (2, 1).
    u32 wrong = 0;
    const auto* out = static_cast<const u16*>(readback.mapped);
    for (u32 y = 0; y < OutputHeight; ++y) {
        for (u32 x = 0; x < OutputWidth; ++x) {
            wrong += std::memcmp(out + 4 * (y * OutputWidth + x), ColorTexel(x / 2, y / 2).data(),
                                 8) != 0;
        }
    }
    std::printf("child: output texels wrong %u of %u\n", wrong, OutputWidth * OutputHeight);

    // Released by hand while the instance still lives. The parent expects a single release_feature
    // before shutdown, so tearing down the instance afterwards must not release again.
    dlss.ReleaseFeature();
    std::printf("child: after release has=%d\n", dlss.HasFeature(desc));
}

// Counts instead of searching, because a list merged from the renderer's and the bridge's wishes
// could name an extension twice; the parent expects x0 or x1.
u32 EnabledTimes(const Vulkan::Instance& instance, const char* name) {
    u32 times = 0;
    for (const char* enabled : instance.GetEnabledExtensions()) {
        times += std::strcmp(enabled, name) == 0;
    }
    return times;
}

} // namespace

int main() {
    // Has to happen before the instance is built, as start-up looks at the vendor then. The text
    // is read as hexadecimal, so "10de" becomes 0x10DE; without the variable the device's own
    // vendor counts.
    if (const char* vendor = std::getenv("DLSS_CHILD_VENDOR")) {
        Vulkan::DlssTesting::SetVendorId(static_cast<u32>(std::strtoul(vendor, nullptr, 16)));
    }
    {
        // As the test device is made: validation when the environment asks.
        const Vulkan::PresenterOptions options = Vulkan::ReadPresenterOptions();
        // The enclosing block ends the instance's life before main returns, so the bridge's
        // shutdown is still part of a normal run.
        Vulkan::Instance instance{-1, options.validation, options.instance};
        Dlss* const dlss = instance.GetDlss();
        // The pointer is null when start-up made no front end at all, which is a different answer
        // from one that exists but is unavailable. Each use is guarded so that null prints get=0
        // available=0 and no problem text.
        std::printf("child: get=%d available=%d problem=[%s]\n", dlss != nullptr,
                    dlss != nullptr && dlss->Available(),
                    dlss != nullptr ? dlss->Problem().c_str() : "");
        std::printf("child: device extensions external_memory_fd x%u push_descriptor x%u\n",
                    EnabledTimes(instance, "VK_KHR_external_memory_fd"),
                    EnabledTimes(instance, "VK_KHR_push_descriptor"));
        if (dlss != nullptr) {
            // Before any feature: nothing reaches the bridge.
            VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
                std::printf("child: early evaluate=%d\n", dlss->Evaluate(cmd, {}));
            });
            if (dlss->Available()) {
                RunFrame(instance, *dlss);
            } else {
                // Creation must answer 0 here, and the parent's exact list of calls shows that no
                // create_feature got through.
                VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
                    std::printf("child: create while unavailable=%d\n",
                                dlss->CreateFeature(cmd, {}));
                });
                // Reaches the bridge only through a table of this version.
                dlss->ReleaseFeature();
            }
        }
    }
    std::fflush(stdout);
    return 0;
}
