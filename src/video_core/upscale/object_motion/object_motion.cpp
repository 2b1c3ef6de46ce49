/*
 * Gives each accepted draw a record telling its vertices where to store their positions and where
 * last frame's positions lie. PrepareDraw passes the draw to History, writes the record into
 * mapped memory and returns its slot, with 0 meaning no motion. IndexRange finds which vertices
 * index data uses, from a cache or by a scan. Attach and PrepareRead move the motion image between
 * colour attachment and compute input, tracking its layout on the host. OnFrameStart must run
 * between frames: it swaps the history, waits for the parameter section about to be reused and
 * marks the image unwritten.
 */
#include "video_core/upscale/object_motion/object_motion.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "common/xxhash.h"

#include "common/assert.h"
#include "common/stats.h"
#include "settings/zarn_settings.h"
#include "shader_recompiler/backend/motion_vectors.h"
#include "shader_recompiler/guest_memory.h"
#include "video_core/vulkan/instance.h"
#include "video_core/vulkan/platform.h"
#include "video_core/vulkan/scheduler.h"

namespace Vulkan {

namespace Motion {

// Covers every field that equality compares. Equality still decides a match, so a field missing
// here would cost longer probes but not wrong matches.
u64 History::Hash::operator()(const Key& key) const {
    FieldHash h;
    const Draw& d = key.draw;
    for (const u64 v : {d.shader_hash, d.vertex_buffers, d.index_address, d.index_hash,
                        u64{d.count}, u64{d.instance_count}, u64{d.instance_offset},
                        u64{d.first_vertex}, u64{d.vertex_count}, u64{key.occurrence}}) {
        h.Add(v);
    }
    return h.Finish();
}

// Leaves out the vertex range and the index hash, which are not part of the gate's key.
u64 History::GateHash::operator()(const GateKey& key) const {
    FieldHash h;
    for (const u64 v : {key.shader_hash, key.vertex_buffers, key.index_address, u64{key.count},
                        u64{key.instance_count}, u64{key.instance_offset}, u64{key.occurrence}}) {
        h.Add(v);
    }
    return h.Finish();
}

History::History(u32 capacity_) : capacity{capacity_} {}

// Finds where the same draw stored its vertices last frame and reserves room for this frame's. The
// two are independent: either base can be 0 while the other is set.
History::Prepared History::Prepare(const Draw& draw) {
    ++draws;
    Key key{draw, 0};
    // The counter is kept under occurrence 0 and read before it is raised, so the first of three
    // identical draws gets 0, the next 1 and the last 2. This pairs repeats with last frame's
    // repeats by order.
    key.occurrence = (*occurrences.Insert(key).first)++;
    const u64 vertices = u64{draw.instance_count} * draw.vertex_count;
    // The sums are widened to 64 bits so that they cannot wrap before the test. A first vertex of
    // 0x7fffffff with one vertex reaches exactly 2^31 and passes; with two it is rejected.
    if (vertices == 0 || u64{draw.first_vertex} + draw.vertex_count > (u64{1} << 31) ||
        u64{draw.instance_offset} + draw.instance_count >= (u64{1} << 32)) {
        ++invalid;
        return {};
    }
    Prepared result{
        0, 0, draw.vertex_count, draw.instance_count, draw.first_vertex, draw.instance_offset};
    // The stored base already points into the other half of the position buffer, so it is used as
    // it is.
    if (const u32* base = previous.find(key)) {
        result.previous_base = *base;
        ++with_history;
    } else {
        ++unmatched;
    }
    // used never exceeds capacity, so the subtraction cannot wrap, and a draw that passes also
    // fits the narrowing cast below. A skipped draw is not entered in current and so finds no
    // history next frame.
    if (vertices > capacity - used) {
        // Still read where the previous frame stored.
        ++capacity_skips;
        return result;
    }
    // Entry 0 is never handed out, which leaves 0 free to mean none. With a capacity of 4194304,
    // the first draw of an even frame gets base 1 and that of an odd frame 4194305. If the first
    // draw has 300 vertices, the second starts 300 entries later.
    result.current_base = used + 1 + ((frame & 1) != 0 ? capacity : 0);
    used += static_cast<u32>(vertices);
    const auto [base, inserted] = current.Insert(key);
    if (inserted) *base = result.current_base;
    ++stored;
    return result;
}

// The swap has to come before the clear, or this frame's bases would be lost. Two calls in a row
// leave both maps empty, so no draw finds history afterwards.
void History::NextFrame() {
    previous.swap(current);
    current.clear();
    occurrences.clear();
    previous_gate.swap(current_gate);
    current_gate.clear();
    gate_occurrences.clear();
    ++frame;
    used = 0;
}

// Offset and restart belong to the key because the same index bytes give another range when either
// differs.
std::size_t IndexRangeCache::KeyHash::operator()(const Key& key) const {
    FieldHash h;
    for (const u64 v : {key.address, u64{key.count}, u64{key.index_size}, u64{key.vertex_offset},
                        u64{key.primitive_restart}}) {
        h.Add(v);
    }
    return static_cast<std::size_t>(h.Finish());
}

} // namespace Motion

namespace {

// Bit of the shader recompiler's disabled-optimizations mask that makes PrepareDraw return 0 while
// it is set.
constexpr u32 NoObjectMotionBit = 29;
// In frames; also the age beyond which unused index ranges are dropped.
constexpr u64 StatisticsEvery = 600;
// A range scanned in frame 100 is reused up to frame 131 and scanned again in frame 132.
constexpr u64 RescanAfter = 31;
// Index data is copied out of guest memory in pieces of this size.
constexpr u64 IndexChunk = 64 * 1024;

// Lowest and highest index, the restart value (all ones) skipped when on.
template <typename T>
void ScanIndices(const u8* bytes, u64 count, bool restart, u32& low, u32& high, bool& any) {
    // 0xffff for 16-bit and 0xffffffff for 32-bit indices. With restart off, the value counts as
    // an ordinary index.
    constexpr T restart_value = std::numeric_limits<T>::max();
    for (u64 i = 0; i < count; ++i) {
        T index;
        // Copied bytewise because the source is a plain byte buffer with no promised alignment for
        // T.
        std::memcpy(&index, bytes + i * sizeof(T), sizeof(T));
        if (restart && index == restart_value) continue;
        low = std::min<u32>(low, index);
        high = std::max<u32>(high, index);
        any = true;
    }
}

} // namespace

bool ReadUpscalerSelected() {
    return !ZarnSettings::UpscalerSwitchedOff();
}

ObjectMotionOptions ReadObjectMotionOptions() {
    ObjectMotionOptions options;
    options.wanted = ZarnSettings::ObjectMotionNotSwitchedOff() && ReadUpscalerSelected();
    options.statistics = ZarnStats::enabled;
    return options;
}

// Every early return leaves the on flag false, so PrepareDraw returns 0 and OnFrameStart does
// nothing.
ObjectMotion::ObjectMotion(const Instance& instance_, Scheduler& scheduler_,
                           const ObjectMotionOptions& options_)
    : instance{instance_}, scheduler{scheduler_}, options{options_}, image{
                                                                         instance_.GetDevice(),
                                                                         instance_.GetAllocator()} {
    if (!options.wanted) {
        std::printf("Object motion: off (enable in menu or ZARN_OBJECT_MOTION=1)\n");
        return;
    }
    // Vulkan allows storage buffer writes from the vertex stage only with this feature.
    if (!instance.GetPhysicalDevice().getFeatures().vertexPipelineStoresAndAtomics) {
        std::printf("Object motion: vertexPipelineStoresAndAtomics unsupported, off\n");
        return;
    }
    MemoryAllocator* allocator = instance.GetAllocator();
    const vk::BufferUsageFlags usage =
        vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eShaderDeviceAddress;
    const vk::Device device = instance.GetDevice();
    bool created =
        allocator->CreateBuffer({{}, ParamsBytes, usage}, VideoCore::MemoryType::Stream,
                                &params_buffer, &params_allocation) == vk::Result::eSuccess;
    if (created) {
        // The records are written straight into the mapping, never flushed.
        const AllocationInfo info = allocator->GetInfo(params_allocation);
        params = static_cast<u32*>(info.mapped);
        // Memory that is not mapped or not coherent counts as a creation failure, since host
        // writes would need a flush to reach the GPU.
        created = params != nullptr && info.coherent;
    }
    created = created && allocator->CreateBuffer(
                             {{}, PositionBytes, usage}, VideoCore::MemoryType::DeviceLocal,
                             &positions_buffer, &positions_allocation) == vk::Result::eSuccess;
    if (created) {
        published_params = device.getBufferAddress({params_buffer});
        published_positions = device.getBufferAddress({positions_buffer});
    }
    // Either buffer may exist at this point; DestroyBuffers copes with one, both or none.
    if (!created || published_params == 0 || published_positions == 0) {
        std::printf("Object motion: buffer creation failed, off\n");
        DestroyBuffers();
        return;
    }
    // Slot 0 is what draws without motion carry, so its record must read as zeros. PrepareDraw
    // never writes it.
    std::memset(params, 0, RecordBytes);
    Shader::MotionVectors::params_address.store(published_params, std::memory_order_release);
    Shader::MotionVectors::positions_slots.store(PositionEntries, std::memory_order_release);
    // Stored last, with release order: a reader that loads this address with acquire and finds it
    // set also sees the parameter address and the slot count.
    Shader::MotionVectors::positions_address.store(published_positions, std::memory_order_release);
    on = true;
    std::printf("Object motion: on (%u vertices per frame)\n", VerticesPerFrame);
}

ObjectMotion::~ObjectMotion() {
    // The GPU may still be using the buffers and the image released below.
    scheduler.Finish();
    if (on) {
        // Another builder may have published since; its addresses stay.
        u64 expected = published_positions;
        // The exchange succeeds only while the published address is still this object's own. Then
        // the other two values are withdrawn as well.
        if (Shader::MotionVectors::positions_address.compare_exchange_strong(expected, 0)) {
            Shader::MotionVectors::params_address.store(0, std::memory_order_release);
            Shader::MotionVectors::positions_slots.store(0, std::memory_order_release);
        }
    }
    DestroyBuffers();
    view.reset();
    image.Destroy();
}

// Resets the handles after freeing, so the destructor can call it again after the constructor's
// failure path has already done so.
void ObjectMotion::DestroyBuffers() {
    MemoryAllocator* allocator = instance.GetAllocator();
    if (params_buffer) allocator->DestroyBuffer(params_buffer, params_allocation);
    if (positions_buffer) allocator->DestroyBuffer(positions_buffer, positions_allocation);
    params_buffer = vk::Buffer{};
    positions_buffer = vk::Buffer{};
    params_allocation = nullptr;
    positions_allocation = nullptr;
    params = nullptr;
}

// Order matters here: statistics are printed before NextFrame zeroes the used count, and the wait
// comes before any record of the new frame is written.
void ObjectMotion::OnFrameStart() {
    if (!on) return;
    Motion::History& h = history;
    if (options.statistics && frame_count % StatisticsEvery == 0 && h.draws != 0) {
        std::printf(
            "Object motion: %llu draws, %llu stored, %llu with history, %llu unmatched, "
            "%llu capacity skips, %llu invalid, %llu still (600 frames); last frame "
            "%u/%u vertices; index ranges %llu reused, %llu scanned (%llu found "
            "changed), %zu cached\n",
            static_cast<unsigned long long>(h.draws), static_cast<unsigned long long>(h.stored),
            static_cast<unsigned long long>(h.with_history),
            static_cast<unsigned long long>(h.unmatched),
            static_cast<unsigned long long>(h.capacity_skips),
            static_cast<unsigned long long>(h.invalid), static_cast<unsigned long long>(h.still),
            h.used, VerticesPerFrame, static_cast<unsigned long long>(index_ranges.reused),
            static_cast<unsigned long long>(index_ranges.scanned),
            static_cast<unsigned long long>(index_ranges.changed), index_ranges.map.size());
        h.draws = h.stored = h.with_history = h.unmatched = 0;
        h.capacity_skips = h.invalid = h.still = 0;
        index_ranges.reused = index_ranges.scanned = index_ranges.changed = 0;
    }
    history.NextFrame();
    ++frame_count;
    if (frame_count % StatisticsEvery == 0) {
        // The sweep runs only every 600 frames, so an unused range goes 601 to 1200 frames after
        // its last use. One last used in frame 599 survives the sweep at 600 and goes at 1200.
        std::erase_if(index_ranges.map, [this](const auto& entry) {
            return frame_count - entry.second.use_frame > StatisticsEvery;
        });
    }
    // The mask works as a modulo because Sections is a power of two. Frame 5 takes section 1, last
    // filled by frame 1. A tick of 0 means no record was written there since the last wait.
    u64& tick = section_ticks[frame_count & (Sections - 1)];
    if (tick != 0) {
        // The GPU may still read this section's records of four frames ago.
        scheduler.Wait(tick);
        tick = 0;
    }
    slots_used = 0;
    // The image still holds the previous frame's motion. Unmarking it makes the next Attach clear
    // it and PrepareRead report it as not valid.
    written = false;
    RecordVertexBarrier();
}

// Makes the positions stored by the previous frame's vertex shaders visible to this frame's, which
// read them. Any open rendering pass is ended first, because the barrier belongs between passes.
void ObjectMotion::RecordVertexBarrier() {
    scheduler.EndRendering();
    scheduler.Record([](vk::CommandBuffer cmd) {
        const vk::MemoryBarrier2 barrier{
            vk::PipelineStageFlagBits2::eVertexShader,
            vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite,
            vk::PipelineStageFlagBits2::eVertexShader,
            vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, barrier});
    });
}

// Once the section's 8192 slots are taken, draws are turned away before they reach History, so
// they leave no positions for the next frame either.
u32 ObjectMotion::PrepareDraw(const Motion::Draw& draw) {
    if (!on || ((Shader::DisabledOptimizations() >> NoObjectMotionBit) & 1) != 0 ||
        slots_used >= SlotsPerSection) {
        return 0;
    }
    const Motion::History::Prepared prepared = history.Prepare(draw);
    // Nothing to store and nothing to read: no slot is spent on the draw.
    if (prepared.current_base == 0 && prepared.previous_base == 0) return 0;
    const u32 section = static_cast<u32>(frame_count & (Sections - 1));
    // The 1 keeps slot 0 free. In frame 6 the section is 2, so the third recorded draw gets 2 *
    // 8192 + 2 + 1 = 16387. The highest slot is 32768, which is why the buffer holds one record
    // more than the sections need.
    const u32 slot = section * SlotsPerSection + slots_used + 1;
    ++slots_used;
    // Bit 0 says store, bit 1 says history exists. A draw seen for the first time gets 1, a
    // matched one 3, and a matched one without room to store 2.
    const u32 flags =
        (prepared.current_base != 0 ? 1u : 0u) | (prepared.previous_base != 0 ? 2u : 0u);
    const std::array<u32, 8> record{
        prepared.current_base, prepared.previous_base,  prepared.vertex_count,   flags,
        prepared.first_vertex, prepared.first_instance, prepared.instance_count, 0};
    // params counts in 32-bit words, eight to a record, so slot 16387 starts at word 131096.
    std::memcpy(params + u64{slot} * (RecordBytes / 4), record.data(), RecordBytes);
    // Each draw overwrites the tick, so the section keeps that of its last draw, and OnFrameStart
    // waits for it when the section comes round again.
    section_ticks[section] = scheduler.CurrentTick();
    return slot;
}

// Gives zeros when there is no buffer or the slot lies past the last record.
std::array<u32, 8> ObjectMotion::Record(u32 slot) const {
    std::array<u32, 8> record{};
    if (params != nullptr && slot <= Sections * SlotsPerSection) {
        std::memcpy(record.data(), params + u64{slot} * (RecordBytes / 4), RecordBytes);
    }
    return record;
}

// key and source must describe the same index data: the key alone selects the cached result, and
// source is read only when a scan is due.
ObjectMotion::RangeResult ObjectMotion::IndexRange(const Motion::IndexRangeCache::Key& key,
                                                   const IndexSource& source) {
    Motion::IndexRangeCache::Entry& entry = index_ranges.map[key];
    // Marked even when the scan below fails, which keeps the entry from the sweep in OnFrameStart.
    entry.use_frame = frame_count;
    if (entry.valid && frame_count - entry.scan_frame <= RescanAfter) {
        ++index_ranges.reused;
        return {entry.range, entry.hash};
    }
    ++index_ranges.scanned;
    const u32 size = source.index_size == 4 ? 4 : 2;
    // Reads no more than the source offers. For 100 two-byte indices with only 150 bytes
    // available, 75 indices are scanned.
    const u64 bytes = std::min(source.bytes, u64{source.count} * size);
    u32 low = std::numeric_limits<u32>::max();
    u32 high = 0;
    bool any = false;
    // Scans are rare (once per 32 frames per range): a state of their own.
    const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state{XXH3_createState(),
                                                                         &XXH3_freeState};
    ASSERT(state != nullptr);
    XXH3_64bits_reset(state.get());
    index_copy.resize(std::min(bytes, IndexChunk));
    // The piece size is a multiple of both index sizes, so no index straddles two pieces. 150000
    // bytes are read as 65536, 65536 and 18928, with the hash and the bounds carried across.
    for (u64 offset = 0; offset < bytes; offset += IndexChunk) {
        const u64 chunk = std::min(IndexChunk, bytes - offset);
        if (!source.read || !source.read(source.address + offset, index_copy.data(), chunk)) {
            // Unmapped under us: no range, and a scan again next time.
            entry.valid = false;
            return {};
        }
        XXH3_64bits_update(state.get(), index_copy.data(), chunk);
        if (size == 4) {
            ScanIndices<u32>(index_copy.data(), chunk / 4, source.primitive_restart, low, high,
                             any);
        } else {
            ScanIndices<u16>(index_copy.data(), chunk / 2, source.primitive_restart, low, high,
                             any);
        }
    }
    const u64 hash = XXH3_64bits_digest(state.get());
    Motion::IndexRangeCache::Range range;
    // The offset is signed: 0xfffffffe means -2. Indices 10 to 13 then give first vertex 8 and a
    // count of 4.
    const s64 offset = static_cast<s32>(source.vertex_offset);
    // The range stays empty when no index was found or when an end leaves 0 to 0x7fffffff. Within
    // those limits the count is at most 2^31 and cannot wrap.
    if (any && s64{low} + offset >= 0 && s64{high} + offset <= 0x7fffffff) {
        range = {static_cast<u32>(s64{low} + offset), high - low + 1};
    }
    // Compared before the fields are overwritten, and only against an earlier valid scan, so a
    // first scan or one after a failed read is not counted as a change.
    if (entry.valid && (entry.hash != hash || entry.range != range)) ++index_ranges.changed;
    entry.range = range;
    entry.hash = hash;
    entry.scan_frame = frame_count;
    entry.valid = true;
    return {range, hash};
}

void ObjectMotion::EnsureImage(u32 width, u32 height) {
    if (view && width == image_width && height == image_height) return;
    // Recorded or submitted work may still use the old image. On the first call there is no view
    // and nothing to wait for.
    if (view) scheduler.Finish();
    view.reset();
    image.Destroy();
    const vk::ImageCreateInfo info{{},
                                   vk::ImageType::e2D,
                                   vk::Format::eR32G32B32A32Sfloat,
                                   {width, height, 1},
                                   1,
                                   1,
                                   vk::SampleCountFlagBits::e1,
                                   vk::ImageTiling::eOptimal,
                                   vk::ImageUsageFlagBits::eColorAttachment |
                                       vk::ImageUsageFlagBits::eSampled |
                                       vk::ImageUsageFlagBits::eTransferSrc};
    image.Create(info);
    const vk::ImageViewCreateInfo view_info{{},
                                            image.Handle(),
                                            vk::ImageViewType::e2D,
                                            vk::Format::eR32G32B32A32Sfloat,
                                            {},
                                            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    view = Check(instance.GetDevice().createImageViewUnique(view_info));
    image_width = width;
    image_height = height;
    written = false;
    // 0 is VK_IMAGE_LAYOUT_UNDEFINED, the layout a new image starts in, and Attach or PrepareRead
    // transitions from it.
    layout = 0;
}

u16 ObjectMotion::Attach(RenderState& state, u32 width, u32 height) {
    EnsureImage(width, height);
    RenderState::Attachment& attachment = state.color_attachments[7];
    // Zeroing also leaves the clear flag at 0, so the pass loads the image unless the block below
    // asks for a clear.
    std::memset(static_cast<void*>(&attachment), 0, sizeof(attachment));
    attachment.image_view = *view;
    attachment.image_layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    constexpr u32 attachment_optimal = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // True for the frame's first pass and again when PrepareRead has moved the image to the
    // general layout. In the second case written is already set, so the contents are loaded and
    // not cleared.
    if (!written || layout != attachment_optimal) {
        scheduler.EndRendering();
        const vk::ImageMemoryBarrier2 barrier{
            vk::PipelineStageFlagBits2::eAllCommands,
            vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
            vk::PipelineStageFlagBits2::eColorAttachmentOutput,
            vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite,
            static_cast<vk::ImageLayout>(layout),
            vk::ImageLayout::eColorAttachmentOptimal,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            image.Handle(),
            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        scheduler.Record([barrier](vk::CommandBuffer cmd) {
            cmd.pipelineBarrier2({{}, {}, {}, barrier});
        });
        layout = attachment_optimal;
        // The frame's first pass clears to zeros, later passes load.
        attachment.clear = written ? 0 : 1;
        written = true;
    }
    const u16 previous = state.num_color_attachments;
    // Attachment 7 needs a count of 8. A pass with 2 attachments goes to 8 and 2 is returned;
    // entries 2 to 6 are left as they were.
    state.num_color_attachments = std::max<u16>(previous, 8);
    return previous;
}

vk::ImageView ObjectMotion::PrepareRead(vk::CommandBuffer cmd, u32 width, u32 height, bool& valid) {
    // Guarantees a view to bind even if nothing was ever attached. The small image is unwritten,
    // so valid comes out false.
    if (!view) EnsureImage(1, 1);
    valid = written && image_width == width && image_height == height;
    const vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eAllCommands,
                                          vk::AccessFlagBits2::eMemoryRead |
                                              vk::AccessFlagBits2::eMemoryWrite,
                                          vk::PipelineStageFlagBits2::eComputeShader,
                                          vk::AccessFlagBits2::eShaderRead,
                                          static_cast<vk::ImageLayout>(layout),
                                          vk::ImageLayout::eGeneral,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          image.Handle(),
                                          {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    cmd.pipelineBarrier2({{}, {}, {}, barrier});
    // The barrier went into the caller's command buffer; noting the layout here makes the next
    // Attach transition back.
    layout = VK_IMAGE_LAYOUT_GENERAL;
    return *view;
}

// Null when motion is off, nothing was written this frame or the size differs. No barrier is
// recorded, so the image stays in its current layout.
vk::Image ObjectMotion::WrittenImage(u32 width, u32 height) const {
    if (!on || !written || width != image_width || height != image_height) return {};
    return image.Handle();
}

} // namespace Vulkan
