// Per-object motion vectors. Instrumented vertex shaders store every
// vertex's position of this frame into one half of a large GPU buffer and
// read the same vertex's position of the previous frame from the other; the
// fragment stage writes the difference into colour attachment 7, the image
// this builder owns. On the host each draw is matched with the same draw of
// the previous frame (History) and given a slot in a parameter buffer that
// tells its vertices where to store and where to look.
//
// Owned by the rasterizer; every call comes from the thread that records
// draws, so nothing here is locked.
#pragma once

#include <array>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/vulkan/common.h"
#include "video_core/vulkan/memory.h"

namespace Vulkan {

class Instance;
class Scheduler;
struct RenderState;

namespace Motion {

// One candidate draw, as the draw path describes it.
struct Draw {
    u64 shader_hash = 0;
    // The draw path's identity of the vertex buffers; 0 = none.
    u64 vertex_buffers = 0;
    // 0 for a non-indexed draw, as is index_hash.
    u64 index_address = 0;
    u64 index_hash = 0;
    u32 count = 0;
    // At least 1.
    u32 instance_count = 1;
    u32 instance_offset = 0;
    // Lowest vertex index used, vertex offset included.
    u32 first_vertex = 0;
    u32 vertex_count = 0;

    bool operator==(const Draw&) const = default;
};

// Folds fields in order into a 64-bit hash; the maps below probe with it.
class FieldHash {
  public:
    void Add(u64 value) { h ^= value + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }
    u64 Finish() const {
        const u64 mixed = h * 0x9e3779b97f4a7c15ull;
        return mixed ^ (mixed >> 29);
    }

  private:
    u64 h = 0;
};

// Open addressing with linear probing. Clearing is constant time: a slot is
// live only while its stamp equals the map's generation.
template <typename K, typename V, typename H> class FlatMap {
  public:
    struct Slot {
        K key{};
        V value{};
        u32 stamp = 0;
    };

    FlatMap() : slots(64) {}

    V* find(const K& key) {
        const u64 mask = slots.size() - 1;
        for (u64 i = H{}(key)&mask;; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (slot.stamp != generation) return nullptr;
            if (slot.key == key) return &slot.value;
        }
    }
    // A new key's value starts at 0: (its value, inserted).
    std::pair<V*, bool> Insert(const K& key) {
        if (2 * size + 2 > slots.size()) Grow();
        const u64 mask = slots.size() - 1;
        for (u64 i = H{}(key)&mask;; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (slot.stamp != generation) {
                slot = {key, V{}, generation};
                ++size;
                return {&slot.value, true};
            }
            if (slot.key == key) return {&slot.value, false};
        }
    }
    void Grow() {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        const u32 live = generation;
        generation = 1;
        size = 0;
        for (const Slot& slot : old) {
            if (slot.stamp == live) *Insert(slot.key).first = slot.value;
        }
    }
    void clear() {
        size = 0;
        if (++generation == 0) {
            // Stamps of long-dead slots would come alive again.
            for (Slot& slot : slots) {
                slot.stamp = 0;
            }
            generation = 1;
        }
    }
    void swap(FlatMap& other) {
        slots.swap(other.slots);
        std::swap(size, other.size);
        std::swap(generation, other.generation);
    }
    std::size_t Capacity() const { return slots.size(); }

    u64 size = 0;
    u32 generation = 1;

  private:
    std::vector<Slot> slots;
};

// Matches each draw with the same draw of the previous frame and hands out
// its vertices' places in the position buffer.
class History {
  public:
    struct Key {
        Draw draw;
        // The draw's ordinal among identical draws of its frame.
        u32 occurrence = 0;

        bool operator==(const Key&) const = default;
    };
    struct Hash {
        u64 operator()(const Key& key) const;
    };
    // What the gate knows of a draw before its index range is found.
    struct GateKey {
        u64 shader_hash = 0;
        u64 vertex_buffers = 0;
        u64 index_address = 0;
        u32 count = 0;
        u32 instance_count = 0;
        u32 instance_offset = 0;
        u32 occurrence = 0;

        bool operator==(const GateKey&) const = default;
    };
    struct GateHash {
        u64 operator()(const GateKey& key) const;
    };
    // Bases are position-buffer entries; 0 = none.
    struct Prepared {
        u32 current_base = 0;
        u32 previous_base = 0;
        u32 vertex_count = 0;
        u32 instance_count = 0;
        u32 first_vertex = 0;
        u32 first_instance = 0;
    };

    // capacity: vertices stored per frame.
    explicit History(u32 capacity);

    Prepared Prepare(const Draw& draw);
    // This frame's maps become the previous frame's; the current ones and
    // the occurrence counts start empty.
    void NextFrame();

    u64 draws = 0;
    u64 stored = 0;
    u64 with_history = 0;
    u64 unmatched = 0;
    u64 capacity_skips = 0;
    u64 invalid = 0;
    u64 still = 0;

    u32 capacity;
    u32 used = 0;
    // Bit 0 selects this frame's half of the position buffer.
    u64 frame = 0;

    FlatMap<Key, u32, Hash> previous;
    FlatMap<Key, u32, Hash> current;
    FlatMap<Key, u32, Hash> occurrences;
    // The hash of each draw's gated constants.
    FlatMap<GateKey, u64, GateHash> previous_gate;
    FlatMap<GateKey, u64, GateHash> current_gate;
    FlatMap<GateKey, u32, GateHash> gate_occurrences;
};

// Vertex ranges of index data, scanned at most once per 32 frames.
class IndexRangeCache {
  public:
    struct Key {
        u64 address = 0;
        u32 count = 0;
        // 2 or 4 bytes.
        u32 index_size = 2;
        u32 vertex_offset = 0;
        bool primitive_restart = false;

        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    // Empty: vertex_count 0.
    struct Range {
        u32 first_vertex = 0;
        u32 vertex_count = 0;

        bool operator==(const Range&) const = default;
    };
    struct Entry {
        Range range;
        u64 hash = 0;
        u64 scan_frame = 0;
        u64 use_frame = 0;
        bool valid = false;
    };

    IndexRangeCache() { map.max_load_factor(1.0f); }

    u64 reused = 0;
    u64 scanned = 0;
    u64 changed = 0;
    std::unordered_map<Key, Entry, KeyHash> map;
};

} // namespace Motion

struct ObjectMotionOptions {
    // The object-motion setting (ZARN_OBJECT_MOTION, on unless it begins
    // with '0') and an upscaler selected (ZARN_UPSCALER anything but
    // exactly "none").
    bool wanted = false;
    // ZARN_FRAME_STATS: the statistics line every 600 frames.
    bool statistics = false;
};
[[nodiscard]] ObjectMotionOptions ReadObjectMotionOptions();
// ZARN_UPSCALER unset or anything but exactly "none": an upscaler is
// selected. Taken from the settings' reading; the camera motion and the
// temporal upscaler take it from here.
[[nodiscard]] bool ReadUpscalerSelected();

class ObjectMotion {
  public:
    static constexpr u32 VerticesPerFrame = 4194304;
    static constexpr u32 SlotsPerSection = 8192;
    static constexpr u32 Sections = 4;
    static constexpr u64 RecordBytes = 32;
    static constexpr u64 ParamsBytes = (u64{Sections} * SlotsPerSection + 1) * RecordBytes;
    static constexpr u64 PositionEntries = 2 * u64{VerticesPerFrame} + 1;
    static constexpr u64 PositionBytes = PositionEntries * 16;

    // Copies guest bytes; false when they cannot all be read.
    using GuestReader = std::function<bool(u64 address, void* destination, u64 size)>;
    // An indexed draw's index data, read through the reader: guest memory
    // is never touched in place.
    struct IndexSource {
        u64 address = 0;
        // 2 or 4.
        u32 index_size = 2;
        u32 count = 0;
        u32 vertex_offset = 0;
        bool primitive_restart = false;
        u64 bytes = 0;
        GuestReader read;
    };
    struct RangeResult {
        Motion::IndexRangeCache::Range range;
        u64 hash = 0;
    };

    ObjectMotion(const Instance& instance, Scheduler& scheduler,
                 const ObjectMotionOptions& options = ReadObjectMotionOptions());
    // Waits for the scheduler to finish first.
    ~ObjectMotion();

    ObjectMotion(const ObjectMotion&) = delete;
    ObjectMotion& operator=(const ObjectMotion&) = delete;

    bool Enabled() const { return on; }
    // The history the draw path's gate keeps; a history reset advances it
    // twice.
    Motion::History& GetHistory() { return history; }
    const Motion::IndexRangeCache& IndexRanges() const { return index_ranges; }

    // The frame boundary, after the upscaler's frame start.
    void OnFrameStart();
    // The push constant "motion_param" of the draw: 0 for none.
    u32 PrepareDraw(const Motion::Draw& draw);
    RangeResult IndexRange(const Motion::IndexRangeCache::Key& key, const IndexSource& source);
    void EnsureImage(u32 width, u32 height);
    // Adds the image as colour attachment 7; returns the previous count.
    u16 Attach(RenderState& state, u32 width, u32 height);
    // The image in the general layout for the motion pass; valid when it was
    // written in this frame at that size.
    vk::ImageView PrepareRead(vk::CommandBuffer cmd, u32 width, u32 height, bool& valid);
    // The image when it is width by height and was written in this frame.
    vk::Image WrittenImage(u32 width, u32 height) const;
    vk::ImageView View() const { return *view; }
    // A parameter record, as the shaders read it.
    std::array<u32, 8> Record(u32 slot) const;
    // The scheduler tick each parameter section was last used at; 0 = none.
    const std::array<u64, Sections>& SectionTicks() const { return section_ticks; }
    u64 FrameCount() const { return frame_count; }

  private:
    // A global barrier between the vertex stages of consecutive frames.
    void RecordVertexBarrier();
    void DestroyBuffers();

    const Instance& instance;
    Scheduler& scheduler;
    const ObjectMotionOptions options;
    bool on = false;
    Motion::History history{VerticesPerFrame};
    Motion::IndexRangeCache index_ranges;
    std::array<u64, Sections> section_ticks{};
    vk::Buffer params_buffer;
    Allocation params_allocation = nullptr;
    u32* params = nullptr;
    vk::Buffer positions_buffer;
    Allocation positions_allocation = nullptr;
    u64 published_params = 0;
    u64 published_positions = 0;
    u64 frame_count = 0;
    u32 slots_used = 0;
    VideoCore::UniqueImage image;
    vk::UniqueImageView view;
    u32 image_width = 0;
    u32 image_height = 0;
    bool written = false;
    u32 layout = 0;
    // Index data is hashed and scanned from this copy.
    std::vector<u8> index_copy;
};

} // namespace Vulkan
