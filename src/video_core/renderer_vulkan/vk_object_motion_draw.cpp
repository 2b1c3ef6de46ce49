/*
 * Decides for each draw whether its object may have moved since the last frame, and hands only
 * those draws on to be prepared as motion draws. GateHash condenses the small vertex-stage
 * constant blocks into one hash, and PrepareMotionDraw compares it with the hash stored under the
 * same key in the previous frame. Draws that pass get their index data located and their vertex
 * range worked out before PrepareDraw. The comparison relies on History::NextFrame running between
 * frames, since it turns current hashes into previous ones.
 */
#include "video_core/renderer_vulkan/vk_object_motion_draw.h"

#include <algorithm>
#include <array>

#include <xxhash.h>

namespace Vulkan {

namespace {

constexpr u32 IndexRestartEnable = 0xA2A5;
constexpr u64 GuestAddressLimit = u64{1} << 40;
// The game's camera block is not an object's constants.
constexpr u64 CameraBlockBytes = 864;
constexpr u64 LargestHashedBlock = 639;
constexpr u64 LargestGatedBlock = 16384;

enum class Gate { Hashed, AlwaysMoves };

// The hash of the vertex stage's small per-object constant blocks; a block
// too big for per-object constants means the draw always gets motion.
Gate GateHash(std::span<const AmdGpu::Buffer> buffers, const MotionMemory& memory, u64& hash) {
    hash = 0;
    std::array<u8, LargestHashedBlock + 1> bytes;
    for (const AmdGpu::Buffer& sharp : buffers) {
        if (sharp.Stride() != 16 || sharp.raw[3] >= 0x40000000u) continue;
        const u64 size = u64{sharp.Stride()} * sharp.NumRecords();
        if (size == CameraBlockBytes || size > LargestGatedBlock) continue;
        // With a 16-byte stride, 40 records make 640 bytes and end the scan here, leaving a
        // partial hash that the caller must not use.
        if (size > LargestHashedBlock) return Gate::AlwaysMoves;
        if (size < 96 || size % 48 != 0) continue;
        const u64 base = sharp.BaseAddress();
        if (memory.mapped_bytes(base, size) != size || !memory.read(base, bytes.data(), size)) {
            continue;
        }
        // The running hash seeds the next one, so the order of the blocks counts. Skipped blocks
        // leave it as it was, and a draw with none hashed keeps 0.
        hash = XXH3_64bits_withSeed(bytes.data(), size, hash);
    }
    return Gate::Hashed;
}

} // namespace

u32 PrepareMotionDraw(MotionCalls& motion, const AmdGpu::Regs& regs, const MotionDrawInputs& inputs,
                      const MotionMemory& memory) {
    const u32 num_indices = regs[AmdGpu::Reg::NumIndices];
    const u32 instances = std::max(regs[AmdGpu::Reg::NumInstances], 1u);
    const u32 index_size = (regs[AmdGpu::Reg::IndexType] & 3) != 0 ? 4 : 2;
    u64 index_address = 0;
    if (inputs.is_indexed) {
        const u64 base = (u64{regs[AmdGpu::Reg::IndexBaseHi] & 0xFF} << 32) |
                         (regs[AmdGpu::Reg::IndexBaseLo] & ~1u);
        // The offset counts indices, not bytes: an offset of 6 adds 24 bytes for 4-byte indices
        // and 12 for 2-byte ones.
        index_address = base + (u64{inputs.index_offset} << (index_size == 4 ? 2 : 1));
    }
    u64 hash = 0;
    // With all_draws set, or an oversized block, the history is neither read nor updated.
    if (GateHash(inputs.vs_buffers, memory, hash) == Gate::Hashed && !inputs.all_draws) {
        Motion::History& history = motion.History();
        Motion::History::GateKey key{inputs.vs_hash,
                                     inputs.vertex_key,
                                     index_address,
                                     num_indices,
                                     instances,
                                     inputs.start_instance,
                                     0};
        // The post-increment gives the first identical draw 0 and the second 1, so repeats are
        // compared in submission order.
        key.occurrence = (*history.occurrences.Insert(key).first)++;
        const u64* previous = history.previous_hashes.find(key);
        const bool changed = previous != nullptr && *previous != hash;
        const auto [current, inserted] = history.current_hashes.Insert(key);
        if (inserted) *current = hash;
        if (!changed) {
            // Also a draw the last frame did not have: nothing to move from.
            ++history.unchanged_draws;
            return 0;
        }
    }
    u64 index_range = 0;
    u32 first_vertex = inputs.vertex_offset;
    u32 vertex_count = num_indices;
    if (inputs.is_indexed) {
        const u64 bytes = u64{index_size} * num_indices;
        if (index_address != 0 && index_address < GuestAddressLimit && bytes != 0 &&
            memory.mapped_bytes(index_address, bytes) == bytes) {
            const ObjectMotion::IndexQuery query{index_address,
                                                 num_indices,
                                                 index_size,
                                                 inputs.vertex_offset,
                                                 regs[IndexRestartEnable] != 0,
                                                 bytes};
            // Holds what the query depends on besides the index bytes themselves. Restart takes
            // bit 0 below the vertex offset: offset 5 with restart gives 11.
            const std::array<u64, 3> words{index_address, u64{num_indices} << 32 | index_size,
                                           u64{inputs.vertex_offset} << 1 |
                                               (query.primitive_restart ? 1 : 0)};
            const u64 range_key = XXH3_64bits(words.data(), sizeof(words));
            index_range = motion.IndexRange(range_key, query, memory.read);
        }
        // Unusable indices leave the range 0, hence first vertex 0 and count 0. A range of
        // 0x0000000300000005 means 3 vertices from vertex 5.
        first_vertex = static_cast<u32>(index_range);
        vertex_count = static_cast<u32>(index_range >> 32);
    }
    return motion.PrepareDraw({inputs.vs_hash, inputs.vertex_key, index_address, index_range,
                               num_indices, instances, inputs.start_instance, first_vertex,
                               vertex_count});
}

} // namespace Vulkan
