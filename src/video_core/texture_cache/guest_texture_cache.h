// The texture cache over guest memory: images are found or created by
// request, listed in a page table of 1 MiB pages, watched for CPU writes
// through the page manager and re-uploaded from guest memory only when their
// bytes changed.
//
// Built after the page manager and the buffer cache, destroyed before them.
// Every member that touches images takes the cache mutex itself (recursive:
// the buffer cache calls back into the cache while a lookup holds it).
// Requests outside the page table's 2^40 bytes get one shared inert image.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/lru_cache.h"
#include "common/object_pool.h"
#include "common/slot_vector.h"
#include "common/small_vector.h"
#include "common/spin_lock.h"
#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/texture_cache/blit_helper.h"
#include "video_core/texture_cache/readback_stats.h"
#include "video_core/texture_cache/texture_cache.h"
#include "video_core/texture_cache/texture_cache_trace.h"
#include "video_core/texture_cache/tile_manager.h"

namespace Vulkan {
class Instance;
class Runtime;
class Scheduler;
} // namespace Vulkan

namespace AmdGpu {
class Liverpool;
struct Sampler;
struct BorderColorBuffer;
} // namespace AmdGpu

namespace ZarnStats {
inline std::atomic<u64> images_registered{0};
inline std::atomic<u64> image_upload_bytes{0};
inline std::atomic<u64> t_refresh{0};
inline std::atomic<u64> t_gc{0};
// Readback resolves settled, and their nanoseconds with ZARN_FRAME_STATS=1.
inline std::atomic<u64> resolve_count{0};
inline std::atomic<u64> resolve_ns{0};
} // namespace ZarnStats

namespace VideoCore {

class BufferCache;
class PageManager;
class Sampler;

// The draw path notes the colour targets of draws it skipped while their
// shaders compiled; a later texture use of one that the GPU never wrote
// prints a line once.
void NoteSkippedTarget(u64 address);
void CheckSkippedTarget(const Image& image, bool written);

// The image byte budgets. Without a budget query `budget` is the allocator's
// device-local limit, and pressure and critical sit at 60 and 80 % of it
// (at most 1.5 and 3 GiB); with neither, that fixed fallback.
struct ImageBudgets {
    u64 trigger = 0;
    u64 pressure = 0;
    u64 critical = 0;
};
ImageBudgets ComputeImageBudgets(bool reports_budget, s64 budget);
// The budgets a collector run takes on a device that reports its use: 70,
// 85 and 95 % of the forced budget, or of the device's budget now on an
// integrated GPU or with the live budget; none when those of construction
// stay.
std::optional<ImageBudgets> CollectorBudgets(bool integrated, u64 forced_budget, bool live_budget,
                                             u64 budget_now);

struct AliasExtent {
    u32 width = 0;
    u32 height = 0;
    u32 depth = 0;

    bool operator==(const AliasExtent&) const = default;
};
// The extent a GPU copy from the source image to the destination at the
// same address may take, or none when their layouts do not match.
std::optional<AliasExtent> GetAliasCopyExtent(const ImageInfo& source,
                                              const ImageInfo& destination);

// Prints the watch line of an image that holds the watched address (0: none).
void WatchLog(u64 watched, const char* event, const Image& image);

// The bytes a readback of the image's first mip over all layers takes, rows
// of pitch elements.
u64 ReadbackBytes(const ImageInfo& info);

// What the device tells of its memory, asked once per collector run. The
// instance answers by default; lavapipe reports nothing.
class DeviceMemoryReport {
  public:
    virtual ~DeviceMemoryReport() = default;
    // The device reports its memory use (the memory-budget extension).
    virtual bool ReportsUsage() const = 0;
    virtual bool Integrated() const = 0;
    // Use and budget of the device-local heaps now, in bytes.
    virtual u64 Usage() const = 0;
    virtual u64 BudgetNow() const = 0;
};

struct TextureCacheOptions {
    // ZARN_SMALL_STRICT set: maybe-dirty images upload without a hash check.
    bool small_strict = false;
    // Bit 7: no find memo; bit 30: no lock-free up-to-date return.
    u64 disabled_optimizations = 0;
    // ZARN_READBACKS, default 1.
    u32 readbacks_mode = 1;
    // ZARN_DEFERRED_READBACK beginning with '1' and ZARN_STALE_READBACK
    // beginning with '1', which counts only with it: the settings' readings.
    bool deferred_readback = false;
    bool stale_readback = false;
    bool readback_linear = false;
    // ZARN_PERF_DIAG set: the readback profile and its statistics.
    bool perf_diag = false;
    // ZARN_TINY_READBACK beginning with '1': small GPU-written images that
    // the linear readbacks leave out are read back on their own.
    bool tiny_readback = false;
    // ZARN_GC_BUDGET_MB in bytes, 0 when unset: the collector's budget on a
    // device that reports its use.
    u64 forced_budget = 0;
    // ZARN_GC_LIVE_BUDGET beginning with '1': the budgets follow the
    // device's budget at every run.
    bool live_budget = false;
    // ZARN_MIP_FIX set, non-empty and not beginning with '0': a one-level
    // image at a parent's mip folds into the parent even when its pitch is
    // wider than the mip's.
    bool mip_fix = false;
    // ZARN_VIEW_CLAMP not beginning with '0': views reaching past their
    // image are clamped to it.
    bool view_clamp = true;
    // ZARN_EXPAND_FRESH beginning with '1': grown images start from guest
    // memory.
    bool expand_fresh = false;
    // ZARN_DEPTH_KEEP_CLEAR beginning with '1': recreated depth images keep
    // their HTILE clear state.
    bool depth_keep_clear = false;
    // ZARN_OVERLAP_KEEP_VIEW beginning with '1': a later overlap step that
    // keeps the merged image without a position of its own keeps the
    // earlier one.
    bool overlap_keep_view = false;
    // ZARN_STENCIL_DEPTH_ONLY beginning with '1': stencil-only views of a
    // depth-stencil image are made only for stencil formats.
    bool stencil_depth_only = false;
    // ZARN_WATCH_ADDR (hexadecimal, 0 off): the images holding the address
    // print a watch line at each event.
    u64 watch_address = 0;
    // ZARN_RELOAD_AT (seconds, negative off) and ZARN_RELOAD_FILE (a path,
    // empty off): at that time, or once the file exists (it is removed),
    // every clean image is reloaded from guest memory.
    double reload_at = -1.0;
    std::string reload_file;
    // The trace families on standard output.
    TextureTraceOptions trace;
};
TextureCacheOptions ReadTextureCacheOptions();

class GuestTextureCache final : public TextureCache {
  public:
    static constexpr u32 PageBits = 20;
    static constexpr u64 AddressSpace = 1ull << 40;
    static constexpr u32 MemoEntries = 1024;

    GuestTextureCache(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                      Vulkan::Runtime& runtime, AmdGpu::Liverpool* liverpool,
                      BufferCache& buffer_cache, PageManager& tracker,
                      const TextureCacheOptions& options = ReadTextureCacheOptions());
    ~GuestTextureCache() override;

    GuestTextureCache(const GuestTextureCache&) = delete;
    GuestTextureCache& operator=(const GuestTextureCache&) = delete;

    // What the cache was built with; the render targets follow its mip-fix
    // trace.
    const TextureCacheOptions& Options() const { return options; }

    ImageId FindImage(const ImageDesc& desc, bool exact_format) override;
    void UpdateImage(ImageId image_id) override;
    void TouchImage(const Image& image) override;
    Image& GetImage(ImageId image_id) override;
    ImageInfo DisplayBufferInfo(const Libraries::VideoOut::BufferAttributeGroup& group,
                                u64 address) override;
    vk::ImageView FindView(Image& image, const ImageViewInfo& view_info,
                           bool adjust_samples) override;

    bool ResolveReadbacks(u64 address, u64 size, bool run_here, ReadbackSource source) override;
    // A queued deferred readback still pending and watched overlaps the
    // range's bytes.
    bool HasPendingReadbackBytes(u64 address, u64 size) const;
    ImageId FindImageFromRange(u64 address, u64 size, bool ensure_valid) override;
    u64 RegistryVersion() const override { return registry_version.load(); }
    std::optional<MetaDataInfo> FindSurfaceMeta(u64 address) const override;
    TileManager* GetTileManager() override { return &tile_manager; }

    // The lookup as FindImage, writing the view position into the request.
    ImageId FindImage(ImageDesc& desc, bool exact_format);
    bool IsUpToDate(ImageId image_id) const;
    // The image in the slot while it is occupied and, unless uid is 0, still
    // holds the image with that uid; else null.
    Image* FindLiveImage(ImageId image_id, u64 uid);
    // Callers hold the cache mutex.
    void RefreshImage(Image& image);

    // What a lookup does with one overlapping candidate: the image it goes on
    // with (or none) and the request's place in it.
    struct Overlap {
        ImageId image = NullImageId;
        s32 view_mip = -1;
        s32 view_slice = -1;
    };
    Overlap ResolveOverlap(const ImageInfo& request, BindingType binding, ImageId candidate,
                           ImageId merged);
    ImageId ResolveDepthOverlap(const ImageInfo& request, BindingType binding, ImageId candidate);
    // The caller's line goes to the expand trace.
    ImageId ExpandImage(const ImageInfo& request, ImageId candidate,
                        std::source_location where = std::source_location::current());

    // One per binding slot of the draw path: the view handed out last.
    struct ViewMemo {
        ImageId image = NullImageId;
        u64 image_uid = 0;
        const Image::BackingImage* backing = nullptr;
        Common::SlotId view{};
    };
    // Views of an image found by FindImage in its roles; each marks the image,
    // makes it current and records its metadata surfaces.
    ImageView& FindTexture(ImageId image_id, const ImageDesc& desc, ViewMemo* memo, bool update);
    ImageView& FindRenderTarget(ImageId image_id, const ImageDesc& desc);
    ImageView& FindDepthTarget(ImageId image_id, const ImageDesc& desc);
    void AssociateStencil(ImageId depth_id, const ImageInfo& depth_info);
    std::optional<ImageId> GetAssociatedDepth(Image& stencil, vk::Format view_format);
    vk::Sampler GetSampler(const AmdGpu::Sampler& sampler,
                           const AmdGpu::BorderColorBuffer& border_color, bool compare, float bias);
    std::size_t SamplerCount() const {
        std::scoped_lock lock{sampler_mutex};
        return samplers.size();
    }

    // An alias group's record: the member with the newest complete contents
    // and a member written after it that covers only part of it.
    struct AliasState {
        u64 writer_uid = 0;
        u64 pending_uid = 0;
        ImageId writer = NullImageId;
        ImageId pending = NullImageId;
        u32 members = 0;
    };
    // The image is about to be written by the GPU.
    void PublishAliasWrite(ImageId image_id);
    // Callers hold the cache mutex: brings the image up to date with its
    // group.
    void SynchronizeAlias(ImageId image_id);
    std::optional<AliasState> FindAlias(u64 address) const {
        std::scoped_lock lock{mutex};
        const auto it = aliases.find(address);
        return it != aliases.end() ? std::optional{it->second} : std::nullopt;
    }

    // Enters or refreshes the metadata surface's record.
    void RegisterMeta(u64 address, const MetaDataInfo& meta);
    void UnregisterMeta(u64 address, u64 image_uid);

    // The CPU is writing the range.
    void InvalidateMemory(u64 address, u64 size);
    // A GPU buffer write is about to cover the range.
    void InvalidateMemoryFromGPU(u64 address, u64 size);
    // The range is no longer mapped: its images are freed.
    void UnmapMemory(u64 address, u64 size);
    void FreeImage(ImageId image_id, std::source_location where = std::source_location::current());

    // Once per submission: evicts least recently used images and samplers
    // past their budgets, then advances the collector's tick.
    void RunGarbageCollector();
    // Writes a GPU-written image into its guest memory; waits for the GPU.
    bool DownloadImageMemory(ImageId image_id, bool wait);
    // Downloads the images queued by their roles.
    void ProcessDownloadImages();
    // Downloads the queued images over the range now; how many there were.
    u64 DownloadQueuedImagesNow(u64 address, u64 size);
    u64 ReadbacksLanded() const { return readbacks_landed.load(); }
    // Whether a GPU-written image goes to the tiny readbacks.
    bool TinyReadback(const ImageInfo& info) const;
    bool IsQueuedForReadback(ImageId image_id, bool tiny) {
        std::scoped_lock lock{readback_set_mutex};
        return (tiny ? tiny_readback_images : readback_images).contains(image_id);
    }
    // Drops the queued deferred readbacks over the range without landing
    // them; the range is going away.
    void CancelReadbacks(u64 address, u64 size);

    static constexpr u64 ReadbackBudgetBytes = 64ull << 20;
    static constexpr std::size_t ReadbackBudgetEntries = 64;
    // The deferred queue's counters since the last profile line.
    struct ReadbackCounters {
        u64 queued = 0;
        u64 completed = 0;
        u64 waits = 0;
        u64 canceled = 0;
        u64 pending_bytes = 0;
        u64 peak_pending_bytes = 0;
        u64 byte_rule_writes = 0;
        std::size_t entries = 0;
    };
    ReadbackCounters DeferredReadbackCounters() const;
    // For tests of the collector.
    void SetImageBudgets(const ImageBudgets& value) { budgets = value; }
    void SetDeviceMemoryReport(std::unique_ptr<DeviceMemoryReport> report) {
        memory_report = std::move(report);
    }

    // Callers hold the cache mutex.
    void RegisterImage(ImageId image_id);
    void UnregisterImage(ImageId image_id);
    void TrackImage(ImageId image_id);
    void TrackImageHead(ImageId image_id);
    void TrackImageTail(ImageId image_id);
    void UntrackImage(ImageId image_id);
    void UntrackImageHead(ImageId image_id);
    void UntrackImageTail(ImageId image_id);
    void MarkAsMaybeDirty(ImageId image_id);

    // The ids listed in the page entry of the 1 MiB page holding the
    // address; empty when it has none.
    std::vector<ImageId> PageEntry(u64 address) const;
    u64 TotalUsedMemory() const { return total_used_memory; }
    const ImageBudgets& Budgets() const { return budgets; }
    std::array<u64, 3> SamplerBudgets() const {
        return {trigger_gc_samplers, pressure_gc_samplers, critical_gc_samplers};
    }
    ImageId NullImage() const { return null_image; }
    u64 GcTick() const { return gc_tick; }
    void AdvanceGcTick() { ++gc_tick; }
    std::recursive_mutex& Mutex() { return mutex; }
    // Hits on two threads at the same moment may count once.
    u64 MemoHits() const { return memo_hits.load(std::memory_order_relaxed); }
    // Regions of the last upload from guest memory.
    u32 LastUploadRegions() const { return last_upload_regions; }

  private:
    using PageEntryIds = Common::SmallVector<Common::SlotId, 16>;
    using PageTablePage = std::array<PageEntryIds, 1024>;

    // Written under the cache mutex, read without it by a hit: `seq` is odd
    // while an entry is being rewritten, and every field is stored and
    // loaded as a relaxed atomic.
    struct MemoEntry {
        u32 seq = 0;
        u64 guest_address = 0;
        u64 guest_size = 0;
        u32 width = 0;
        u32 height = 0;
        u32 depth = 0;
        u32 pixel_format = 0;
        u64 type = 0;
        bool exact_format = false;
        u32 binding = 0;
        u32 levels = 0;
        u32 layers = 0;
        u32 tile_mode = 0;
        u32 pitch = 0;
        u32 num_samples = 0;
        u64 registry_version = ~0ull;
        Common::SlotId image{};
        s32 view_mip = -1;
        s32 view_slice = -1;
    };

    ImageId Lookup(const ImageDesc& desc, bool exact_format, SubresourceBase* view_base);
    // Out of line: a memo hit does not pay for the frame the search needs.
    [[gnu::noinline]] ImageId LookupMiss(const ImageDesc& desc, bool exact_format,
                                         SubresourceBase* view_base, MemoEntry& memo);
    PageEntryIds* Entry(u64 page) const;
    PageEntryIds& EntryOrCreate(u64 page);
    // Every registered image overlapping the range, once each, in page-entry
    // order.
    Common::SmallVector<Common::SlotId, 16> Overlapping(u64 address, u64 size);
    static MemoEntry MemoKey(const ImageDesc& desc, bool exact_format);
    static u32 MemoSlot(const ImageDesc& desc, bool exact_format);
    static bool SameMemoKey(const MemoEntry& memo, const ImageDesc& desc, bool exact_format);
    // Rewrites the entry for readers that hold no lock; callers hold the
    // cache mutex.
    static void StoreMemo(MemoEntry& memo, const MemoEntry& value);
    bool ExactMatch(const Image& image, const ImageDesc& desc, bool exact_format) const;
    ImageId CreateImage(const ImageInfo& info);
    // Used by the GPU within the last 32 scheduler ticks: not to be dropped.
    bool RecentlyUsed(const Image& image) const;
    bool CopyMipChecked(Image& src, Image& dst, s32 mip, s32 slice);
    void Watch(u64 address, u64 size, bool add);
    // Moves the image's surface of that role from `current` to `address`.
    void UpdateMeta(ImageId image_id, u64& current, u64 address, MetaDataInfo::Type type);
    void RegisterReadback(ImageId image_id, bool texture);

    struct PendingDownload {
        u64 address = 0;
        u64 size = 0;
        std::unique_ptr<Buffer> staging;
    };
    struct DeferredReadback {
        u64 address = 0;
        u64 size = 0;
        // The scheduler tick whose completion makes the bytes valid.
        u64 tick = 0;
        std::unique_ptr<Buffer> staging;
        bool pending = true;
        bool watched = true;
    };
    struct ReadbackImageStat {
        u64 address = 0;
        u32 width = 0;
        u32 height = 0;
        u32 num_bits = 0;
        u32 copies = 0;
        u32 cpu_accesses = 0;
        vk::Format pixel_format = vk::Format::eUndefined;
    };
    // Records the download of a GPU-written image into a new staging buffer.
    std::optional<PendingDownload> RecordImageDownload(ImageId image_id);
    // Writes the staged bytes into guest memory past its protection; the
    // site number goes to the write log, the label (when not null) to the
    // clobber check against the snapshot taken when the copy was recorded.
    void LandReadback(u64 address, u64 size, Buffer& staging, u32 site,
                      const char* label = nullptr);
    void ProcessDeferredDownloads();
    // Callers hold readback_mutex.
    bool RetireReadbacks();
    void Unwatch(DeferredReadback& entry);
    std::optional<u64> LastOverlappingTick(u64 address, u64 size) const;
    void SettleReadbacks(ReadbackSource source, u64 address, u64 size);
    void ReportReadbackProfile();
    bool Live(ImageId id, u64 uid) const;
    void NoteAliasOnRegister(ImageId image_id);
    void CopyAlias(ImageId source, ImageId destination, const AliasExtent& extent);
    bool CommitAliasWriter(AliasState& state);
    void InvalidateAlias(Image& image);
    void LeaveAliasGroup(ImageId image_id);
    void GarbageCollectImages();
    void GarbageCollectSamplers();
    void EvictionPass(u64 limit, u32 budget, bool& pressured, bool aggressive);
    // After an allocation was refused: frees least recently used images not
    // used since the last collector run until `bytes` of them are gone, and
    // waits for the GPU so that their memory is given back. False when
    // nothing could be freed.
    bool ReclaimMemory(u64 bytes);

    struct CachedSampler {
        std::unique_ptr<Sampler> sampler;
        u64 lru_id = 0;
    };
    void DeleteImage(ImageId image_id);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    AmdGpu::Liverpool* liverpool;
    BufferCache& buffer_cache;
    PageManager& tracker;
    const TextureCacheOptions options;
    Common::SlotVector<Image> slot_images;
    Common::SlotVector<ImageView> slot_image_views;
    BlitHelper blit_helper;
    TileManager tile_manager;
    u64 total_used_memory = 0;
    std::unique_ptr<DeviceMemoryReport> memory_report;
    ImageBudgets budgets;
    u64 trigger_gc_samplers = 0;
    u64 pressure_gc_samplers = 0;
    u64 critical_gc_samplers = 0;
    u64 gc_tick = 0;
    Common::LeastRecentlyUsedCache<Common::SlotId, u64> lru_cache;
    std::array<PageTablePage*, 1024> page_table{};
    Common::ObjectPool<PageTablePage> page_pool{64};
    Common::SpinLock page_table_lock;
    mutable std::recursive_mutex mutex;
    std::array<MemoEntry, MemoEntries> find_memo{};
    std::atomic<u64> registry_version{0};
    mutable std::mutex meta_mutex;
    std::unordered_map<u64, MetaDataInfo> surface_metas;
    mutable std::mutex sampler_mutex;
    std::unordered_map<u64, CachedSampler> samplers;
    Common::LeastRecentlyUsedCache<u64, u64> sampler_lru_cache;
    std::mutex readback_set_mutex;
    std::unordered_set<ImageId> readback_images;
    std::unordered_set<ImageId> tiny_readback_images;
    std::unordered_map<u64, AliasState> aliases;
    std::atomic<u64> alias_write_seq{0};
    ImageId null_image = NullImageId;
    bool reloaded = false;
    u64 images_evicted = 0;
    u64 images_written_back = 0;
    std::chrono::steady_clock::time_point last_pressure_report{};
    std::atomic<u64> readbacks_landed{0};
    mutable std::mutex readback_mutex;
    std::deque<DeferredReadback> readback_queue;
    u64 pending_bytes = 0;
    std::atomic<bool> has_pending_readbacks{false};
    ReadbackCounters readback_counters{};
    std::chrono::steady_clock::time_point last_readback_report = std::chrono::steady_clock::now();
    ReadbackSourceStats readback_source_stats;
    std::array<ReadbackImageStat, 16> readback_image_stats{};
    std::atomic<u64> memo_hits{0};
    u32 last_upload_regions = 0;
    // Cleared at destruction: deferred deletions that run later find the
    // images gone with the cache.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace VideoCore
