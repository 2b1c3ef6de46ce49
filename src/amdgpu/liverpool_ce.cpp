// The constant engine: the constant command buffer of a graphics submission,
// which fills the constant RAM and dumps it to memory, kept in step with the
// draw engine by their two counters.
#include "amdgpu/liverpool_internal.h"

namespace AmdGpu {

using namespace Detail;

// Walks one constant command buffer packet by packet as a coroutine, calling itself for nested
// buffers. When resumed it goes on at the packet where it suspended, so the words behind ccb and
// the flag behind de_finished must outlive the task. The flag comes as a pointer so that a poll
// after a resume sees its present value.
Liverpool::Task Liverpool::ProcessCeUpdate(std::span<const u32> ccb, u32 depth,
                                           const bool* de_finished) {
    const u32* cur = ccb.data();
    u32 remaining = static_cast<u32>(ccb.size());
    while (remaining > 0) {
        ProcessCommands();
        const u32 header = cur[0];
        if ((header >> 30) != 3) [[unlikely]] {
            const u32 skip = SkipNonType3(header, remaining, Walker::ConstantEngine);
            cur += skip;
            remaining -= skip;
            continue;
        }
        const u32 length = PacketLength(header);
        // A packet that reaches past the end of the buffer ends the walk without being executed:
        // this break leaves the loop, not a switch.
        if (remaining < length) {
            NextPacket(length, remaining);
            break;
        }
        const PacketView p{cur, length};
        switch (static_cast<Op>(p.Opcode())) {
        case Op::Nop:
            break;
        case Op::IndirectBufferConst: {
            std::span<const u32> span;
            // A refused buffer is passed over. The break leaves only the switch, so the walk goes
            // on behind the packet.
            if (!CheckIndirectBuffer(p, depth, "Constant indirect buffer", span)) break;
            Task child = ProcessCeUpdate(span, depth + 1, de_finished);
            // Each resume of this task resumes the child once, so a wait inside a nested buffer
            // suspends the whole chain above it.
            while (!ResumeChild(child)) {
                co_await std::suspend_always{};
            }
            break;
        }
        case Op::WriteConstRam: {
            const u32 offset = p[1] & 0xFFFF;
            // The data a one-dword packet claims by its wrapped count is not
            // there.
            const u32 bytes = std::min(p.Count(), length > 2 ? length - 2 : 0) * 4;
            // The offset is tested first because the subtraction is unsigned and would wrap for an
            // offset past the end. A write of 64 bytes that starts 16 bytes below the end copies
            // 16.
            const u32 fit =
                offset >= ConstantRamBytes ? 0 : std::min(bytes, ConstantRamBytes - offset);
            if (fit < bytes) {
                LOG_ERROR(Render, "WriteConstRam of {} bytes at {:#x} clipped to the constant RAM",
                          bytes, offset);
            }
            if (fit != 0) std::memcpy(constants_heap.data() + offset, cur + 2, fit);
            break;
        }
        case Op::DumpConstRam: {
            const u32 offset = p[1] & 0xFFFF;
            // The size field counts dwords: a value of 3 dumps 12 bytes.
            const u32 bytes = (p[2] & 0x7FFF) * 4;
            const u64 destination = p.Addr64(3);
            const u32 fit =
                offset >= ConstantRamBytes ? 0 : std::min(bytes, ConstantRamBytes - offset);
            if (fit < bytes) {
                LOG_ERROR(Render, "DumpConstRam of {} bytes at {:#x} clipped to the constant RAM",
                          bytes, offset);
            }
            // The mapping is checked for the clipped size, the bytes really stored, and a dump
            // clipped to nothing ends before the check.
            if (fit == 0 || !CheckMapped(destination, fit, "DumpConstRam destination")) break;
            if (rasterizer) {
                // These calls come before the store, so the rasterizer has dealt with its
                // outstanding work and heard of the write before the destination changes.
                rasterizer->DrainDrawPipe(DrainReason::ConstRam, __LINE__, "ProcessCeUpdate");
                rasterizer->WaitRingCopier();
                rasterizer->NoteGuestWrite(destination, fit);
            }
            StoreGuest(destination, constants_heap.data() + offset, fit,
                       "DumpConstRam destination");
            srt_book->NoteWrite(destination, fit, 6);
            break;
        }
        case Op::IncrementCeCounter:
            ce_counter.fetch_add(1);
            break;
        case Op::WaitOnDeCounterDiff: {
            const u32 diff = p[1];
            // Once the draw engine has finished nothing can close the gap.
            while (de_counter.load() - ce_counter.load() >= diff && !*de_finished) {
                co_await std::suspend_always{};
            }
            break;
        }
        default:
            CP_REFUSE_ONCE(
                p.Opcode(),
                "Constant engine: unknown PM4 type 3 opcode {:#x} with count {}; skipped",
                p.Opcode(), p.Count() + 1);
            break;
        }
        // Packets that were refused or unknown get here too, and the length test above keeps
        // remaining from wrapping below zero.
        cur += length;
        remaining -= length;
    }
}

} // namespace AmdGpu
