// Image and sampler resources of a stage: T#s resolved through the
// image-descriptor cache and the texture cache, moved to a layout the shader
// can use; S#s checked and turned into cached samplers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "gpu/zarn/zarn_threads.h"
#include "video_core/draw/capture_notes.h"
#include "video_core/draw/binding/draw_binding.h"
#include "video_core/draw/prep.h"
#include "video_core/diagnostics/frame_capture.h"
#include "video_core/draw/binding/frame_capture_binding.h"
#include "video_core/vulkan/instance.h"
#include "video_core/draw/pipelines/binding.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/upscale/temporal_upscaler.h"

namespace Vulkan {

namespace {

// BindSamplers joins these two registers, low word first, into the 64-bit border colour value that
// it checks and hands to GetSampler.
constexpr u32 TaBcBaseAddr = 0xA020;
constexpr u32 TaBcBaseAddrHi = 0xA021;

// Bits of the runtime's mask of switched-off optimisations read here.
constexpr u32 DescCacheOff = 5;
// With this bit set the descriptor cache still finds its entries, but each bind asks the texture
// cache for the image again instead of taking the stored id.
constexpr u32 ResolvedEntriesOff = 10;
constexpr u32 SceneProxiesOff = 48;

// Binding flags of an image in the current draw.
constexpr u32 BoundTexture = 1u << 0;
// Tested with BoundAgainWritten in the second pass: either flag rules out a scaled proxy and keeps
// the stage's set from being recorded.
constexpr u32 BoundTarget = 1u << 1;
constexpr u32 Superseded = 1u << 2;
// Set in the first pass when a written resource reaches an image that the draw has already bound
// as a texture.
constexpr u32 BoundAgainWritten = 1u << 3;

// How the draw uses an image.
constexpr u32 UsedSampled = 1u << 0;
constexpr u32 UsedStorage = 1u << 1;

bool Disabled(u32 bit) {
    return ZarnRuntime::OptimizationDisabled(bit);
}

// The guest values no image can have: an address past the 40-bit space, the
// data formats without a meaning, the number formats without one.
bool RejectedSharp(const AmdGpu::Image& sharp) {
    const u32 data_format = static_cast<u32>(sharp.RawDataFormat());
    const u32 num_format = static_cast<u32>(sharp.RawNumberFormat());
    // Raw field values are compared, so values without a named format are caught too. The address
    // limit is exclusive: 0xFF'FFFF'FFFF passes and 1 << 40 does not.
    return sharp.BaseAddress() >= (1ull << 40) || data_format == 15 ||
           (data_format >= 23 && data_format <= 31) || data_format == 42 || data_format == 43 ||
           num_format == 8 || num_format == 14 || num_format == 15;
}

// Packs what changes the meaning of a T# into the low three bits, so a written array gives 1 + 4 =
// 5. The value goes into the key and the entry match, which keeps the sampled and the storage use
// of one T# in separate entries.
u32 ResourceFlags(const Shader::ImageResource& resource) {
    return (resource.is_written ? 1u : 0u) | (resource.is_depth ? 2u : 0u) |
           (resource.is_array ? 4u : 0u);
}

} // namespace

// Mixes the 32 bytes of the T# and the resource flags into the number that picks a cache set. The
// key is not stored in the entry: CachedImageDescEntry compares the whole T# and flags, so two T#s
// with one key compete for a set but are never confused.
u64 DrawBinding::ImageKey(const AmdGpu::Image& sharp, u32 flags) {
    constexpr u64 M = 0xff51afd7ed558ccdull;
    std::array<u64, 4> q{};
    // Copies exactly 32 bytes, so raw must hold at least that many. The copy also avoids reading
    // its words through a pointer of another type.
    std::memcpy(q.data(), sharp.raw.data(), sizeof(q));
    u64 h = ((u64{flags} * 0x9e3779b97f4a7c15ull) ^ q[0]) * M;
    for (u32 i = 1; i < 4; ++i) {
        h = ((h >> 32) ^ q[i] ^ h) * M;
    }
    // Folds the high half into the low half, because the cache picks its set from the low bits.
    return (h >> 32) ^ h;
}

// Finds or builds the entry for a T# in a two-way set. On return `unresolved` always describes
// this T#; the image id and `resolved` count only if tc_generation equals the registry version.
// The entry isn't stamped as in use here: BindTextures does that once it keeps a pointer into it.
DrawBinding::ImageDescEntry&
DrawBinding::CachedImageDescEntry(const AmdGpu::Image& sharp, const Shader::ImageResource& resource,
                                  u64 key) {
    const u32 flags = ResourceFlags(resource);
    const bool cache_on = !Disabled(DescCacheOff);
    // The mask works as a modulus only while DescCacheSets is a power of two. Each set is two
    // neighbouring entries: set 5 is entries 10 and 11.
    ImageDescEntry* set = &(*image_desc_cache)[(key & (DescCacheSets - 1)) * 2];
    const auto matches = [&](const ImageDescEntry& entry) {
        return entry.flags == flags && entry.sharp == sharp;
    };
    ImageDescEntry* entry = nullptr;
    if (cache_on) {
        for (u32 i = 0; i < 2 && entry == nullptr; ++i) {
            if (matches(set[i])) {
                entry = &set[i];
            }
        }
    }
    if (entry == nullptr) {
        // Entries handed out by this stage bind are in use: never evicted
        // under it.
        ImageDescEntry* victim = set[1].last_use < set[0].last_use ? &set[1] : &set[0];
        // The older way is preferred, but a stage_textures element may point into it. Then the
        // other way is taken, and if that one is stamped as well the overflow list is used.
        if (victim->bind_stamp == bind_stamp) {
            victim = victim == &set[0] ? &set[1] : &set[0];
        }
        if (victim->bind_stamp == bind_stamp) {
            // The overflow list holds a stage's worth; past it the oldest
            // overflow entry of this stage is rebuilt in place.
            victim = &(*desc_overflow)[overflow_used % DescCacheOverflow];
            ++overflow_used;
            // ResourceFlags never exceeds 7, so this value can't match, and the entry is rebuilt
            // below even if it held the same T#.
            victim->flags = 0xFFFFFFFF;
        }
        entry = victim;
    }
    // The clock rises on hits and on rebuilds alike, which makes the smaller last_use of a set the
    // one used longer ago.
    entry->last_use = ++use_clock;
    // With the cache switched off the victim may still hold this very T#. Testing cache_on here
    // forces the rebuild anyway.
    if (matches(*entry) && cache_on) {
        return *entry;
    }
    entry->unresolved.info = VideoCore::ImageInfo{sharp, resource};
    entry->unresolved.view_info = VideoCore::ImageViewInfo{sharp, resource};
    entry->unresolved.type = resource.is_written ? VideoCore::TextureCache::BindingType::Storage
                                                 : VideoCore::TextureCache::BindingType::Texture;
    entry->sharp = sharp;
    entry->flags = flags;
    // A generation that stands for no lookup yet: it sends the caller to FindImage. The id and the
    // view memo are reset with it because they belong to the T# that was here before.
    entry->tc_generation = ~0ull;
    entry->image_id = VideoCore::NullImageId;
    entry->view_memo = {};
    return *entry;
}

// Binds a stage's images, then its samplers. The first pass finds all images and marks their use;
// the second makes views, layouts and infos. They are separate because a later lookup can replace
// an image found earlier, and a layout depends on every use of the image in the stage. `index` and
// `bindings.binding` run on across calls, and `barrier` is only ever switched on. When a list is
// full, `overflowed` is set and the method returns with the stage partly bound.
void DrawBinding::BindTextures(const Shader::Info& info, const PreparedStage* prepared,
                               Shader::Backend::Bindings& bindings, u32& index, bool& barrier,
                               bool on_helper, const AmdGpu::Regs& regs) {
    // A stage without images has nothing to look up, record or describe:
    // only its samplers, without the full bind's scratch set-up.
    if (info.images.empty()) {
        BindSamplers(info, prepared, bindings, index, regs);
        return;
    }
    // A prepared stage whose images are as its set recorded them binds from
    // the set; the helper never takes one (the sets are this thread's).
    TextureSet* set = nullptr;
    if (!on_helper) {
        // Taken before the call, because the infos for this stage are read from this position on.
        const u32 first = static_cast<u32>(image_infos.size());
        if (BindTexturesFromSet(info, prepared, barrier, set)) {
            for (u32 i = 0; i < info.images.size(); ++i) {
                vk::WriteDescriptorSet& write = TakeWrite(index);
                write.dstBinding = bindings.binding++;
                write.dstArrayElement = 0;
                // One descriptor per image is enough here: a set is kept only if its record count
                // equals the number of images.
                write.descriptorCount = 1;
                write.descriptorType = vk::DescriptorType::eSampledImage;
                write.pImageInfo = &image_infos[first + i];
            }
            BindSamplers(info, prepared, bindings, index, regs);
            return;
        }
    }
    // The set handed out is recorded only if every texture was sampled
    // plainly, its view known.
    bool recordable = set != nullptr;
    u32 recorded = 0;
    // Notes one image for the set, in binding order. Once `recordable` is false the calls do
    // nothing, and the set loses its key at the end.
    const auto record = [&](VideoCore::ImageId id, vk::ImageView view,
                            const VideoCore::Image* image, const VideoCore::SubresourceRange& range,
                            bool proxy) {
        if (!recordable) {
            return;
        }
        // The records array is full, so the stage can't be kept as a set. Binding itself goes on
        // as usual.
        if (recorded == MaxSetImages) {
            recordable = false;
            return;
        }
        set->records[recorded++] = {id, view, image != nullptr ? image->backing : nullptr, range,
                                    static_cast<u8>(proxy ? 1 : 0)};
    };

    stage_textures.clear();
    image_binding_counts.clear();
    desc_scratch_used = 0;
    overflow_used = 0;
    // Entries stamped by earlier binds become free to evict with this step. It has to come before
    // the first CachedImageDescEntry call of the bind.
    ++bind_stamp;
    // Read once for the whole pass. An entry resolved after the registry moves on during this bind
    // carries the newer number, so it is first reused by a later bind.
    const u64 generation = texture_cache.RegistryVersion();
    const SceneTargets* scene = services.scene_targets;
    // Only this thread looks at proxies, and only while the raster size differs from 1920 by 1080
    // in at least one dimension.
    const bool proxies = !on_helper && scene != nullptr && !Disabled(SceneProxiesOff) &&
                         !(scene->raster_width == 1920 && scene->raster_height == 1080);
    const TemporalUpscaler* upscaler = services.upscaler;
    const bool warn_meta = services.warn_meta_texture;

    // Hands out a cleared description that stays put until the next bind resets the counter, since
    // stage_textures keeps pointers to it. A null result means `overflowed` is already set, and
    // the callers return at once.
    const auto scratch = [&]() -> VideoCore::TextureCache::ImageDesc* {
        if (desc_scratch_used == MaxDescScratch) {
            overflowed = true;
            return nullptr;
        }
        VideoCore::TextureCache::ImageDesc* desc = &(*desc_scratch)[desc_scratch_used++];
        *desc = {};
        return desc;
    };

    for (u32 i = 0; i < info.images.size(); ++i) {
        const Shader::ImageResource& resource = info.images[i];
        const AmdGpu::Image sharp = StageImage(info, prepared, i);
        const u64 address = sharp.BaseAddress();
        if (warn_meta && address != 0 && texture_cache.FindSurfaceMeta(address)) {
            LOG_WARNING(Render_Vulkan, "Unexpected metadata read by a shader (texture)");
        }
        // Decided before the rejection test, so an unbound slot is passed over quietly and only a
        // T# with an address and a format is logged as invalid.
        const bool null_image = address == 0 || sharp.RawDataFormat() == AmdGpu::DataFormat{};
        const bool rejected = !null_image && RejectedSharp(sharp);
        if (rejected) {
            LOG_WARNING(Render_Vulkan,
                        "Rejecting invalid T# address={:#x}, pitch={}, width={}, data_format={}, "
                        "num_format={}",
                        address, AmdGpu::Bits(sharp.raw[4], 13, 14),
                        AmdGpu::Bits(sharp.raw[2], 0, 14), static_cast<u32>(sharp.GetDataFmt()),
                        static_cast<u32>(sharp.GetNumberFmt()));
        }
        if (null_image || rejected) {
            if (stage_textures.size() == stage_textures.capacity()) {
                overflowed = true;
                return;
            }
            VideoCore::TextureCache::ImageDesc* desc = scratch();
            if (desc == nullptr) {
                return;
            }
            // The slot is kept with the null image, and one count is pushed for it. Skipping it
            // would shift image_binding_counts against info.images, and each later image would
            // land on the wrong binding.
            stage_textures.push_back({VideoCore::NullImageId, desc, nullptr});
            image_binding_counts.push_back(1);
            continue;
        }
        // The pipeline's layout was made with the same count for this T#.
        const u32 count = ImageBindingCount(resource, sharp);
        // A first filter on the resource alone. Whether the draw also writes the image is known
        // only after this pass, so the second pass checks again.
        const bool candidate =
            proxies && count == 1 && !resource.is_written && resource.mip_storage == 0;
        // A prepared stage brings its hashes along. The hash only chooses the set, as the entry is
        // matched on the T# itself.
        const u64 key = prepared != nullptr ? prepared->image_hashes[i]
                                            : ImageKey(sharp, ResourceFlags(resource));
        ImageDescEntry& entry = CachedImageDescEntry(sharp, resource, key);
        for (u32 j = 0; j < count; ++j) {
            if (stage_textures.size() == stage_textures.capacity()) {
                overflowed = true;
                return;
            }
            VideoCore::ImageId id = VideoCore::NullImageId;
            VideoCore::TextureCache::ImageDesc* desc = nullptr;
            ImageDescEntry* used_entry = nullptr;
            // The registry hasn't changed since this entry was resolved, so its id still holds and
            // FindImage is skipped. Resources bound by mip level never come this way, since their
            // level range differs from the one in the entry.
            if (resource.mip_storage == 0 && entry.tc_generation == generation &&
                !Disabled(ResolvedEntriesOff)) {
                // `desc` now points into the entry, so it must not be evicted or rewritten before
                // the stage is done.
                entry.bind_stamp = bind_stamp;
                id = entry.image_id;
                desc = &entry.resolved;
                used_entry = &entry;
            } else {
                desc = scratch();
                if (desc == nullptr) {
                    return;
                }
                *desc = entry.unresolved;
                if (resource.mip_storage == 1) {
                    // Each binding gets one level of its own: with base level 2 and a count of 3,
                    // the bindings show levels 2, 3 and 4.
                    desc->view_info.range.base.level =
                        static_cast<u16>(desc->view_info.range.base.level + j);
                    desc->view_info.range.extent.levels = 1;
                } else if (resource.mip_storage == 2) {
                    // Here one fixed level, relative to the T#'s base level, is bound: base 2 with
                    // mip_level 3 gives level 5.
                    desc->view_info.range.base.level =
                        static_cast<u16>(desc->view_info.range.base.level + resource.mip_level);
                    desc->view_info.range.extent.levels = 1;
                }
                const u64 before = texture_cache.RegistryVersion();
                id = texture_cache.FindImage(*desc, false);
                // A lookup that changed the registry is not stored, since its result would be tied
                // to a version already gone. An entry stamped in this bind is left alone too,
                // because an earlier texture may be pointing at its `resolved`.
                if (resource.mip_storage == 0 && texture_cache.RegistryVersion() == before &&
                    entry.bind_stamp != bind_stamp) {
                    entry.tc_generation = before;
                    entry.image_id = id;
                    entry.resolved = *desc;
                    entry.view_memo = {};
                }
            }
            VideoCore::Image* image = &texture_cache.GetImage(id);
            texture_cache.TouchImage(*image);
            // The swap to the depth image comes after the entry is stored. The entry keeps the id
            // that was looked up, and the association is asked for again on each bind.
            if (const auto depth =
                    texture_cache.GetAssociatedDepth(*image, desc->view_info.format)) {
                id = *depth;
                image = &texture_cache.GetImage(id);
                texture_cache.TouchImage(*image);
            }
            image->last_use_tick.store(scheduler.CurrentTick(), std::memory_order_relaxed);
            // Tested before BoundTexture is set below. The other way round, an image's first
            // written binding would already count as a second one.
            if ((image->binding & BoundTexture) != 0 && resource.is_written) {
                image->binding |= BoundAgainWritten;
            }
            image->binding |= BoundTexture;
            if (FrameCapture::state.load(std::memory_order_relaxed) != 0) {
                FrameCapture::CaptureSampled(image->info, resource.is_written != 0, sharp,
                                             desc->view_info);
            }
            stage_textures.push_back({id, desc, used_entry, candidate});
        }
        // Held in eight bits, so a resource can have at most 255 bindings.
        image_binding_counts.push_back(static_cast<u8>(count));
    }

    // Second pass: views, layouts and descriptors, in binding order.
    const u32 first_info = static_cast<u32>(image_infos.size());
    // The descriptor writes keep pointers into image_infos, so the list must not grow past its
    // capacity. The whole stage is checked before the first push.
    if (first_info + stage_textures.size() > image_infos.capacity()) {
        overflowed = true;
        return;
    }
    for (StageTexture& texture : stage_textures) {
        if (texture.id == VideoCore::NullImageId) {
            // An info with a null view, which Vulkan accepts when the nullDescriptor feature is
            // on. Its place in the list keeps the later infos lined up with their bindings.
            image_infos.push_back({vk::Sampler{}, vk::ImageView{}, vk::ImageLayout::eGeneral});
            record(VideoCore::NullImageId, {}, nullptr, {}, false);
            continue;
        }
        VideoCore::Image* image = &texture_cache.GetImage(texture.id);
        texture_cache.TouchImage(*image);
        if ((image->binding & Superseded) != 0) {
            // Overlap resolution replaced the image while this draw was
            // bound: look the description up again.
            image->binding = 0;
            VideoCore::TextureCache::ImageDesc* desc = scratch();
            if (desc == nullptr) {
                return;
            }
            *desc = *texture.desc;
            texture.desc = desc;
            // The entry's view memo belongs to the replaced image, so the new one is looked up
            // without it. The description is copied for a like reason: a cached `resolved` must
            // not be changed by this lookup.
            texture.entry = nullptr;
            texture.id = texture_cache.FindImage(*desc, false);
            image = &texture_cache.GetImage(texture.id);
            image->binding |= BoundTexture;
            recordable = false;
        }
        draw_images.push_back(texture.id);
        texture_cache.TouchImage(*image);
        // Only an image taken from a resolved entry has a memo. One looked up in this bind has
        // none yet and gets the benefit from a later bind on.
        VideoCore::GuestTextureCache::ViewMemo* memo =
            texture.entry != nullptr ? &texture.entry->view_memo : nullptr;
        VideoCore::ImageView& view =
            texture_cache.FindTexture(texture.id, *texture.desc, memo, !on_helper);
        const bool storage = texture.desc->type == VideoCore::TextureCache::BindingType::Storage;
        // A scaled proxy that holds the image's current contents is
        // sampled in its place, unless the draw also renders to the image or
        // the upscaler redirects it.
        if (texture.proxy_candidate && !storage &&
            (image->binding & (BoundTarget | BoundAgainWritten)) == 0 &&
            !(upscaler != nullptr && upscaler->SampledRedirected(texture.id))) {
            const SceneTargets::Sample sample =
                services.scene_targets->SampleProxy(*image, texture.desc->view_info);
            // The proxy brings its own view and layout, so the image itself is not transitioned.
            // Without a usable proxy the code falls through to the normal path.
            if (sample.ok) {
                image->usage |= UsedSampled;
                image_infos.push_back({vk::Sampler{}, sample.view, sample.layout});
                record(texture.id, sample.view, image, texture.desc->view_info.range, true);
                ++texture_set_counters.proxy_samples;
                continue;
            }
        }
        const bool depth = (image->aspect_mask & vk::ImageAspectFlagBits::eDepth) ==
                           vk::ImageAspectFlagBits::eDepth;
        // Taken from the view rather than the description, so the transition covers the levels and
        // layers that the view really shows.
        const VideoCore::SubresourceRange range = view.info.range;
        vk::ImageLayout layout = vk::ImageLayout::eGeneral;
        if (image->backing != nullptr) {
            // The image is sampled while the draw also renders to it or writes it. Depth images
            // are left out and keep a read-only layout when they are sampled.
            const bool feedback =
                (image->binding & (BoundTarget | BoundAgainWritten)) != 0 && !depth;
            if (feedback && instance.SupportsAttachmentFeedbackLoop() &&
                (image->binding & BoundTarget) != 0) {
                layout = vk::ImageLayout::eAttachmentFeedbackLoopOptimalEXT;
                // No range is passed here, unlike the two transitions below, which are limited to
                // the view's part of the image.
                barrier |= runtime.Transit(image, layout, vk::PipelineStageFlagBits2::eAllGraphics,
                                           vk::AccessFlagBits2::eShaderRead);
            } else if (feedback || storage) {
                // The general layout allows reads and writes at once. Images bound twice with a
                // write also come here when they are no target, even on a device with feedback
                // loop support.
                barrier |= runtime.Transit(
                    image, layout, vk::PipelineStageFlagBits2::eAllCommands,
                    vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite, &range);
            } else {
                layout = depth ? vk::ImageLayout::eDepthStencilReadOnlyOptimal
                               : vk::ImageLayout::eShaderReadOnlyOptimal;
                barrier |= runtime.Transit(image, layout, vk::PipelineStageFlagBits2::eAllCommands,
                                           vk::AccessFlagBits2::eShaderRead, &range);
            }
        }
        image->usage |= storage ? UsedStorage : UsedSampled;
        // The layout chosen depends on how the draw writes the image, which the stage's own T#s
        // don't tell, so it can't be replayed from a set.
        if (storage || (image->binding & (BoundTarget | BoundAgainWritten)) != 0) {
            recordable = false;
        }
        vk::ImageView handle = view.Handle();
        if (upscaler != nullptr && upscaler->Enabled()) {
            // Placed after the transition and before the push, so the info and the record both
            // take `handle` and `layout` as they stand after this call.
            services.upscaler->RedirectSampled(texture.id, texture.desc->view_info, handle, layout);
        }
        image_infos.push_back({vk::Sampler{}, handle, layout});
        record(texture.id, handle, image, range, false);
    }
    if (set != nullptr) {
        // The counts differ when a resource took several bindings, and a set has no room for that.
        // The registry version is read only now, after this bind's own lookups, so they don't
        // outdate the set at once.
        if (recordable && recorded == info.images.size()) {
            set->tc_generation = texture_cache.RegistryVersion();
            set->scene_generation = scene != nullptr ? scene->generation : 0;
            set->count = recorded;
        } else {
            // The records may be half overwritten by now, so the key is cleared rather than left
            // to name contents that are gone.
            set->key = 0;
        }
    }

    // One write per resource over its consecutive bindings.
    u32 next_info = first_info;
    // With counts 1 and 3 starting at binding 4, the first write covers binding 4 and the second 5
    // to 7, leaving 8 as the next. Vulkan lets a write run on into the following bindings when its
    // count exceeds the first one's array size.
    for (u32 i = 0; i < image_binding_counts.size(); ++i) {
        const u32 count = image_binding_counts[i];
        const bool storage = info.images[i].is_written;
        vk::WriteDescriptorSet& write = TakeWrite(index);
        write.dstBinding = bindings.binding;
        write.dstArrayElement = 0;
        write.descriptorCount = count;
        write.descriptorType =
            storage ? vk::DescriptorType::eStorageImage : vk::DescriptorType::eSampledImage;
        write.pImageInfo = &image_infos[next_info];
        bindings.binding += count;
        next_info += count;
    }
    BindSamplers(info, prepared, bindings, index, regs);
}

// Binds the samplers after the stage's images, continuing their binding and write numbers.
// BindTextures calls it on each path that completes, including the one for a stage without images.
void DrawBinding::BindSamplers(const Shader::Info& info, const PreparedStage* prepared,
                               Shader::Backend::Bindings& bindings, u32& index,
                               const AmdGpu::Regs& regs) {
    if (info.samplers.empty()) {
        return;
    }
    const bool keep_invalid = services.keep_invalid_samplers;
    static std::atomic<u32> rejections_printed{0};
    const u64 border_read = u64{regs[TaBcBaseAddr]} | (u64{regs[TaBcBaseAddrHi]} << 32);
    // Only the low 40 bits count for the zero test below. GetSampler receives the value as read.
    const u64 border_base = border_read & ((1ull << 40) - 1);
    for (u32 i = 0; i < info.samplers.size(); ++i) {
        const Shader::SamplerResource& resource = info.samplers[i];
        // Checked for each sampler, because the write below keeps a pointer to the element just
        // pushed, and growing the list would leave that pointer dangling.
        if (image_infos.size() == image_infos.capacity()) {
            overflowed = true;
            return;
        }
        AmdGpu::Sampler sharp =
            prepared != nullptr ? prepared->samplers[i] : resource.GetSharp(info);
        // Border colour types below 3 are accepted without a table; from 3 on the base must not be
        // zero.
        const bool valid = sharp.MaxAnisoRatio() < 5 && AmdGpu::Bits(sharp.raw[0], 29, 2) != 3 &&
                           sharp.MipFilter() != 3 &&
                           (sharp.BorderColorType() < 3 || border_base != 0);
        if (!valid && !keep_invalid) {
            // The counter is shared by all calls, so stderr gets 20 lines in total, while the log
            // gets one for each rejection.
            if (rejections_printed.fetch_add(1, std::memory_order_relaxed) < 20) {
                std::fprintf(stderr,
                             "fhmox: rejected S# (max_aniso=%u filter_mode=%u mip_filter=%u "
                             "border=%u)\n",
                             sharp.MaxAnisoRatio(), AmdGpu::Bits(sharp.raw[0], 29, 2),
                             sharp.MipFilter(), sharp.BorderColorType());
            }
            LOG_WARNING(Render_Vulkan,
                        "Rejecting invalid S# max_aniso={}, filter_mode={}, mip_filter={}, "
                        "border_color_type={}, border_color_base={:#x}",
                        sharp.MaxAnisoRatio(), AmdGpu::Bits(sharp.raw[0], 29, 2), sharp.MipFilter(),
                        sharp.BorderColorType(), (border_read << 8) & 0xFFFF'FFFF'FF00ull);
            // A default S# takes the place of the rejected one, so the binding is still filled and
            // the samplers after it keep their numbers.
            sharp = AmdGpu::Sampler{};
        }
        const bool depth = resource.is_depth != 0;
        // Depth samplers get no mip bias; the others take the scene's. The capture note below
        // repeats the same choice and must stay in step with it.
        const vk::Sampler sampler = texture_cache.GetSampler(
            sharp, AmdGpu::BorderColorBuffer{border_read}, depth, depth ? 0.0f : scene_mip_bias);
        if (FrameCapture::state.load(std::memory_order_relaxed) != 0) {
            FrameCapture::SamplerState(
                CaptureNotes::SamplerState(i, sharp, depth ? 0.0f : scene_mip_bias, depth));
        }
        // A descriptor of type eSampler uses only the sampler field, so the null view and the
        // layout are not read.
        image_infos.push_back({sampler, vk::ImageView{}, vk::ImageLayout::eGeneral});
        vk::WriteDescriptorSet& write = TakeWrite(index);
        write.dstBinding = bindings.binding++;
        write.dstArrayElement = 0;
        write.descriptorCount = 1;
        write.descriptorType = vk::DescriptorType::eSampler;
        write.pImageInfo = &image_infos.back();
    }
}

} // namespace Vulkan
