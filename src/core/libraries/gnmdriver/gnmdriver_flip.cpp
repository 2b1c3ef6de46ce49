// Flip requests: the flip marker the guest reserved at the end of its last
// command buffer becomes the label write, the flip packet and the variant's
// label or end-of-pipe event; the flip is registered with video out first.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/assert.h"
#include "common/log.h"
#include "common/stats.h"
#include "core/libraries/gnmdriver/builders.h"
#include "core/libraries/gnmdriver/gnmdriver_internal.h"
#include "core/libraries/videoout/video_out.h"
#include "amdgpu/pm4_cmds.h"

namespace Libraries::GnmDriver {

using namespace Detail;

namespace {

using AmdGpu::PM4CmdNopPayloadType;

constexpr u32 MarkerDwords = 64;
// In a PM4 packet header, bits 16 to 29 hold the length of the body less one. Here that is 0x3E =
// 62, so 63 dwords follow the header and the packet fills the 64-dword marker exactly. The no-op
// headers written further down are sized by the same rule.
constexpr u32 MarkerHeader = 0xC03E1000;
constexpr u32 WriteDataHeader = 0xC0033700;
constexpr u32 WriteDataMemory = 0x00000500;
constexpr u32 EopHeader = 0xC0044700;
// Also the value the label query returns on success, so LabelBase compares its result with this
// count and not with 0.
constexpr u32 LabelCount = 16;

u64 SteadyNowNs() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// The port's label base, or the video-out code for a handle it refuses.
s32 LabelBase(s32 vo_handle, u64& base) {
    uintptr_t address = 0;
    const s32 result = VideoOut::sceVideoOutGetBufferLabelAddress(vo_handle, &address);
    if (result != static_cast<s32>(LabelCount)) {
        LOG_ERROR(Lib_GnmDriver, "No buffer labels for video-out handle {}", vo_handle);
        // Negative results are video out's own codes and pass through. An unexpected count of 0 or
        // more would look like success to the caller, so it becomes ResultInvalid.
        return result < 0 ? result : static_cast<s32>(ResultInvalid);
    }
    base = address;
    return 0;
}

// Under m_submit_lock: the tag the next rewritten marker carries, which
// ties the flip interrupt it raises to its own flip. Never 0, so that a
// zeroed word is no marker's.
u32 NextMarkerTag() {
    static u32 next = 0;
    // After 0xFFFFFFFF the increment gives 0, and the second one moves on to 1.
    if (++next == 0) ++next;
    return next;
}

s32 RefuseMarker(const char* why) {
    LOG_ERROR(Lib_GnmDriver, "{}", why);
    return ResultSubmissionInvalid;
}

// The marker starts 64 dwords before the end of the buffer. It is read and
// written through the driver's memory, like everything the guest submits.
s32 PatchFlipRequest(const u32* cmdbuf, u32 size_dw, u32 vo_handle, u32 buf_idx, u32,
                     s64 flip_arg) {
    std::array<u32, MarkerDwords> w{};
    if (size_dw < MarkerDwords) return RefuseMarker("Can't find `prepareFlip` packet");
    const u64 at = reinterpret_cast<u64>(cmdbuf + size_dw - MarkerDwords);
    if (!State().memory->Read(at, w.data(), sizeof(w)) || w[0] != MarkerHeader) {
        return RefuseMarker("Can't find `prepareFlip` packet");
    }
    // The guest's words are set aside because w is overwritten in place below, while the variant
    // layouts still need the old dwords 2 to 6.
    const std::array<u32, 7> kept{w[0], w[1], w[2], w[3], w[4], w[5], w[6]};
    const auto variant = static_cast<PM4CmdNopPayloadType>(kept[1]);
    // Only the plain label variant is refused for a misaligned address; the variant with interrupt
    // and label has its low two bits masked off instead.
    if (variant == PM4CmdNopPayloadType::PrepareFlipLabel && (kept[2] & 3) != 0) {
        return RefuseMarker("Invalid flip packet");
    }
    if (buf_idx == 0xFFFFFFFF) return RefuseMarker("Invalid VO buffer index");
    u64 base = 0;
    const u32 tag = NextMarkerTag();
    // The labels are looked up before the flip is registered, so a handle without labels registers
    // nothing. Every check that can refuse the marker stands before the registration, since a
    // registered flip counts on the marker to raise its interrupt. A refused flip merely uses up a
    // tag.
    s32 result = LabelBase(static_cast<s32>(vo_handle), base);
    if (result == 0) {
        result = VideoOut::SubmitMarkedEopFlip(static_cast<s32>(vo_handle), buf_idx, flip_arg, tag);
    }
    if (result != 0) {
        LOG_ERROR(Lib_GnmDriver, "Flip request failed");
        return result;
    }
    // Labels lie 8 bytes apart: buffer 3 has its label at base + 24.
    const u64 label = (base + 8 * u64{buf_idx}) & ~u64{3};
    // Dwords 0 to 4 become a packet that writes 1 to the buffer's label. Dword 5 opens a no-op
    // whose body starts with the patched-flip type and the tag; its length depends on the variant,
    // so that the packet placed after it ends exactly at dword 63.
    w[0] = WriteDataHeader;
    w[1] = WriteDataMemory;
    w[2] = static_cast<u32>(label);
    w[3] = static_cast<u32>(label >> 32);
    w[4] = 1;
    w[6] = static_cast<u32>(PM4CmdNopPayloadType::PatchedFlip);
    w[7] = tag;
    // Bits 0 to 5 come from dword 5 of the marker, bits 8 and up hold the fixed 5, and bits 12 to
    // 17 come from dword 6. With 0x14 and 0x3 the result is 0x14 + 0x500 + 0x3000 = 0x3514.
    const u32 event_control = (kept[5] & 0x3F) | (5u << 8) | ((kept[6] & 0x3F) << 12);
    switch (variant) {
    case PM4CmdNopPayloadType::PrepareFlipLabel:
        // The count 0x34 = 52 makes a no-op of 54 dwords, from 5 to 58. The guest's own label
        // write takes the last five, 59 to 63.
        w[5] = 0xC0341000;
        std::copy_n(
            std::array<u32, 5>{WriteDataHeader, WriteDataMemory, kept[2] & ~3u, kept[3], kept[4]}
                .begin(),
            5, w.begin() + 59);
        break;
    case PM4CmdNopPayloadType::PrepareFlipInterrupt:
        // The count 0x33 = 51 makes a no-op of 53 dwords, from 5 to 57, and leaves 58 to 63 for
        // the six-dword end-of-pipe event.
        w[5] = 0xC0331000;
        std::copy_n(std::array<u32, 6>{EopHeader, event_control, 0, 0x01000000, 0, 0}.begin(), 6,
                    w.begin() + 58);
        break;
    case PM4CmdNopPayloadType::PrepareFlipInterruptLabel:
        // Same split as above, but the event also carries the guest's label address and value from
        // dwords 2 to 4.
        w[5] = 0xC0331000;
        std::copy_n(std::array<u32, 6>{EopHeader, event_control, kept[2] & ~3u,
                                       (kept[3] & 0xFFFF) | 0x22000000, kept[4], 0}
                        .begin(),
                    6, w.begin() + 58);
        break;
    default:
        // A variant of no known layout: the rest of the marker stays one
        // no-op, so that the processor never walks the guest's words as
        // packets.
        w[5] = 0xC0391000;
        break;
    }
    State().memory->Write(at, w.data(), sizeof(w));
    return 0;
}

} // namespace

s32 sceGnmSubmitAndFlipCommandBuffers(u32 count, u32* const* dcb_gpu_addrs,
                                      const u32* dcb_sizes_in_bytes, u32* const* ccb_gpu_addrs,
                                      const u32* ccb_sizes_in_bytes, u32 vo_handle, u32 buf_idx,
                                      u32 flip_mode, s64 flip_arg) {
    // The count fills the workload argument, which the callee ignores.
    return sceGnmSubmitAndFlipCommandBuffersForWorkload(
        count, count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs, ccb_sizes_in_bytes,
        vo_handle, buf_idx, flip_mode, flip_arg);
}

s32 sceGnmSubmitAndFlipCommandBuffersForWorkload(u32, u32 count, u32* const* dcb_gpu_addrs,
                                                 const u32* dcb_sizes_in_bytes,
                                                 u32* const* ccb_gpu_addrs,
                                                 const u32* ccb_sizes_in_bytes, u32 vo_handle,
                                                 u32 buf_idx, u32 flip_mode, s64 flip_arg) {
    LOG_DEBUG(Lib_GnmDriver, "called [buf = {}]", buf_idx);
    // Counted before any check, so refused flips take a sequence number and a slot in the
    // statistics ring too.
    const u64 seq = ZarnStats::flip_seq.fetch_add(1, std::memory_order_relaxed);
    ZarnStats::flip_ring.submit_ns[seq % ZarnStats::FlipRing::Size].store(
        static_cast<s64>(SteadyNowNs()), std::memory_order_relaxed);
    if (!dcb_gpu_addrs) {
        LOG_ERROR(Lib_GnmDriver, "dcbGpuAddrs must not be NULL");
        return ResultSubmissionInvalid;
    }
    if (!dcb_sizes_in_bytes) {
        LOG_ERROR(Lib_GnmDriver, "dcbSizesInBytes must not be NULL");
        return ResultSubmissionInvalid;
    }
    if (ccb_sizes_in_bytes && !ccb_gpu_addrs) {
        LOG_ERROR(Lib_GnmDriver, "ccbGpuAddrs must not be NULL if ccbSizesInBytes is non-NULL");
        return ResultSubmissionInvalid;
    }
    // Nothing would carry the flip, and the last entry would lie before the
    // arrays.
    if (count == 0) {
        LOG_ERROR(Lib_GnmDriver, "A flip needs a command buffer to carry it: count is 0");
        return ResultSubmissionInvalid;
    }
    if (const s32 result = ValidateEntries(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs,
                                           ccb_sizes_in_bytes)) {
        return result;
    }
    const u32* last = dcb_gpu_addrs[count - 1];
    const u32 last_dw = dcb_sizes_in_bytes[count - 1] / 4;
    DriverState& s = State();
    const u64 max_ahead = s.max_ahead;
    u64 flips = 0;
    {
        std::scoped_lock lock{s.m_submit_lock};
        WaitSubmissionLock();
        // The marker is rewritten before the buffers are submitted, because the processor may read
        // them as soon as it has them. If patching fails, nothing is submitted and the flip is not
        // counted.
        if (const s32 result =
                PatchFlipRequest(last, last_dw, vo_handle, buf_idx, flip_mode, flip_arg)) {
            return result;
        }
        PerformSubmit(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs, ccb_sizes_in_bytes);
        flips = s.flips_submitted.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    // Waits after the lock is released, so other threads can submit meanwhile. With a limit of 1,
    // the fifth flip waits until flip 4 has reached the end of pipe; the comparison keeps the
    // subtraction above 0.
    if (max_ahead != 0 && flips > max_ahead) VideoOut::WaitEopFlipsReached(flips - max_ahead, 2000);
    return 0;
}

s32 sceGnmRequestFlipAndSubmitDone(u32* cmdbuf, u32 size, u32 vo_handle, u32 buf_idx, u32 flip_mode,
                                   s64 flip_arg) {
    return sceGnmRequestFlipAndSubmitDoneForWorkload(reinterpret_cast<u64>(cmdbuf), cmdbuf, size,
                                                     vo_handle, buf_idx, flip_mode, flip_arg);
}

s32 sceGnmRequestFlipAndSubmitDoneForWorkload(u64, u32* cmdbuf, u32 size, u32 vo_handle,
                                              u32 buf_idx, u32 flip_mode, s64 flip_arg) {
    LOG_DEBUG(Lib_GnmDriver, "called [buf = {}]", buf_idx);
    if (size < 256) return ResultFlipBufferTooSmall;
    DriverState& s = State();
    const u64 at = reinterpret_cast<u64>(cmdbuf);
    if (!s.memory->IsMapped(at, MarkerDwords * 4)) {
        LOG_ERROR(Lib_GnmDriver, "Flip command buffer {:#x} is not mapped guest memory", at);
        return ResultSubmissionInvalid;
    }
    std::scoped_lock lock{s.m_submit_lock};
    WaitSubmissionLock();
    // Makes the start of the guest's buffer look like a reserved marker, so PatchFlipRequest
    // accepts it. This type has no layout of its own there and takes the default case, which keeps
    // the leftover guest words inside a no-op.
    const std::array<u32, 2> head{MarkerHeader,
                                  static_cast<u32>(PM4CmdNopPayloadType::PrepareFlip)};
    s.memory->Write(at, head.data(), sizeof(head));
    // The length passed is the marker's, not size, so the marker is found at the start of the
    // buffer however large it is.
    const s32 result =
        PatchFlipRequest(cmdbuf, MarkerDwords, vo_handle, buf_idx, flip_mode, flip_arg);
    if (result == 0) {
        // These 64 dwords are the whole submission. The frame ends only when the flip was
        // accepted; a refused one leaves the frame open.
        liverpool->SubmitGfx({cmdbuf, MarkerDwords}, {});
        EndFrame();
    }
    return result;
}

s32 sceGnmInsertWaitFlipDone(u32* cmdbuf, u32 size, s32 vo_handle, u32 buf_idx) {
    // Exactly the seven dwords of the wait packet; a larger buffer is refused as well.
    if (size != 7) return static_cast<s32>(ResultInvalid);
    // A wait past the port's labels would read what is not a label.
    if (buf_idx >= LabelCount) {
        LOG_ERROR(Lib_GnmDriver, "Invalid VO buffer index {}", buf_idx);
        return static_cast<s32>(ResultInvalid);
    }
    u64 base = 0;
    if (LabelBase(vo_handle, base) != 0) return static_cast<s32>(ResultInvalid);
    const u64 label = (base + 8 * u64{buf_idx}) & ~u64{3};
    // A wait-on-memory packet: the processor holds until the label, compared under a full mask,
    // equals 0. The flip marker is what sets the same label to 1, so both must compute the address
    // in the same way.
    const std::array<u32, 7> packet{
        0xC0053C00, 0x00000013, static_cast<u32>(label), static_cast<u32>(label >> 32), 0,
        0xFFFFFFFF, 0x0000000A};
    // The guest's buffer may be anything: written only where it is mapped.
    const DriverMemory* memory = State().memory;
    const u64 at = reinterpret_cast<u64>(cmdbuf);
    if (!memory || !memory->IsMapped(at, sizeof(packet)) ||
        !memory->Write(at, packet.data(), sizeof(packet))) {
        LOG_ERROR(Lib_GnmDriver, "Wait packet buffer {} is not mapped guest memory",
                  fmt::ptr(cmdbuf));
        return static_cast<s32>(ResultInvalid);
    }
    return 0;
}

} // namespace Libraries::GnmDriver
