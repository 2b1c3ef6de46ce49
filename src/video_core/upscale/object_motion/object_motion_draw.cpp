/*
 * Decides for one draw whether it gets a motion draw, then fills a Motion::Draw from registers and
 * inputs and passes it to MotionCalls. Unless all_draws is set, control first goes through
 * GateHash, which hashes guest constants, and GateMoved, which compares that hash with the
 * previous frame's in the shared Motion::History. A draw held back there costs no index scan.
 * Identical draws are told apart by their order within the frame, so that order has to be stable
 * for their hashes to be compared with the right predecessor.
 */
#include "video_core/upscale/object_motion/object_motion_draw.h"

#include <algorithm>
#include <array>

#include "common/xxhash.h"

namespace Vulkan {

namespace {

constexpr u32 IndexRestartEnable = 0xA2A5;
constexpr u64 GuestAddressLimit = u64{1} << 40;
// The game's camera block is not an object's constants.
constexpr u64 CameraBlockBytes = 864;
constexpr u64 SmallestPalette = 640;
constexpr u64 LargestGatedBlock = 16384;

enum class Gate { Hashed, Bypassed };

// The running hash of the vertex stage's small per-object matrix blocks; a
// matrix palette means an animated object, which always gets motion.
Gate GateHash(std::span<const AmdGpu::Buffer> buffers, const MotionMemory& memory, u64& hash) {
    hash = 0;
    // Left uninitialised: the size tests below keep a block under 640 bytes before it is read, and
    // the hash covers just the bytes read.
    std::array<u8, SmallestPalette> bytes;
    for (const AmdGpu::Buffer& sharp : buffers) {
        if (sharp.Stride() != 16 || sharp.NumRecords() >= (1u << 30)) continue;
        const u64 size = u64{16} * sharp.NumRecords();
        // The camera test has to precede the palette test: 864 is above 640, so a draw with the
        // camera block bound would otherwise bypass the gate.
        if (size == CameraBlockBytes || size > LargestGatedBlock) continue;
        if (size >= SmallestPalette) return Gate::Bypassed;
        // Leaves multiples of 48 from 96 to 624. A block of 192 bytes is hashed, one of 128 is
        // skipped because 128 % 48 is 32.
        if (size < 96 || size % 48 != 0) continue;
        const u64 base = sharp.BaseAddress();
        if (memory.mapped_bytes(base, size) != size || !memory.read(base, bytes.data(), size)) {
            continue;
        }
        // The hash so far seeds the next one, so the order of the blocks counts too. With no
        // usable block it stays 0, which compares equal from frame to frame.
        hash = XXH3_64bits_withSeed(bytes.data(), size, hash);
    }
    return Gate::Hashed;
}

// True when the draw's constants changed since the previous frame.
bool GateMoved(Motion::History& history, const Motion::History::GateKey& draw, u64 hash) {
    Motion::History::GateKey key = draw;
    // Numbers the draws that share a key, so the second of two identical draws is compared with
    // last frame's second.
    key.occurrence = (*history.gate_occurrences.Insert(key).first)++;
    const u64* previous = history.previous_gate.find(key);
    const bool changed = previous != nullptr && *previous != hash;
    const auto [current, inserted] = history.current_gate.Insert(key);
    if (inserted) *current = hash;
    if (!changed) {
        // Also a draw the last frame did not have: nothing to move from.
        ++history.still;
    }
    return changed;
}

} // namespace

u32 PrepareMotionDraw(MotionCalls& motion, const AmdGpu::Regs& regs, const MotionDrawInputs& inputs,
                      const MotionMemory& memory) {
    const u32 count = regs[AmdGpu::Reg::NumIndices];
    const u32 instances = std::max(regs[AmdGpu::Reg::NumInstances], 1u);
    const u32 index_size = (regs[AmdGpu::Reg::IndexType] & 3) != 0 ? 4 : 2;
    u64 index_address = 0;
    if (inputs.is_indexed) {
        const u64 base = (u64{regs[AmdGpu::Reg::IndexBaseHi] & 0xFF} << 32) |
                         (regs[AmdGpu::Reg::IndexBaseLo] & ~1u);
        // The offset counts indices, not bytes: base 0x1000 with offset 6 and 2-byte indices gives
        // 0x100C.
        index_address = base + u64{inputs.index_offset} * index_size;
    }
    if (!inputs.all_draws) {
        u64 hash = 0;
        // A bypassed draw skips GateMoved through the short circuit, so it leaves no record in the
        // history.
        if (GateHash(inputs.vs_buffers, memory, hash) == Gate::Hashed &&
            !GateMoved(motion.History(),
                       {inputs.shader_hash, inputs.vertex_buffers, index_address, count, instances,
                        inputs.instance_offset, 0},
                       hash)) {
            return 0;
        }
    }
    // The last two values are the vertex range of a non-indexed draw. An indexed draw replaces
    // them below, because its range depends on the index contents.
    Motion::Draw draw{inputs.shader_hash, inputs.vertex_buffers,  index_address,        0,    count,
                      instances,          inputs.instance_offset, inputs.vertex_offset, count};
    if (inputs.is_indexed) {
        ObjectMotion::RangeResult result;
        const u64 bytes = u64{index_size} * count;
        // An index buffer that is null, empty, out of range or partly unmapped is not read; the
        // draw then carries the default RangeResult.
        if (index_address != 0 && index_address < GuestAddressLimit && bytes != 0 &&
            memory.mapped_bytes(index_address, bytes) == bytes) {
            const bool restart = regs[IndexRestartEnable] != 0;
            result =
                motion.IndexRange({index_address, count, index_size, inputs.vertex_offset, restart},
                                  {index_address, index_size, count, inputs.vertex_offset, restart,
                                   bytes, memory.read});
        }
        draw.index_hash = result.hash;
        draw.first_vertex = result.range.first_vertex;
        draw.vertex_count = result.range.vertex_count;
    }
    return motion.PrepareDraw(draw);
}

} // namespace Vulkan
