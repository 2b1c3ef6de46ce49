// Construction, the page table, registration, LRU stamping and CPU-write
// tracking of the texture cache.
#include "video_core/texture_cache/guest_texture_cache.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "common/xxhash.h"

#include "common/assert.h"
#include "common/log.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_manager.h"
#include "video_core/vulkan/instance.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/sampler.h"

namespace VideoCore {

namespace {

constexpr u64 KiB = 1024;
constexpr u64 MiB = 1024 * KiB;
constexpr u64 GiB = 1024 * MiB;
// Step in which the head and tail of a watched range are released. It is separate from PageBits,
// which sets the granularity of the image page table.
constexpr u64 TrackPage = 4 * KiB;

// Rounds up to whole KiB: 1 becomes 1024, 1024 stays, 0 stays 0. Widening first keeps sizes near 4
// GiB from wrapping. Registration and unregistration both use it, so the amounts added and
// subtracted match.
u64 AlignedSize(u32 size) {
    return (static_cast<u64>(size) + 1023) & ~1023ull;
}

// Forwards each query to the instance and stores no numbers, so callers see current values. It
// holds a reference, so the instance must outlive the report.
class InstanceMemoryReport final : public DeviceMemoryReport {
  public:
    explicit InstanceMemoryReport(const Vulkan::Instance& instance_) : instance{instance_} {}
    bool ReportsUsage() const override { return instance.SupportsMemoryBudget(); }
    bool Integrated() const override {
        return instance.GetProperties().deviceType == vk::PhysicalDeviceType::eIntegratedGpu;
    }
    u64 Usage() const override { return instance.GetDeviceMemoryUsage(); }
    u64 BudgetNow() const override { return instance.GetDeviceMemoryBudgetNow(); }

  private:
    const Vulkan::Instance& instance;
};

} // namespace

ImageBudgets ComputeImageBudgets(bool reports_budget, s64 budget) {
    if (!reports_budget) {
        // Without a budget query the limit is what the allocator may place
        // in device-local memory: both marks stay below it, or the images
        // run the heap dry before the collector ever presses.
        const u64 limit = static_cast<u64>(std::max<s64>(budget, 0));
        // A zero or negative budget gives nothing to scale from, so fixed marks of 1.5 and 3 GiB
        // apply. With a 2 GiB limit the line below gives about 1.2 and 1.6 GiB instead.
        if (limit == 0) {
            return {0, 3 * GiB / 2, 3 * GiB};
        }
        return {0, std::min(3 * GiB / 2, limit / 10 * 6), std::min(3 * GiB, limit / 10 * 8)};
    }
    // Signed arithmetic matters here, since b - gib is negative for budgets under 1 GiB. The outer
    // max then picks the floors p0 and c0, 256 and 512 MiB in that range.
    const s64 b = budget;
    const s64 m = std::min<s64>(b, 8 * GiB);
    const s64 gib = static_cast<s64>(GiB);
    const s64 p0 = b >= gib ? std::min<s64>(b / 4, 3 * gib / 2) : static_cast<s64>(256 * MiB);
    const s64 c0 = b >= gib ? std::min<s64>(b / 2, 3 * gib) : static_cast<s64>(512 * MiB);
    ImageBudgets out;
    // The reserve scales with at most 8 GiB of the budget. For 16 GiB, m is 8 GiB: pressure is
    // min(11.2, 15) = 11.2 GiB, critical min(14.4, 15.5) = 14.4 GiB and trigger 4 GiB. For 2 GiB
    // they are 0.8, 1.5 and 0, as trigger is zero up to 8 GiB.
    out.pressure = static_cast<u64>(std::max(std::min(b - 6 * m / 10, b - gib), p0));
    out.critical =
        static_cast<u64>(std::max(std::min(b - 2 * m / 10, b - static_cast<s64>(512 * MiB)), c0));
    out.trigger = static_cast<u64>((b - m) / 2);
    return out;
}

void WatchLog(u64 watched, const char* event, const Image& image) {
    static std::atomic<u32> lines{0};
    const ImageInfo& info = image.info;
    // A watched address of 0 turns logging off. Comparing the offset with the size avoids overflow
    // in an end address: for an image at 0x1000 of size 0x100, 0x1080 matches and 0x1100 does not.
    if (watched == 0 || watched < info.guest_address ||
        watched - info.guest_address >= info.guest_size) {
        return;
    }
    // The counter is shared by all images and events, and fetch_add returns the old value, so 401
    // lines get through per process. Images that miss the watched address have returned already
    // and use up none of them.
    if (lines.fetch_add(1, std::memory_order_relaxed) >= 401) {
        return;
    }
    std::printf("fhmox: watch %s image %#llx size %#x %ux%ux%u fmt %d bits %u tiled %d flags %#x "
                "uid %llu\n",
                event, static_cast<unsigned long long>(info.guest_address), info.guest_size,
                info.size.width, info.size.height, info.size.depth,
                static_cast<int>(info.pixel_format), info.num_bits, info.props.is_tiled ? 1 : 0,
                image.flags.load(), static_cast<unsigned long long>(image.uid));
    std::fflush(stdout);
}

GuestTextureCache::GuestTextureCache(const Vulkan::Instance& instance_,
                                     Vulkan::Scheduler& scheduler_, Vulkan::Runtime& runtime_,
                                     AmdGpu::Liverpool* liverpool_, BufferCache& buffer_cache_,
                                     PageManager& tracker_, const TextureCacheOptions& options_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, liverpool{liverpool_},
      buffer_cache{buffer_cache_}, tracker{tracker_}, options{options_},
      slot_images{Common::SlotVectorReserved{21}}, slot_image_views{Common::SlotVectorReserved{2}},
      blit_helper{instance, scheduler}, tile_manager{instance, scheduler, runtime,
                                                     buffer_cache.GetStreamBuffer()},
      memory_report{std::make_unique<InstanceMemoryReport>(instance_)} {
    const u32 mode = options.readbacks_mode;
    const char* mode_text = mode == 2
                                ? "precise: GPU-written pages read-protected, ZARN_READBACKS=2"
                            : mode == 1 ? "relaxed, ZARN_READBACKS=1"
                                        : "disabled";
    std::printf("GPU: readbacks mode %u (%s); deferred image readback %s (64 copies, 64 MiB "
                "pending limit)%s\n",
                mode, mode_text, options.deferred_readback ? "enabled" : "disabled",
                options.stale_readback ? "; CPU reads use the previous frame's copy" : "");
    if (options.expand_fresh) {
        std::printf("Texture cache: grown images start from guest memory\n");
    }
    if (options.depth_keep_clear) {
        std::printf("Texture cache: recreated depth images keep their HTILE clear state\n");
    }
    std::fflush(stdout);

    const vk::PhysicalDeviceProperties& properties = instance.GetProperties();
    const u32 sampler_limit = instance.GetVulkan12Properties().driverID == vk::DriverId{28}
                                  ? 1024u
                                  : properties.limits.maxSamplerAllocationCount;
    // The three marks are 3/4, 7/8 and 15/16 of the limit in integer arithmetic: 768, 896 and 960
    // for a limit of 1024.
    trigger_gc_samplers = static_cast<u32>(3 * sampler_limit) >> 2;
    pressure_gc_samplers = static_cast<u32>(7 * sampler_limit) >> 3;
    critical_gc_samplers = static_cast<u32>(15 * sampler_limit) >> 4;
    // Without memory reporting there is no budget to leave room below, so
    // the idle-eviction trigger is half of what the allocator may place in
    // device-local memory: a trigger of 0 would evict a frame's textures
    // after every 16 submissions.
    budgets = ComputeImageBudgets(instance.SupportsMemoryBudget(),
                                  static_cast<s64>(instance.GetTotalMemoryBudget()));
    if (!instance.SupportsMemoryBudget()) {
        budgets.trigger = instance.GetTotalMemoryBudget() / 2;
    }

    // The shared stand-in for requests outside the page table.
    ImageInfo inert{};
    // Inserted as a slot but not registered, so it has no page-table or LRU entry and adds nothing
    // to total_used_memory. Overlapping therefore cannot return it.
    const Common::SlotId null_id = slot_images.Insert(instance, &runtime, &slot_image_views, inert);
    slot_images[null_id].clamp_views = options.view_clamp;
    null_image = null_id.index;
}

GuestTextureCache::~GuestTextureCache() {
    if (options.deferred_readback) {
        // Finish waits for submitted GPU work, so it has to come before the pending readbacks are
        // retired. It also runs before readback_mutex is taken, so the lock is not held during the
        // wait.
        scheduler.Finish();
        std::scoped_lock lock{readback_mutex};
        RetireReadbacks();
    }
    alive->store(false);
}

// Two-level lookup: bits 10 to 19 of the page number pick the second-level table, bits 0 to 9 the
// entry. Page 0x12345 lands in table 0x48, entry 0x345. Higher bits are masked off, so page
// numbers repeat every 2^20. A null result means that no image was ever registered in that table's
// range; lookups do not allocate.
GuestTextureCache::PageEntryIds* GuestTextureCache::Entry(u64 page) const {
    PageTablePage* second = page_table[(page >> 10) & 1023];
    return second != nullptr ? &(*second)[page & 1023] : nullptr;
}

GuestTextureCache::PageEntryIds& GuestTextureCache::EntryOrCreate(u64 page) {
    // A reference to the first-level slot, so assigning it below installs the new table for later
    // lookups. The null check is repeated under the lock because another thread may have filled
    // the slot while this one waited.
    PageTablePage*& second = page_table[(page >> 10) & 1023];
    if (second == nullptr) {
        std::scoped_lock lock{page_table_lock};
        if (second == nullptr) {
            second = page_pool.Create();
        }
    }
    return (*second)[page & 1023];
}

// Copies the ids under the lock, so the result is a snapshot: later registrations do not alter it,
// and its ids may have been unregistered by the time the caller uses them.
std::vector<ImageId> GuestTextureCache::PageEntry(u64 address) const {
    std::scoped_lock lock{mutex};
    std::vector<ImageId> ids;
    if (const PageEntryIds* entry = Entry(address >> PageBits)) {
        for (const Common::SlotId id : *entry) {
            ids.push_back(id.index);
        }
    }
    return ids;
}

// Returns each intersecting image once, even if it spans many pages, by marking it with Picked
// during the walk. It takes no lock, and the marks live in the images themselves, so two walks
// must not run at once.
Common::SmallVector<Common::SlotId, 16> GuestTextureCache::Overlapping(u64 address, u64 size) {
    Common::SmallVector<Common::SlotId, 16> found;
    if (size == 0 || address >= AddressSpace) {
        return found;
    }
    // Limiting the size before the addition keeps a huge size from wrapping the sum; the outer min
    // then cuts the range at the end of the address space.
    const u64 end = std::min(AddressSpace, address + std::min(size, AddressSpace));
    for (u64 page = address >> PageBits; page <= (end - 1) >> PageBits; ++page) {
        const PageEntryIds* entry = Entry(page);
        if (entry == nullptr) {
            continue;
        }
        for (const Common::SlotId id : *entry) {
            Image& image = slot_images[id];
            if ((image.flags.load() & Picked) != 0) {
                continue;
            }
            const u64 begin = image.info.guest_address;
            // Sharing a page is not enough, the byte ranges must intersect. An image covering
            // 0x1000 to 0x10FF shares a page with a request starting at 0x1100 but is left out.
            if (begin < end && address < begin + image.info.guest_size) {
                image.flags.fetch_or(Picked);
                found.push_back(id);
            }
        }
    }
    // A mark left behind would hide the image from the next walk, so they are cleared before
    // returning.
    for (const Common::SlotId id : found) {
        slot_images[id].flags.fetch_and(~u32{Picked});
    }
    return found;
}

void GuestTextureCache::RegisterImage(ImageId image_id) {
    Image& image = slot_images[Common::SlotId{image_id}];
    ZarnStats::images_registered.fetch_add(1, std::memory_order_relaxed);
    ASSERT_MSG((image.flags.load() & Registered) == 0,
               "Trying to register an already registered image");
    image.flags.fetch_or(Registered);
    WatchLog(options.watch_address, "register", image);
    // Raised here and in UnregisterImage, so an unchanged value means the set of registered images
    // has not changed.
    registry_version.fetch_add(1);
    total_used_memory += AlignedSize(image.info.guest_size);
    image.lru_id = lru_cache.Insert(Common::SlotId{image_id}, gc_tick);
    image.tick_accessed_last = gc_tick;

    const ImageInfo& info = image.info;
    // An empty image is registered and in the LRU but has no pages; without this return, the size
    // - 1 below would wrap. UnregisterImage has the same exit.
    if (info.guest_size == 0) {
        return;
    }
    // Called before the ids are entered, so the page table does not yet list this image.
    NoteAliasOnRegister(image_id);
    const u64 first = info.guest_address >> PageBits;
    // Uses the last byte, not the end address, so an image that ends exactly on a page boundary
    // does not claim the following page.
    const u64 last = (info.guest_address + info.guest_size - 1) >> PageBits;
    for (u64 page = first; page <= last; ++page) {
        EntryOrCreate(page).push_back(Common::SlotId{image_id});
    }
}

// Recomputes the page range and size from image.info, so guest_address and guest_size must be the
// same as at registration. Otherwise the assertions below fire, or stale ids stay in the table.
void GuestTextureCache::UnregisterImage(ImageId image_id) {
    Image& image = slot_images[Common::SlotId{image_id}];
    WatchLog(options.watch_address, "unregister", image);
    ASSERT_MSG((image.flags.load() & Registered) != 0,
               "Trying to unregister an already unregistered image");
    image.flags.fetch_and(~u32{Registered});
    registry_version.fetch_add(1);
    lru_cache.Free(image.lru_id);
    // Device-reported use may stand below what the images account for.
    total_used_memory -= std::min(total_used_memory, AlignedSize(image.info.guest_size));

    const ImageInfo& info = image.info;
    if (info.guest_size == 0) {
        return;
    }
    const u64 first = info.guest_address >> PageBits;
    const u64 last = (info.guest_address + info.guest_size - 1) >> PageBits;
    for (u64 page = first; page <= last; ++page) {
        PageEntryIds* entry = Entry(page);
        ASSERT_MSG(entry != nullptr, "Unregistering unregistered page={:#x}", page << PageBits);
        auto* it = std::find(entry->begin(), entry->end(), Common::SlotId{image_id});
        ASSERT_MSG(it != entry->end(), "Unregistering unregistered image in page={:#x}",
                   page << PageBits);
        // Closes the gap by shifting the later ids down, which keeps the remaining ones in
        // registration order.
        std::move(it + 1, entry->end(), it);
        entry->pop_back();
    }
}

void GuestTextureCache::TouchImage(const Image& image_) {
    Image& image = const_cast<Image&>(image_);
    // Limits the LRU update to one per image and gc_tick, so repeated use within a tick is cheap.
    // RegisterImage stamps the tick too, so a touch right after it ends here.
    if (image.tick_accessed_last == gc_tick) {
        return;
    }
    image.tick_accessed_last = gc_tick;
    // An unregistered image still gets its tick stamped, but its LRU entry has been freed and must
    // not be moved.
    if ((image.flags.load() & Registered) != 0 && lru_cache.IsLive(image.lru_id)) {
        lru_cache.Touch(image.lru_id, gc_tick);
    }
}

void GuestTextureCache::Watch(u64 address, u64 size, bool add) {
    if (size == 0) {
        return;
    }
    tracker.UpdatePageWatchers(address, size, add ? PageOp::Add : PageOp::Remove, PageOp::None);
}

// Extends the CPU-write watch to the whole image. The range track_addr to track_addr_end is what
// is watched now, and 0 in either means nothing is. Only missing parts are added: for an image
// from 0x10400 to 0x13800 watched from 0x11000 to 0x13000, the head call adds 0x10400 to 0x11000
// and the tail call 0x13000 to 0x13800.
void GuestTextureCache::TrackImage(ImageId image_id) {
    Image& image = slot_images[Common::SlotId{image_id}];
    if ((image.flags.load() & Registered) == 0 || image.info.guest_size == 0) {
        return;
    }
    const u64 begin = image.image_begin;
    const u64 end = image.image_end;
    if (image.track_addr == begin && image.track_addr_end == end) {
        return;
    }
    if (image.track_addr == 0 || image.track_addr_end == 0) {
        image.track_addr = begin;
        image.track_addr_end = end;
        Watch(begin, end - begin, true);
        return;
    }
    if (begin < image.track_addr) {
        TrackImageHead(image_id);
    }
    if (image.track_addr_end < end) {
        TrackImageTail(image_id);
    }
}

void GuestTextureCache::TrackImageHead(ImageId image_id) {
    Image& image = slot_images[Common::SlotId{image_id}];
    const u64 begin = image.image_begin;
    if ((image.flags.load() & Registered) == 0 || image.track_addr == begin) {
        return;
    }
    // Also fires for an image that is not watched at all, where track_addr is 0. TrackImage
    // handles that case itself before calling this.
    ASSERT(begin < image.track_addr);
    Watch(begin, image.track_addr - begin, true);
    image.track_addr = begin;
}

void GuestTextureCache::TrackImageTail(ImageId image_id) {
    Image& image = slot_images[Common::SlotId{image_id}];
    const u64 end = image.image_end;
    if ((image.flags.load() & Registered) == 0 || image.track_addr_end == end) {
        return;
    }
    ASSERT(image.track_addr_end != 0 && image.track_addr_end < end);
    Watch(image.track_addr_end, end - image.track_addr_end, true);
    image.track_addr_end = end;
}

// Does not test Registered, unlike the tracking methods, so a watch can still be removed after the
// image has left the registry.
void GuestTextureCache::UntrackImage(ImageId image_id) {
    Image& image = slot_images[Common::SlotId{image_id}];
    const u64 begin = image.track_addr;
    const u64 end = image.track_addr_end;
    if (begin == 0 || end == 0) {
        return;
    }
    image.track_addr = 0;
    image.track_addr_end = 0;
    if (begin < end) {
        Watch(begin, end - begin, false);
    }
}

void GuestTextureCache::UntrackImageHead(ImageId image_id) {
    Image& image = slot_images[Common::SlotId{image_id}];
    const u64 begin = image.image_begin;
    // Nothing to do if the image is unwatched or its first page was released earlier.
    if (image.track_addr == 0 || image.track_addr_end == 0 || begin < image.track_addr) {
        return;
    }
    // Goes to the next page boundary strictly above begin: 0x10400 gives 0x11000, and an aligned
    // 0x10000 gives 0x11000 as well, one full page.
    const u64 piece_end = (begin + TrackPage) & ~(TrackPage - 1);
    image.track_addr = piece_end;
    Watch(begin, piece_end - begin, false);
    if (image.track_addr >= image.track_addr_end) {
        // The last watched piece is gone. Making both bounds equal but nonzero lets the
        // UntrackImage call inside MarkAsMaybeDirty reset them to 0 without removing any watch a
        // second time.
        image.track_addr = image.track_addr_end.load();
        MarkAsMaybeDirty(image_id);
    }
}

void GuestTextureCache::UntrackImageTail(ImageId image_id) {
    Image& image = slot_images[Common::SlotId{image_id}];
    const u64 end = image.image_end;
    if (image.track_addr == 0 || image.track_addr_end == 0 || image.track_addr_end < end) {
        return;
    }
    // Rounds the end down, so an image ending at 0x13800 gives up 0x13000 to 0x13800 and stays
    // watched below that.
    const u64 piece_begin = end & ~(TrackPage - 1);
    image.track_addr_end = piece_begin;
    Watch(piece_begin, end - piece_begin, false);
    // As at the head, an empty range is collapsed to equal bounds before the image is marked. An
    // image within a single page gets here at once, since piece_begin is then at or below its
    // start.
    if (image.track_addr_end <= image.track_addr) {
        image.track_addr_end = image.track_addr.load();
        MarkAsMaybeDirty(image_id);
    }
}

void GuestTextureCache::MarkAsMaybeDirty(ImageId image_id) {
    Image& image = slot_images[Common::SlotId{image_id}];
    WatchLog(options.watch_address, "maybe cpu write", image);
    // A hash of 0 stands for "not computed", so an existing hash is kept as the reference for
    // later comparison. The hash reads all guest_size bytes directly at the guest address, which
    // must be readable.
    if (image.hash == 0) {
        image.hash = XXH3_64bits(reinterpret_cast<const void*>(image.info.guest_address),
                                 image.info.guest_size);
    }
    image.flags.fetch_or(MaybeCpuDirty);
    // Once the image is marked, further write notices add nothing, so the rest of the watch is
    // dropped. TrackImage can set it up again from scratch.
    UntrackImage(image_id);
}

Image& GuestTextureCache::GetImage(ImageId image_id) {
    return slot_images[Common::SlotId{image_id}];
}

ImageInfo
GuestTextureCache::DisplayBufferInfo(const Libraries::VideoOut::BufferAttributeGroup& group,
                                     u64 address) {
    return ImageInfo{group, address};
}

vk::ImageView GuestTextureCache::FindView(Image& image, const ImageViewInfo& view_info,
                                          bool adjust_samples) {
    // The lock covers the lookup only. The returned handle does not keep the image or its view
    // alive.
    std::scoped_lock lock{mutex};
    return image.FindView(view_info, adjust_samples).Handle();
}

std::optional<MetaDataInfo> GuestTextureCache::FindSurfaceMeta(u64 address) const {
    // The cache mutex first, as the role entries take them.
    std::scoped_lock lock{mutex, meta_mutex};
    const auto it = surface_metas.find(address);
    if (it == surface_metas.end()) {
        return std::nullopt;
    }
    const Common::SlotId id{it->second.image};
    // Slots are reused, so the index alone does not identify an image. If a record holds uid 7 and
    // its slot now contains uid 9, the record is stale and nothing is returned. Occupancy is
    // tested first because the other two checks read the slot.
    if (!slot_images.IsOccupied(id) || slot_images[id].uid != it->second.image_uid ||
        (slot_images[id].flags.load() & Registered) == 0) {
        return std::nullopt;
    }
    return it->second;
}

} // namespace VideoCore
