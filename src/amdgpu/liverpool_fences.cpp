// Fences, labels and in-order work: the bodies the walkers hand to the draw
// path's in-order runner, how each writes its label and raises its
// interrupt, the pending-fence records by which the processor thread knows
// values the draw pipe has not written yet, and the label table.
#include <mutex>
#include <set>
#include <tuple>

#include <x86intrin.h>

#include "common/stats.h"
#include "amdgpu/liverpool_internal.h"

namespace AmdGpu {

using namespace Detail;

namespace {

u64 TscFrequency() {
    static const u64 frequency = [] {
        const u64 t0 = SteadyNs();
        const u64 c0 = __rdtsc();
        while (SteadyNs() - t0 < 10'000'000) {
        }
        const u64 t1 = SteadyNs();
        const u64 c1 = __rdtsc();
        return (c1 - c0) * 1'000'000'000ull / (t1 - t0);
    }();
    return frequency;
}

// Names for the statistics of the in-order function packets.
[[maybe_unused]] const bool g_task_names = [] {
    const auto name = [](DrawPath::InOrderBody body, const char* text) {
        ZarnStats::NameTaskStat(reinterpret_cast<std::uint64_t>(body), text);
    };
    name(&Liverpool::RunEventWriteEop, "EOP");
    name(&Liverpool::RunEventWriteEos, "EOS");
    name(&Liverpool::RunReleaseMem, "ReleaseMem");
    name(&Liverpool::RunWriteData, "WriteData");
    name(&Liverpool::RunDmaData, "DmaData");
    name(&Liverpool::SignalFlip, "flip");
    name(&RunCommandTask, "readback command");
    return true;
}();

} // namespace

namespace Detail {

void NextPacket(u32 length, u32 remaining) {
    LOG_ERROR(Lib_GnmDriver,
              ": packet length exceeds remaining submission size. Packet dword count={}, "
              "remaining submission dwords={}",
              length, remaining);
}

void DrainForFence(DrawPath* draw_path, u32 line) {
    draw_path->DrainDrawPipe(DrainReason::Rasterizer, line, "WaitHostCopies");
    draw_path->WaitHostCopies();
    draw_path->WaitDeferredSignals();
}

bool FirstRefusal(const char* file, int line, u32 kind) {
    static std::mutex mutex;
    static std::set<std::tuple<const char*, int, u32>> seen;
    std::scoped_lock lock{mutex};
    return seen.emplace(file, line, kind).second;
}

u32 SkipNonType3(u32 header, u32 remaining, Walker walker) {
    static constexpr std::array<const char*, 3> names{"Graphics", "Constant engine", "Compute"};
    const u32 type = header >> 30;
    if (type == 2) return 1;
    CP_REFUSE_ONCE(type << 2 | static_cast<u32>(walker),
                   "{}: PM4 type {} packet {:#x} is not supported; skipped",
                   names[static_cast<u32>(walker)], type, header);
    return type == 0 ? std::min(PacketLength(header), remaining) : 1;
}

bool CheckDmaData(const PacketView& p) {
    const u32 src_sel = (p[1] >> 29) & 3;
    const u32 dst_sel = (p[1] >> 20) & 3;
    const bool src_memory = src_sel == 0 || src_sel == 3;
    const bool dst_memory = dst_sel == 0 || dst_sel == 3;
    // Register-space byte counts, and GDS or data sources to anything but
    // memory or GDS, have no transfer here.
    const bool supported = ((p[6] >> 27) & 1) == 0 && (dst_sel == 1 || dst_memory) &&
                           (src_memory || src_sel == 2 || (src_sel == 1 && dst_memory));
    if (!supported) [[unlikely]] {
        CP_REFUSE_ONCE(src_sel << 3 | dst_sel << 1 | ((p[6] >> 27) & 1),
                       "DmaData src_sel = {}, dst_sel = {}, byte count {:#x} is not supported; "
                       "skipped",
                       src_sel, dst_sel, p[6]);
    }
    return supported;
}

bool CheckEventWriteEop(const PacketView& p) {
    const u32 data_select = p[3] >> 29;
    const u32 int_select = (p[3] >> 24) & 3;
    // An interrupt alone (1) carries no data.
    if (data_select > 4 || int_select == 3 || (int_select == 1 && data_select != 0)) [[unlikely]] {
        CP_REFUSE_ONCE(data_select << 2 | int_select,
                       "EventWriteEop data_sel = {}, int_sel = {} is not supported; skipped",
                       data_select, int_select);
        return false;
    }
    return true;
}

bool CheckReleaseMem(const PacketView& p) {
    const u32 data_select = p[2] >> 29;
    const u32 int_select = (p[2] >> 24) & 7;
    if (data_select == 0 || data_select > 5 ||
        (int_select != 0 && int_select != 2 && int_select != 3)) [[unlikely]] {
        CP_REFUSE_ONCE(data_select << 3 | int_select,
                       "ReleaseMem data_sel = {}, int_sel = {} is not supported; skipped",
                       data_select, int_select);
        return false;
    }
    return true;
}

// The walkers checked the selects (CheckDmaData) before handing it on.
void ExecuteDma(DrawPath* draw_path, const PacketView& p) {
    const u32 src_sel = (p[1] >> 29) & 3;
    const u32 dst_sel = (p[1] >> 20) & 3;
    const u32 bytes = p[6] & 0x1FFFFF;
    const bool src_memory = src_sel == 0 || src_sel == 3;
    const bool dst_memory = dst_sel == 0 || dst_sel == 3;
    if (src_sel == 2 && dst_sel == 1) {
        draw_path->FillBuffer(p[4], bytes, p[2], true);
    } else if (src_memory && dst_sel == 1) {
        draw_path->CopyBuffer(p[4], p.Addr64(2), bytes, true, false);
    } else if (src_sel == 1 && dst_memory) {
        draw_path->CopyBuffer(p.Addr64(4), p[2], bytes, false, true);
    } else if (src_sel == 2 && dst_memory) {
        draw_path->FillBuffer(p.Addr64(4), bytes, p[2], false);
    } else if (src_memory && dst_memory) {
        draw_path->CopyBuffer(p.Addr64(4), p.Addr64(2), bytes, false, false);
    } else {
        UNREACHABLE_MSG("WriteData src_sel = {}, dst_sel = {}", src_sel, dst_sel);
    }
}

void CheckWriteData(u32 count, u32 length, bool compute) {
    if (count < 2) {
        CP_REFUSE_ONCE(u32{compute}, "WriteData with count {} carries no address; refused", count);
        return;
    }
    CP_REFUSE_ONCE(u32{compute}, "WriteData of {} dwords is shorter than its count {}; refused",
                   length, count);
}

void RefuseWriteData(u32 control, bool compute) {
    CP_REFUSE_ONCE(((control >> 8) & 0xF) << 2 | ((control >> 16) & 1) << 1 | compute,
                   "{} WriteData dst_sel = {}, wr_one_addr = {} is not supported; refused",
                   compute ? "Compute" : "Graphics", (control >> 8) & 0xF, (control >> 16) & 1);
}

} // namespace Detail

u64 GpuClockValue() {
    const u64 t = __rdtsc();
    const u64 f = TscFrequency();
    const u64 c = GpuCoreClock;
    return (t / f) * c + (t % f) * (c / f) + (t % f) * (c % f) / f;
}

// A timestamp label's value (data select 3: the steady clock, 4: the GPU
// clock), noted for the interval statistics.
u64 Liverpool::TimestampValue(u64 address, u32 data_select) {
    const u64 stamp = data_select == 3 ? SteadyNs() : GpuClockValue();
    timestamp_stats.Note(address, stamp, data_select == 4);
    return stamp;
}

// The fence bodies signal at once after the waits: the forms that hand the
// signal to the copy threads or to the render scheduler need those from the
// draw path first. Image downloads the GPU has finished land in guest memory
// before the fence tells the guest its work is done.
void Liverpool::RunEventWriteEop(DrawPath* draw_path, const u8* bytes) {
    EopRecord r;
    std::memcpy(&r, bytes, sizeof(r));
    draw_path->ProcessDownloadImages();
    // The recording thread does not wait for the copies: the fence follows
    // them in the record stream, and batch retirement waits for it.
    if (!OptimizationDisabled(RecordedFenceDisableBit) &&
        draw_path->SignalAfterHostCopies(
            [self = r.self, words = r.words] { self->SignalEop(words.data()); })) {
        return;
    }
    DrainForFence(draw_path, __LINE__);
    r.self->SignalEop(r.words.data());
}

void Liverpool::RunEventWriteEos(DrawPath* draw_path, const u8* bytes) {
    EosRecord r;
    std::memcpy(&r, bytes, sizeof(r));
    DrainForFence(draw_path, __LINE__);
    draw_path->ProcessDownloadImages();
    if (r.command == 2) {
        r.self->WriteLabel(r.address, r.value, 4);
        return;
    }
    // The GDS value is read from its host copy: the work that wrote it must
    // have run on the GPU first.
    draw_path->Finish();
    const u32 value = draw_path->ReadDataFromGds((r.value & 0xFFFF) * 4);
    r.self->StoreGuest(r.address, &value, 4, "EventWriteEos GDS destination");
}

void Liverpool::RunReleaseMem(DrawPath* draw_path, const u8* bytes) {
    ReleaseRecord r;
    std::memcpy(&r, bytes, sizeof(r));
    draw_path->OnFence();
    // A GDS copy records commands of its own: it runs here, in order.
    const u32 data_select = r.words[2] >> 29;
    if (data_select != 5 && !OptimizationDisabled(RecordedFenceDisableBit) &&
        draw_path->SignalAfterHostCopies([self = r.self, words = r.words, pipe = r.pipe] {
            self->SignalReleaseMem(words.data(), pipe);
        })) {
        return;
    }
    DrainForFence(draw_path, __LINE__);
    r.self->SignalReleaseMem(r.words.data(), r.pipe);
}

void Liverpool::RunWriteData(DrawPath* draw_path, const u8* bytes) {
    // This object, then the packet, which the walker checked before posting
    // it.
    Liverpool* self;
    std::memcpy(&self, bytes, sizeof(self));
    const u8* packet = bytes + sizeof(self);
    u32 head;
    std::memcpy(&head, packet, 4);
    const u32 size = (PM4Header{head}.Count() - 2) * 4;
    u64 address;
    std::memcpy(&address, packet + 8, 8);
    DrainForFence(draw_path, __LINE__);
    // The destination may have been unmapped since: the store checks again.
    self->StoreWriteData(address, reinterpret_cast<const u32*>(packet + 16), size);
    if (self->srt_book->TrustRanges() && size != 0) self->srt_book->NoteWrite(address, size, 4);
}

void Liverpool::RunDmaData(DrawPath* draw_path, const u8* bytes) {
    DmaRecord r;
    std::memcpy(&r, bytes, sizeof(r));
    const PacketView p{r.words.data(), 7};
    ExecuteDma(draw_path, p);
    const u32 dst_sel = (p[1] >> 20) & 3;
    const u32 size = p[6] & 0x1FFFFF;
    if ((dst_sel == 0 || dst_sel == 3) && r.self->srt_book->TrustRanges() && size != 0) {
        r.self->srt_book->NoteWrite(p.Addr64(4), size, 4);
    }
}

void Liverpool::SignalFlip(DrawPath* draw_path, const u8* bytes) {
    FlipRecord r;
    std::memcpy(&r, bytes, sizeof(r));
    if (draw_path) draw_path->WaitDeferredSignals();
    NoteFlipReached(ZarnStats::flip_ring.stage_b_ns, r.self->flips_at_b);
    r.self->SignalFlipMarker(r.tag);
}

void Liverpool::SetLabelWriteHook(LabelWriteHook hook) {
    label_write_hook.store(hook, std::memory_order_release);
}

bool Liverpool::WriteLabel(u64 address, u64 value, u32 size) {
    NoteLabelWrite(address, size);
    if (!StoreGuest(address, &value, size, "Label")) return false;
    WriteLogNote(address, &value, size, 2);
    if (srt_book->TrustRanges()) srt_book->NoteWrite(address, size, 4);
    return true;
}

// The walker refused the selects it does not support (CheckEventWriteEop).
void Liverpool::SignalEop(const u32* packet) {
    const PacketView p{packet, 6};
    const u32 data_select = p[3] >> 29;
    const u32 int_select = (p[3] >> 24) & 3;
    const u64 address = p.Addr48(2, 3);
    switch (data_select) {
    case 0:
        break;
    case 1:
        WriteLabel(address, p[4], 4);
        break;
    case 2:
        WriteLabel(address, p[4] | (u64(p[5]) << 32), 8);
        break;
    case 3:
    case 4:
        WriteLabel(address, TimestampValue(address, data_select), 8);
        break;
    default:
        UNREACHABLE();
    }
    switch (int_select) {
    case 0:
        break;
    case 1:
        ASSERT(data_select == 0);
        [[fallthrough]];
    case 2:
        SignalInterrupt(Interrupt::GraphicsEndOfPipe);
        break;
    default:
        UNREACHABLE();
    }
}

// The walker refused the selects it does not support (CheckReleaseMem).
void Liverpool::SignalReleaseMem(const u32* packet, u32 interrupt_id, bool plain) {
    const PacketView p{packet, 7};
    const u32 data_select = p[2] >> 29;
    const u32 int_select = (p[2] >> 24) & 7;
    const u64 address = p.Addr64(3);
    // The direct release stores plainly: no write log and no resource-table
    // note.
    const auto store = [&](u64 value, u32 size) {
        if (!plain) {
            WriteLabel(address, value, size);
        } else {
            NoteLabelWrite(address, size);
            StoreGuest(address, &value, size, "Label");
        }
    };
    switch (data_select) {
    case 1:
        store(p[5], 4);
        break;
    case 2:
        store(p[5] | (u64(p[6]) << 32), 8);
        break;
    case 3:
    case 4:
        store(TimestampValue(address, data_select), 8);
        break;
    case 5: {
        // The GDS area lives in the draw path; without it there is nothing to
        // copy from.
        const u32 bytes = (p[5] >> 16) * 4;
        if (rasterizer) rasterizer->CopyBuffer(address, p[5] & 0xFFFF, bytes, false, true);
        if (srt_book->TrustRanges() && bytes != 0) srt_book->NoteWrite(address, bytes, 4);
    } break;
    default:
        UNREACHABLE();
    }
    switch (int_select) {
    case 0:
        break;
    case 2:
    case 3:
        SignalInterrupt(interrupt_id);
        break;
    default:
        UNREACHABLE();
    }
}

void Liverpool::PrunePendingFences() {
    while (!pending_fences.empty()) {
        if (rasterizer && rasterizer->HasDrawPipe() &&
            rasterizer->CompletedSequence() < pending_fences.front().pipe_sequence) {
            break;
        }
        pending_fences.pop_front();
    }
}

void Liverpool::NotePendingFence(u64 address, u64 value, u32 size) {
    const u64 sequence =
        rasterizer && rasterizer->HasDrawPipe() ? rasterizer->PublishedSequence() : 0;
    pending_fences.push_back({address, value, size, sequence});
}

void Liverpool::NotePendingLabel(u64 address, u64 value, u32 size, u32 log_source) {
    WriteLogNoteIntent(address, &value, size, log_source);
    NotePendingFence(address, value, size);
    rasterizer->NotePendingGpuWrite(address, size);
}

void Liverpool::NotePendingFences(const u32* packet) {
    // The copied head of the packet: six dwords of an end-of-pipe event, five
    // of an end-of-shader one.
    const u32 op = PM4Header{packet[0]}.Opcode();
    const PacketView p{packet, op == static_cast<u32>(Op::EventWriteEop) ? 6u : 5u};
    const u64 address = p.Addr48(2, 3);
    switch (static_cast<Op>(op)) {
    case Op::EventWriteEop: {
        PrunePendingFences();
        const u32 sel = p[3] >> 29;
        switch (sel) {
        case 0:
            break;
        case 1:
            NotePendingLabel(address, p[4], 4, 3);
            break;
        case 2:
            NotePendingLabel(address, p[4] | (u64(p[5]) << 32), 8, 3);
            break;
        case 3:
        case 4:
            NotePendingLabel(address, TimestampValue(address, sel), 8, 3);
            break;
        default:
            UNREACHABLE();
        }
        const u32 int_select = (p[3] >> 24) & 3;
        if (int_select == 1) ASSERT(sel == 0);
        if (int_select == 3) UNREACHABLE();
        break;
    }
    case Op::EventWriteEos: {
        PrunePendingFences();
        const u32 command = p[3] >> 29;
        if (command == 2) {
            NotePendingLabel(address, p[4], 4, 5);
        } else if (command != 1) {
            UNREACHABLE_MSG("Unknown command {}", command);
        }
        break;
    }
    default:
        break;
    }
}

void Liverpool::NotePendingReleaseMem(const u32* record) {
    PrunePendingFences();
    const u32 sel = record[2] >> 29;
    if (sel != 1 && sel != 2) return;
    const u64 address = record[3] | (u64(record[4]) << 32);
    const u32 size = sel == 1 ? 4 : 8;
    NotePendingFence(address, sel == 1 ? record[5] : record[5] | (u64(record[6]) << 32), size);
    rasterizer->NotePendingGpuWrite(address, size);
}

bool Liverpool::PendingFenceValue(u64 address, u32& value) const {
    const bool pipe = rasterizer && rasterizer->HasDrawPipe();
    for (auto it = pending_fences.rbegin(); it != pending_fences.rend(); ++it) {
        if (!pipe || rasterizer->CompletedSequence() >= it->pipe_sequence) return false;
        // By distance from the record's start, so that neither end wraps; a
        // record of no bytes covers nothing.
        if (address >= it->address && it->size >= 4 && address - it->address <= it->size - 4) {
            value = static_cast<u32>(it->value >> (8 * (address - it->address)));
            return true;
        }
    }
    return false;
}

void Liverpool::SrtNoteGpuLabelPacket(SrtBook& book, const u32* header, u64 sequence) {
    const u32 length = PacketLength(header[0]);
    const PacketView p{header, length};
    switch (static_cast<Op>(p.Opcode())) {
    case Op::WriteData:
        if (p.Count() == 3) book.gpu_labels.Write(p.Addr64(2), p[4], sequence);
        if (p.Count() == 4) book.gpu_labels.Write(p.Addr64(2), p[4] | (u64(p[5]) << 32), sequence);
        break;
    case Op::EventWriteEop: {
        const u32 sel = p[3] >> 29;
        if (sel == 1) book.gpu_labels.Write(p.Addr48(2, 3), p[4], sequence);
        if (sel == 2) book.gpu_labels.Write(p.Addr48(2, 3), p[4] | (u64(p[5]) << 32), sequence);
        break;
    }
    case Op::EventWriteEos:
        if ((p[3] >> 29) == 2) book.gpu_labels.Write(p.Addr48(2, 3), p[4], sequence);
        break;
    case Op::ReleaseMem: {
        const u32 sel = p[2] >> 29;
        if (sel == 1) book.gpu_labels.Write(p.Addr64(3), p[5], sequence);
        if (sel == 2) book.gpu_labels.Write(p.Addr64(3), p[5] | (u64(p[6]) << 32), sequence);
        break;
    }
    default:
        break;
    }
}

} // namespace AmdGpu
