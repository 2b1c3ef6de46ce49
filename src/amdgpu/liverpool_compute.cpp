// The compute walker: rings and their indirect buffers, with the packet a
// submission cuts kept until the next one, the three ways of keeping compute
// work ordered with the draw pipe, and dispatch patches.
#include "common/small_vector.h"
#include "amdgpu/liverpool_internal.h"

namespace AmdGpu {

using namespace Detail;

namespace {

// A 12-byte copy from memory into the counts of a DispatchDirect later in the
// same span: the dispatch then reads its counts from the copy's source. A
// packet the transfer refuses is no patch. The destination comes from the
// guest: it is bounded by its distance from the span's end, as its own end
// may wrap past the top of the address space. The span is read at words,
// its guest addresses run from span_begin to span_end.
bool IsDispatchPatch(const PacketView& p, u64 span_begin, u64 span_end, const u32* words) {
    // The cheap field tests come first; the span is read only once the destination is known to lie
    // inside it.
    if (p[4] == DmaDataPlaceholder || ((p[6] >> 27) & 1) != 0) return false;
    const u32 src_sel = (p[1] >> 29) & 3;
    const u32 dst_sel = (p[1] >> 20) & 3;
    if ((src_sel != 0 && src_sel != 3) || (dst_sel != 0 && dst_sel != 3)) return false;
    // Exactly the three dispatch counts, 3 * 4 bytes; a shorter or longer copy is carried out as
    // an ordinary transfer.
    if ((p[6] & 0x1FFFFF) != 12) return false;
    const u64 dst = p.Addr64(4);
    // The lower bound leaves room for the header in front of the counts. Testing dst > span_end
    // first keeps the unsigned distance after it from wrapping.
    if (dst < span_begin + 4 || dst > span_end || span_end - dst < 12 || (dst & 3) != 0 ||
        ((dst - span_begin) & 3) != 0) {
        return false;
    }
    // With span_begin 0x1000 and dst 0x1014 the index is (0x1014 - 4 - 0x1000) / 4 = 4: words[4]
    // must be the dispatch header, and its counts are words 5 to 7.
    const u32 before = words[(dst - 4 - span_begin) / 4];
    return (before >> 30) == 3 && static_cast<Op>(PM4Header{before}.Opcode()) == Op::DispatchDirect;
}

// A compute dispatch inside its host scope marker, named by its queue.
template <typename Call>
void MarkedCompute(DrawPath* path, u32 vqid, Op opcode, const u32* at, Call&& call) {
    // Read once, so that a begun marker is also ended if the setting changes during the call.
    const bool markers = path->HostMarkers();
    if (markers) {
        path->ScopeMarkerBegin(
            fmt::format("asc[{}]:{}:{}", vqid, fmt::ptr(at), OpcodeInfo(opcode).name), false);
    }
    call();
    if (markers) path->ScopeMarkerEnd(false);
}

} // namespace

// Walks one span of compute packets as a coroutine; guest_base is the guest address of its first
// word. Nested buffers recurse with ring false, so only the ring's own words move the read
// pointer. What a span leaves unfinished stays in the queue's entry: partial_packet holds the
// start of a cut packet, skip_dwords the rest of one being dropped.
Liverpool::Task Liverpool::ProcessCompute(std::span<const u32> acb, u64 guest_base, u32 vqid,
                                          bool ring, u32 depth) {
    if (rasterizer) rasterizer->RingDedupClear();
    if (acb.empty()) co_return;
    auto& asc = compute_queues[Common::SlotId{vqid}];
    // Slots in queues lie one above vqid, so vqid 0 uses queues[1]. SetShReg writes through this
    // slot while the dispatches go through current_queue, so the two meet only while current_queue
    // is vqid + 1.
    auto& slot = queues[vqid + 1];
    const u32* cur = acb.data();
    u32 remaining = static_cast<u32>(acb.size());
    const u64 span_begin = guest_base;
    const u64 span_end = span_begin + acb.size_bytes();
    // Patches last for this call only, and their header pointers point into acb.
    Common::SmallVector<DispatchPatch, 4> patches;
    const auto advance_read = [&](u32 dwords) {
        if (!ring || !asc.read_pointer) return;
        // The guest's word, which it may have unmapped since.
        const u64 at = reinterpret_cast<u64>(asc.read_pointer);
        u32 current = 0;
        if (!memory.Read(at, &current, 4)) return;
        const u32 next = current + dwords;
        // With a ring of 1024 dwords, a pointer at 1020 moved by 8 becomes 1028 % 1024 = 4. A ring
        // size of zero leaves the value unwrapped and avoids a division by zero.
        const u32 value = asc.ring_dwords ? next % asc.ring_dwords : next;
        memory.Write(at, &value, 4);
    };
    while (remaining > 0) {
        ProcessCommands();
        // The tail of a dropped packet is discarded before anything is read as a header, over
        // several submissions if needed: with 4000 dwords left to skip, a span of 3000 is dropped
        // whole and 1000 remain.
        if (asc.skip_dwords != 0) {
            const u32 drop = std::min(asc.skip_dwords, remaining);
            asc.skip_dwords -= drop;
            cur += drop;
            remaining -= drop;
            advance_read(drop);
            continue;
        }
        // While a packet is being collected, cur[0] lies in its middle, so the header has to come
        // from the store.
        const u32 first_header = asc.partial_dwords != 0 ? asc.partial_packet[0] : cur[0];
        bool in_order = false;
        if (rasterizer) {
            const bool type3 = (first_header >> 30) == 3;
            const u32 opcode = type3 ? PM4Header{first_header}.Opcode() : 0;
            const PM4OpcodeInfo& info = OpcodeInfo(opcode);
            // Picks how this packet is ordered with the draw pipe. In pipe mode the choice waits
            // until the packet is whole; an InOrder packet only sets the flag; a Lazy one passes
            // without a drain if that option is on; the rest drain here. A packet continued from
            // an earlier span counts as neither InOrder nor Lazy.
            if (!options.compute_pipe && options.compute_in_order && asc.partial_dwords == 0 &&
                type3 && info.Has(PM4Prop::InOrder)) {
                in_order = true;
            } else if (!options.compute_pipe &&
                       !(options.compute_drain_lazy && asc.partial_dwords == 0 && type3 &&
                         info.Has(PM4Prop::Lazy))) {
                rasterizer->DrainDrawPipe(DrainReason::Compute, __LINE__, "ProcessCompute");
                if (options.compute_in_order) {
                    // Records which packets still force a drain although in-order mode is on.
                    compute_drains.Note(first_header >> 30, opcode, asc.partial_dwords);
                }
            }
        }
        const u32* packet;
        u32 length;
        u32 consumed;
        if (asc.partial_dwords != 0) {
            length = PacketLength(asc.partial_packet[0]);
            // If 3 dwords of a 7-dword packet are stored, 4 are needed. Should only 2 arrive, they
            // go in behind the first 3 and partial_dwords becomes 5.
            const u32 need = length - asc.partial_dwords;
            if (remaining < need) {
                // Cut a second time: keep collecting.
                std::memcpy(asc.partial_packet.data() + asc.partial_dwords, cur, remaining * 4);
                asc.partial_dwords += remaining;
                advance_read(remaining);
                co_return;
            }
            std::memcpy(asc.partial_packet.data() + asc.partial_dwords, cur, need * 4);
            // Cleared before the packet runs, while packet still points into the store. Only need
            // counts as consumed, since the read pointer moved past the earlier dwords when they
            // came in.
            asc.partial_dwords = 0;
            packet = asc.partial_packet.data();
            consumed = need;
        } else {
            const u32 header = cur[0];
            const u32 type = header >> 30;
            // A type 2 packet is a single filler dword with no body.
            if (type == 2) {
                ++cur;
                --remaining;
                advance_read(1);
                continue;
            }
            if (type != 3) [[unlikely]] {
                const u32 skip = SkipNonType3(header, remaining, Walker::Compute);
                cur += skip;
                remaining -= skip;
                advance_read(skip);
                continue;
            }
            length = PacketLength(header);
            if (remaining < length) {
                // Only a packet that fits the store whole is kept, so the copies that complete it
                // later stay within bounds. A longer one is dropped, and skip_dwords carries its
                // missing part into the next span.
                if (length > PartialPacketDwords) {
                    LOG_ERROR(Render,
                              "Compute packet of {} dwords cut by its submission is larger than "
                              "the partial-packet store; dropped",
                              length);
                    asc.skip_dwords = length - remaining;
                } else {
                    std::memcpy(asc.partial_packet.data(), cur, remaining * 4);
                    asc.partial_dwords = remaining;
                }
                // The ring counts these dwords as read although the packet has yet to run.
                advance_read(remaining);
                co_return;
            }
            packet = cur;
            consumed = length;
        }
        const PacketView p{packet, length};
        const auto opcode = static_cast<Op>(p.Opcode());
        // Taken before the packet runs, so that AfterWriter gets the sequence as it stood before
        // the packet's own writes.
        const u64 srt_seq = srt_book->write_seq.load(std::memory_order_relaxed);
        // Only a transfer that runs can become a patch.
        const bool patch_source = rasterizer && opcode == Op::DmaData &&
                                  IsDispatchPatch(p, span_begin, span_end, acb.data());
        // The drain for pipe mode. A DmaData that is a placeholder or a dispatch patch is exempt,
        // because it moves no data below.
        if (rasterizer && options.compute_pipe && !OpcodeInfo(opcode).Has(PM4Prop::Pipelined) &&
            !(opcode == Op::DmaData && (p[4] == DmaDataPlaceholder || patch_source))) {
            rasterizer->DrainDrawPipe(p.Opcode(), __LINE__, "ProcessCompute");
        }
        bool synchronised = false;
        switch (opcode) {
        case Op::Nop:
        case Op::EventWrite:
        case Op::AcquireMem:
            break;
        case Op::DispatchDirect: {
            const DispatchPatch* patch = nullptr;
            // The loop does not stop at the first match: if two copies target the same dispatch,
            // the later one wins, as it would in memory.
            for (const DispatchPatch& candidate : patches) {
                if (candidate.header == packet) patch = &candidate;
            }
            if (patch) {
                if (rasterizer) {
                    // An in-order packet skipped the drain at the top, and this DispatchIndirect
                    // call takes no in_order flag, so the drain is made up for here.
                    if (in_order)
                        rasterizer->DrainDrawPipe(DrainReason::Compute, __LINE__, "ProcessCompute");
                    rasterizer->DispatchIndirect(patch->counts, 0, 12);
                }
                break;
            }
            auto& state = queues[current_queue.load()].compute_state;
            // The packet's last word goes to the first register and the three counts follow it.
            // They are stored even if bit 0 is clear and nothing is dispatched.
            state[0] = p[4];
            state[1] = p[1];
            state[2] = p[2];
            state[3] = p[3];
            if (rasterizer && (p[4] & 1)) {
                MarkedCompute(rasterizer, vqid, opcode, packet,
                              [&] { rasterizer->DispatchDirect(in_order); });
            }
            break;
        }
        case Op::DispatchIndirect:
            // The enable bit comes from the stored state, as left by an earlier SetShReg or
            // DispatchDirect, not from this packet.
            if (rasterizer && (queues[current_queue.load()].compute_state[0] & 1)) {
                MarkedCompute(rasterizer, vqid, opcode, packet,
                              [&] { rasterizer->DispatchIndirect(p.Addr48(1, 2), 0, 12); });
            }
            break;
        case Op::WriteData: {
            if (rasterizer) DrainForFence(rasterizer, __LINE__);
            if (!CheckWriteData(p, true)) break;
            if (rasterizer) rasterizer->OnFence();
            const u64 address = p.Addr64(2);
            // Four dwords precede the data, so a packet of 7 dwords has a count of 5 and (5 - 2) *
            // 4 = 12 bytes of data. The subtraction needs a count of at least 2.
            const u32 bytes = (p.Count() - 2) * 4;
            StoreWriteData(address, packet + 4, bytes);
            break;
        }
        case Op::MemSemaphore: {
            const SemaphoreOp sem = BeginSemaphore(p);
            if (!sem.mapped) break;
            // The semaphore is tried again on each resume; an operation that does not wait falls
            // straight through.
            while (sem.waits && !TakeSemaphore(sem.address)) {
                co_await std::suspend_always{};
            }
            synchronised = true;
            break;
        }
        case Op::WaitRegMem: {
            // The wait object lives in the coroutine frame, so its state carries over from one
            // poll to the next.
            RegMemWait wait = BeginWaitRegMem(p, false);
            while (!PollWaitRegMem(wait)) {
                co_await std::suspend_always{};
            }
            synchronised = true;
            break;
        }
        case Op::IndirectBuffer: {
            std::span<const u32> span;
            if (!CheckIndirectBuffer(p, depth, "Indirect buffer", span)) break;
            // The child works on the same queue entry, and its own base address lets it match
            // patches within its own span.
            Task child = ProcessCompute(span, p.Addr48(1, 2), vqid, false, depth + 1);
            while (!ResumeChild(child)) {
                co_await std::suspend_always{};
            }
            break;
        }
        case Op::ReleaseMem: {
            // The words are copied out because the packet may lie in partial_packet, which a later
            // cut overwrites. The check reads the copy, the same words that are signalled.
            const ReleaseRecord record{this, PacketWords<7>(p), asc.pipe};
            if (!CheckReleaseMem(PacketView{record.words.data(), 7})) break;
            // On this path the release is handed to the rasterizer to run in its turn, with no
            // drain for the fence. It is noted as pending only if it really was deferred.
            if (rasterizer && (in_order || options.compute_pipe)) {
                const bool deferred = rasterizer->RunInOrder(RunReleaseMem, &record, sizeof(record),
                                                             u64{1} << FenceDisableBit);
                if (deferred && options.note_compute_fences) {
                    NotePendingReleaseMem(record.words.data());
                }
                rasterizer->NoteGuestWrite(p.Addr64(3), 8);
                break;
            }
            if (rasterizer) {
                DrainForFence(rasterizer, __LINE__);
                rasterizer->OnFence();
            }
            // Reached without a rasterizer too, so the release is still signalled then.
            SignalReleaseMem(record.words.data(), asc.pipe, true);
            break;
        }
        case Op::DmaData:
            if (p[4] == DmaDataPlaceholder || !rasterizer || !CheckDmaData(p)) break;
            // The copy itself is not made; its source address is kept for the dispatch to read its
            // counts from.
            if (patch_source) {
                // The patched header as the walk will meet it in the span.
                patches.push_back({acb.data() + (p.Addr64(4) - 4 - span_begin) / 4, p.Addr64(2)});
                break;
            }
            ExecuteDma(rasterizer, p);
            break;
        case Op::Rewind:
            if (BeginRewind()) {
                while (!RewindValid(p)) {
                    co_await std::suspend_always{};
                }
            }
            synchronised = true;
            break;
        case Op::SetShReg: {
            const u32 offset = p[1] & 0xFFFF;
            const u32 values = p.Count();
            // Registers in the compute range belong to this queue's slot; the others go to the
            // shared regs and into the stream hash.
            if (offset >= ComputeShBegin && offset < ComputeShEnd) {
                if (values > ComputeStateRegs) [[unlikely]] {
                    CP_REFUSE_ONCE(0,
                                   "Compute SetShReg of {} state registers overruns them; "
                                   "skipped",
                                   values);
                    break;
                }
                const u32 first = offset - ComputeShBegin;
                // Clipped at the end of the state: five values starting two registers before the
                // end copy only 2 * 4 = 8 bytes.
                std::memcpy(slot.compute_state.data() + first, packet + 2,
                            std::min(values, ComputeStateRegs - first) * 4);
            } else {
                const u32 reg = ShRegBase + offset;
                // Only the values the packet holds: a wrapped count claims more.
                const u32 present = std::min(values, length > 2 ? length - 2 : 0);
                for (u32 i = 0; i < present && reg + i < NumRegs; ++i) {
                    regs[reg + i] = packet[2 + i];
                }
                // Chained on the previous hash, so the order of the register writes counts as well
                // as their contents. The length is bounded by the words the packet holds.
                reg_stream_hash = HashWords(reg_stream_hash ^ ComputeShHashSalt, packet,
                                            std::min(p.Count() + 2, length));
            }
            break;
        }
        case Op::SetQueueReg:
            LOG_WARNING(Render, "Encountered compute SetQueueReg: vqid = {}, reg_offset = {:#x}",
                        (p[1] >> 16) & 0x3FF, p[1] & 0xFF);
            break;
        default:
            CP_REFUSE_ONCE(p.Opcode(),
                           "Compute: unknown PM4 type 3 opcode {:#x} with count {}; skipped",
                           p.Opcode(), p.Count() + 1);
            break;
        }
        // Packets that broke out of the switch early pass here too. A writing packet takes the
        // first branch even if it also synchronised.
        if (OpcodeInfo(opcode).Has(PM4Prop::Writes)) {
            srt_book->AfterWriter(packet, srt_seq);
        } else if (synchronised) {
            srt_book->BumpSequence(SrtBump::Sync);
        }
        // The read pointer moves only once the packet is done, including its waits and nested
        // buffers, so the guest does not see a packet as read while it is still waiting.
        advance_read(consumed);
        cur += consumed;
        remaining -= consumed;
    }
}

} // namespace AmdGpu
