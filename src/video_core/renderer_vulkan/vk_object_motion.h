// Inert until object motion vectors land: no draw is ever prepared as a
// motion draw, and index ranges are never scanned.
//
// Per-object motion vectors: a history of the frame's draws keyed by what
// identifies an object (the gate), and the builder that records motion
// draws into a motion image. Owned by the rasterizer; the recording thread
// only.
#pragma once

#include <functional>
#include <unordered_map>
#include <utility>

#include "common/types.h"

namespace Vulkan {

class Instance;
class Scheduler;
struct RenderState;

namespace Motion {

// What identifies one draw of an object across frames.
class History {
  public:
    struct GateKey {
        u64 vs_hash = 0;
        u64 vertex_key = 0;
        u64 index_address = 0;
        u32 num_indices = 0;
        u32 instances = 0;
        u32 start_instance = 0;
        // The n-th identical draw of a frame has occurrence n - 1.
        u32 occurrence = 0;

        bool operator==(const GateKey&) const = default;
    };
    struct GateHash {
        std::size_t operator()(const GateKey& key) const noexcept {
            u64 h = key.vs_hash ^ (key.vertex_key * 0x9E3779B97F4A7C15ull);
            h ^= key.index_address + (u64{key.num_indices} << 32) + key.instances;
            h ^= (u64{key.start_instance} << 32 | key.occurrence) * 0xC2B2AE3D27D4EB4Full;
            return static_cast<std::size_t>(h ^ (h >> 29));
        }
    };
    template <typename V> class GateMap {
      public:
        V* find(const GateKey& key) {
            const auto it = map.find(key);
            return it == map.end() ? nullptr : &it->second;
        }
        // A new key gets a zero value: (its place, inserted).
        std::pair<V*, bool> Insert(const GateKey& key) {
            const auto [it, inserted] = map.try_emplace(key, V{});
            return {&it->second, inserted};
        }
        void clear() { map.clear(); }
        std::size_t size() const { return map.size(); }
        void swap(GateMap& other) { map.swap(other.map); }

      private:
        std::unordered_map<GateKey, V, GateHash> map;
    };

    // The current frame's maps become the previous frame's; the current
    // ones start empty.
    void NextFrame() {
        previous_hashes.swap(current_hashes);
        current_hashes.clear();
        occurrences.clear();
        ++frames;
    }

    GateMap<u32> occurrences;
    GateMap<u64> previous_hashes;
    GateMap<u64> current_hashes;
    u64 unchanged_draws = 0;
    u64 frames = 0;
};

// One draw handed to the builder.
struct Draw {
    u64 vs_hash = 0;
    u64 vertex_key = 0;
    u64 index_address = 0;
    // Low 32 bits the first vertex, high 32 bits the vertex count; 0 none.
    u64 index_range = 0;
    u32 num_indices = 0;
    u32 instances = 0;
    u32 start_instance = 0;
    u32 first_vertex = 0;
    u32 vertex_count = 0;
};

} // namespace Motion

class ObjectMotion {
  public:
    // An indexed draw's index bytes, as IndexRange scans them.
    struct IndexQuery {
        u64 address = 0;
        u32 count = 0;
        // 2 or 4.
        u32 index_size = 2;
        u32 vertex_offset = 0;
        bool primitive_restart = false;
        u64 bytes = 0;
    };
    // Copies guest bytes; false when they cannot be read.
    using IndexReader = std::function<bool(u64 address, void* destination, u64 size)>;

    ObjectMotion(const Instance&, Scheduler&) {}

    ObjectMotion(const ObjectMotion&) = delete;
    ObjectMotion& operator=(const ObjectMotion&) = delete;

    bool Enabled() const { return false; }
    // Puts the motion image of that size into colour record 7.
    void Attach(RenderState&, u32, u32) {}
    // Low 32 bits the first vertex, high 32 bits the vertex count; 0 when
    // there are no indices or the range leaves the signed 32-bit range.
    u64 IndexRange(u64, const IndexQuery&, const IndexReader&) { return 0; }
    void OnFrameStart() {}
    // The push block's motion parameter: 0 without a motion draw.
    u32 PrepareDraw(const Motion::Draw&) { return 0; }

    Motion::History& GetHistory() { return history; }

  private:
    Motion::History history;
};

} // namespace Vulkan
