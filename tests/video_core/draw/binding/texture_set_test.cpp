// Texture sets: a prepared stage bound again with nothing changed binds
// from its set the descriptors the full bind made, and draws the same
// pixels, a recorded scene proxy included while it is current;
// registrations, scene proxies, storage images, the switch and a frame
// capture keep the sets out or make them miss, counted by kind.
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "../../texture_cache/descriptor_builders.h"
#include "binding_support.h"
#include "gpu/zarn/zarn_threads.h"
#include "video_core/draw/prep.h"
#include "video_core/diagnostics/frame_capture_request.h"
#include "video_core/upscale/scene/scene_resolution.h"

namespace {

using namespace BindTest;

constexpr u64 TextureAddress = Base + 0x10000;
constexpr u64 OtherAddress = Base + 0x40000;
// Enough for the surface's padded rows.
constexpr u64 TextureBytes = 0x20000;

AmdGpu::Image Surface(u64 address) {
    return TestDescriptors::Texture2D(8, 8).Address(address);
}

// The pixel shader's stage as draw preparation would have prepared it.
struct Prepared {
    Prepared(const Shader::Info& info, const AmdGpu::Image& texture, u64 key)
        : sharp{texture}, image_key{key}, buffers(info.buffers.size()) {
        for (u32 i = 0; i < info.buffers.size(); ++i) {
            if (info.buffers[i].buffer_type == static_cast<u32>(Shader::BufferType::Guest)) {
                buffers[i] = info.buffers[i].GetSharp(info);
            }
        }
        draw = std::make_unique<Vulkan::PreparedDraw>();
        draw->num_stages = 1;
        Vulkan::PreparedStage& stage = draw->stages[0];
        stage.info = &info;
        stage.images = &sharp;
        stage.image_hashes = &image_key;
        stage.samplers = &sampler;
        stage.buffers = buffers.data();
        stage.num_images = static_cast<u32>(info.images.size());
        stage.num_samplers = static_cast<u32>(info.samplers.size());
        stage.num_buffers = static_cast<u32>(info.buffers.size());
    }
    const Vulkan::PreparedStage& Stage() const { return draw->stages[0]; }

    AmdGpu::Image sharp;
    u64 image_key;
    AmdGpu::Sampler sampler{};
    std::vector<AmdGpu::Buffer> buffers;
    std::unique_ptr<Vulkan::PreparedDraw> draw;
};

struct Bound {
    vk::ImageView view;
    vk::ImageLayout layout;
    vk::Sampler sampler;
    std::vector<u8> pixels;
};

// Binds with the prepared draw (or none), draws and reads the target back.
Bound BindAndDraw(DrawSetup& setup, const Vulkan::GraphicsPipeline& pipeline,
                  const Prepared* prepared) {
    Vulkan::DrawBinding& binding = setup.binding;
    binding.deferred_draw = prepared != nullptr ? prepared->draw.get() : nullptr;
    EXPECT_TRUE(binding.BindResources(&pipeline, setup.draw.regs));
    Bound bound{};
    for (const vk::WriteDescriptorSet& write : binding.set_writes) {
        if (write.descriptorType == vk::DescriptorType::eSampledImage) {
            bound.view = write.pImageInfo->imageView;
            bound.layout = write.pImageInfo->imageLayout;
        } else if (write.descriptorType == vk::DescriptorType::eSampler) {
            bound.sampler = write.pImageInfo->sampler;
        }
    }
    bound.pixels = setup.Draw(pipeline, false, 3);
    return bound;
}

void FillTexture(DrawSetup& setup, u64 address, u32 seed) {
    for (u64 i = 0; i < TextureBytes; i += 4) {
        const u32 texel = 0xFF000000u | static_cast<u32>(((i + seed) * 0x9E3779B1u) >> 8);
        std::memcpy(setup.guest.Bytes(address - Base + i), &texel, 4);
    }
}

struct SetFixture : ::testing::Test {
    SetFixture() {
        FillTexture(setup, TextureAddress, 0);
        FillTexture(setup, OtherAddress, 0x40);
        std::array<u32, 16> data{};
        const AmdGpu::Image sharp = Surface(TextureAddress);
        std::memcpy(data.data(), sharp.raw.data(), 32);
        setup.SetUserData(DrawSetup::PsPgmLo, data, 12);
        pipeline = setup.Lookup();
        ps = pipeline != nullptr ? pipeline->GetStages()[0] : nullptr;
    }
    ~SetFixture() override { ZarnRuntime::DisabledOptimizations().store(0); }

    Prepared Prepare(u64 key) const { return Prepared{*ps, Surface(TextureAddress), key}; }
    u64 Key() const {
        return Vulkan::DrawBinding::ImageKey(Surface(TextureAddress), 0 /* sampled, 2D */);
    }
    const Vulkan::TextureSetCounters& Counters() const {
        return setup.binding.texture_set_counters;
    }

    DrawSetup setup{"vs_corners", "ps_sample"};
    Vulkan::GraphicsPipeline* pipeline = nullptr;
    const Shader::Info* ps = nullptr;
};

// The second bind of an unchanged prepared stage hits and binds what the
// full bind bound (the same view, layout and sampler, the same pixels);
// after the texture cache registers another image the stage misses once by
// generation and records its set again. Hostile keys (0, all ones, one
// sharing the right key's descriptor-cache set) index nothing out of range
// and bind the same texture.
TEST_F(SetFixture, ARepeatedPreparedStageHitsAndBindsWhatTheFullBindBound) {
    ASSERT_NE(pipeline, nullptr);
    const Bound guest = BindAndDraw(setup, *pipeline, nullptr);
    EXPECT_EQ(Counters().hits + Counters().misses, 0u) << "no prepared stage, no set";
    EXPECT_NE(DrawSetup::Texel(guest.pixels, 40, 24), (std::array<u8, 4>{0, 0, 0, 0}));

    for (const u64 key : {Key(), u64{0}, ~u64{0}, Key() ^ (u64{1} << 40)}) {
        SCOPED_TRACE(key);
        const Prepared prepared = Prepare(key);
        const Vulkan::TextureSetCounters before = Counters();
        const Bound full = BindAndDraw(setup, *pipeline, &prepared);
        EXPECT_EQ(Counters().misses - before.misses, 1u);
        EXPECT_EQ(Counters().hits - before.hits, 0u);
        const Bound from_set = BindAndDraw(setup, *pipeline, &prepared);
        EXPECT_EQ(Counters().hits - before.hits, 1u);
        for (const Bound* bound : {&full, &from_set}) {
            EXPECT_EQ(bound->view, guest.view);
            EXPECT_EQ(bound->layout, guest.layout);
            EXPECT_EQ(bound->sampler, guest.sampler);
            EXPECT_EQ(bound->pixels, guest.pixels);
        }
    }

    const Prepared prepared = Prepare(Key());
    BindAndDraw(setup, *pipeline, &prepared);
    const Vulkan::TextureSetCounters before = Counters();
    // Another image registered: every set recorded before is stale.
    VideoCore::TextureCache::ImageDesc other{};
    Shader::ImageResource resource{};
    other.info = VideoCore::ImageInfo{Surface(OtherAddress), resource};
    other.view_info = VideoCore::ImageViewInfo{Surface(OtherAddress), resource};
    ASSERT_NE(setup.caches.textures.FindImage(other, false), VideoCore::NullImageId);
    const Bound after = BindAndDraw(setup, *pipeline, &prepared);
    EXPECT_EQ(Counters().generation - before.generation, 1u);
    EXPECT_EQ(after.pixels, guest.pixels);
    BindAndDraw(setup, *pipeline, &prepared);
    EXPECT_EQ(Counters().hits - before.hits, 1u);
}

// A recorded image that got a scene proxy fails the hit's image check; a
// slot another stage's set took misses as "other key".
TEST_F(SetFixture, ProxiedImagesAndOtherSetsMissByKind) {
    ASSERT_NE(pipeline, nullptr);
    Vulkan::SceneTargets scene{setup.instance, setup.draw.scheduler, setup.runtime,
                               setup.caches.textures};
    Vulkan::DrawBinding binding{
        setup.instance,        setup.draw.scheduler,
        setup.runtime,         setup.caches.buffers,
        setup.caches.textures, Vulkan::DrawBindingServices{.scene_targets = &scene}};
    const Prepared prepared = Prepare(Key());
    const auto bind = [&] {
        binding.deferred_draw = prepared.draw.get();
        EXPECT_TRUE(binding.BindResources(pipeline, setup.draw.regs));
        binding.ResetBindings(false);
    };
    const Vulkan::TextureSetCounters& counters = binding.texture_set_counters;
    bind();
    EXPECT_EQ(counters.other_key, 1u) << "a free slot holds another key";
    bind();
    EXPECT_EQ(counters.hits, 1u);
    scene.proxied.insert(TextureAddress);
    bind();
    EXPECT_EQ(counters.image_check, 1u);
    // The full bind that followed recorded the set again, unproxied (the
    // scene is at its native size): the check fails again.
    bind();
    EXPECT_EQ(counters.image_check, 2u);
    scene.proxied.clear();
    bind();
    EXPECT_EQ(counters.hits, 2u);
    // With proxies switched off a proxy is no reason to miss.
    ZarnRuntime::DisabledOptimizations().store(u64{1} << 48);
    scene.proxied.insert(TextureAddress);
    bind();
    EXPECT_EQ(counters.hits, 3u);
    EXPECT_EQ(counters.other, 0u);
    EXPECT_EQ(counters.generation, 0u);
    scene.proxied.clear();
    setup.draw.scheduler.Finish();
}

// A stage whose full bind sampled a current scene proxy records the proxy
// view; bound again it hits, binds that view in the layout the scene targets
// prepare (back from the attachment layout a pass left it in) and counts a
// proxy sample. Once a clear of the image leaves the proxy stale, the hit's
// image check fails and the full bind samples the image itself.
TEST_F(SetFixture, AProxiedRecordHitsWhileItsProxyIsCurrent) {
    ASSERT_NE(pipeline, nullptr);
    Vulkan::SceneTargets scene{setup.instance, setup.draw.scheduler, setup.runtime,
                               setup.caches.textures};
    // Proxies are sampled only off the native scene size.
    ASSERT_TRUE(scene.SetSize({16, 16}));
    Vulkan::DrawBinding binding{
        setup.instance,        setup.draw.scheduler,
        setup.runtime,         setup.caches.buffers,
        setup.caches.textures, Vulkan::DrawBindingServices{.scene_targets = &scene}};
    const Prepared prepared = Prepare(Key());
    const auto bind_and_draw = [&] {
        binding.deferred_draw = prepared.draw.get();
        EXPECT_TRUE(binding.BindResources(pipeline, setup.draw.regs));
        Bound bound{};
        for (const vk::WriteDescriptorSet& write : binding.set_writes) {
            if (write.descriptorType == vk::DescriptorType::eSampledImage) {
                bound.view = write.pImageInfo->imageView;
                bound.layout = write.pImageInfo->imageLayout;
            }
        }
        PipelineTest::Target target{setup.instance, vk::Format::eR8G8B8A8Unorm, DrawSetup::Size,
                                    DrawSetup::Size};
        if (binding.barrier_needed) {
            setup.runtime.FlushBarriers();
        }
        const vk::CommandBuffer cmd = setup.draw.scheduler.CommandBuffer();
        target.BeginRendering(cmd, {0.0f, 0.0f, 0.0f, 0.0f});
        PipelineTest::SetDrawState(cmd, DrawSetup::Size, DrawSetup::Size);
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline->Handle());
        pipeline->BindResources(binding.set_writes, binding.push_data);
        cmd.draw(3, 1, 0, 0);
        target.EndRendering(cmd);
        binding.ResetBindings(false);
        setup.draw.scheduler.Finish();
        bound.pixels = target.Read();
        return bound;
    };
    const Vulkan::TextureSetCounters& counters = binding.texture_set_counters;

    const Bound native = bind_and_draw();
    const VideoCore::ImageId id =
        setup.caches.textures.FindImageFromRange(TextureAddress, 256, false);
    ASSERT_NE(id, VideoCore::NullImageId);
    VideoCore::Image& image = setup.caches.textures.GetImage(id);
    // The image gets a proxy filled from it, as a scaled pass would make.
    const Shader::ImageResource resource{};
    const VideoCore::ImageViewInfo target_view{Surface(TextureAddress), resource};
    const vk::ImageView proxy_view = scene.Attachment(id, target_view).proxy_view;
    Vulkan::SceneTargets::Entry* entry = scene.FindEntry(image, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->layout, vk::ImageLayout::eColorAttachmentOptimal);

    // The unproxied record fails its check; the full bind samples the proxy.
    const Bound full = bind_and_draw();
    EXPECT_EQ(counters.image_check, 1u);
    EXPECT_EQ(counters.proxy_samples, 1u);
    EXPECT_NE(full.view, native.view);
    EXPECT_NE(full.view, proxy_view) << "sampled through a view of its own";
    EXPECT_EQ(full.pixels, native.pixels) << "the proxy holds the image at twice its size";

    // A later pass renders into the proxy again and leaves it an attachment.
    scene.Attachment(id, target_view);
    ASSERT_EQ(entry->layout, vk::ImageLayout::eColorAttachmentOptimal);
    const Vulkan::TextureSetCounters before = counters;
    const Bound hit = bind_and_draw();
    EXPECT_EQ(counters.hits - before.hits, 1u);
    EXPECT_EQ(counters.misses, before.misses);
    EXPECT_EQ(counters.proxy_samples - before.proxy_samples, 1u);
    EXPECT_EQ(hit.view, full.view);
    EXPECT_EQ(hit.layout, vk::ImageLayout::eShaderReadOnlyOptimal);
    EXPECT_EQ(entry->layout, vk::ImageLayout::eShaderReadOnlyOptimal);
    EXPECT_EQ(hit.pixels, native.pixels);

    // A clear writes the image natively: the proxy no longer holds it, while
    // the image itself stays up to date.
    vk::ClearValue clear{};
    clear.color.float32 = std::array<f32, 4>{0.0f, 1.0f, 0.0f, 1.0f};
    setup.runtime.ClearImage(&image, VideoCore::SubresourceRange{{}, image.info.resources}, clear);
    setup.runtime.FlushBarriers();
    setup.draw.scheduler.Finish();
    ASSERT_FALSE(entry->current);
    const Vulkan::TextureSetCounters stale = counters;
    const Bound after = bind_and_draw();
    ASSERT_TRUE(setup.caches.textures.IsUpToDate(id));
    EXPECT_EQ(counters.image_check - stale.image_check, 1u);
    EXPECT_EQ(counters.hits, stale.hits);
    EXPECT_EQ(counters.proxy_samples, stale.proxy_samples);
    EXPECT_NE(after.view, full.view);
    EXPECT_EQ(DrawSetup::Texel(after.pixels, 40, 24), (std::array<u8, 4>{0, 0xFF, 0, 0xFF}));
}

// Where sets do not apply the stage gets no slot and counts nothing: a
// storage image, a per-mip binding, no prepared stage, bit 45 of the mask,
// a frame capture in progress.
TEST_F(SetFixture, SetsDoNotApplyToStorageImagesTheSwitchOrACapture) {
    ASSERT_NE(pipeline, nullptr);
    const Prepared prepared = Prepare(Key());
    struct Case {
        const char* what;
        bool written;
        u16 mip_storage;
        bool no_prepared;
        u64 mask;
        u32 capture;
    };
    const Case cases[] = {
        {"storage image", true, 0, false, 0, 0},     {"per-mip bindings", false, 1, false, 0, 0},
        {"no prepared stage", false, 0, true, 0, 0}, {"bit 45", false, 0, false, u64{1} << 45, 0},
        {"frame capture", false, 0, false, 0, 1},    {"applies", false, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        Shader::Info info = *ps;
        info.images[0].is_written = c.written;
        info.images[0].mip_storage = c.mip_storage;
        ZarnRuntime::DisabledOptimizations().store(c.mask);
        Vulkan::FrameCapture::state.store(c.capture);
        Vulkan::DrawBinding::TextureSet* slot = nullptr;
        bool barrier = false;
        const Vulkan::TextureSetCounters before = Counters();
        const bool hit = setup.binding.BindTexturesFromSet(
            info, c.no_prepared ? nullptr : &prepared.Stage(), barrier, slot);
        Vulkan::FrameCapture::state.store(0);
        ZarnRuntime::DisabledOptimizations().store(0);
        EXPECT_FALSE(hit) << c.what;
        const bool applies = std::string_view{c.what} == "applies";
        EXPECT_EQ(slot != nullptr, applies) << c.what;
        EXPECT_EQ(Counters().misses - before.misses, applies ? 1u : 0u) << c.what;
    }
}

} // namespace
