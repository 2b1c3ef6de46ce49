// The graphics walker: register packets, draws and dispatches, markers,
// memory writes handed on in draw order, waits and indirect buffers.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "amdgpu/liverpool_internal.h"

namespace AmdGpu {

using namespace Detail;

namespace {

constexpr auto WalkCases = OpcodeColumn<WalkCase>([](const PM4OpcodeInfo& i) { return i.walk; });
constexpr auto DrainsFirst =
    OpcodeColumn<bool>([](const PM4OpcodeInfo& i) { return i.Has(PM4Prop::DrainsFirst); });

// The opcodes the walk's switch names, with their case in the walk column;
// every other opcode is Other or Suspend there.
constexpr bool WalkCasesMatch() {
    constexpr std::pair<Op, WalkCase> named[] = {
        {Op::SetContextReg, WalkCase::SetContextReg},
        {Op::SetShReg, WalkCase::SetShReg},
        {Op::SetUconfigReg, WalkCase::SetUconfigReg},
        {Op::SetConfigReg, WalkCase::SetConfigReg},
        {Op::IndexType, WalkCase::IndexType},
        {Op::NumInstances, WalkCase::NumInstances},
        {Op::IndexBase, WalkCase::IndexBase},
        {Op::DrawIndexAuto, WalkCase::DrawIndexAuto},
        {Op::DrawIndex2, WalkCase::DrawIndex2},
        {Op::DrawIndexOffset2, WalkCase::DrawIndexOffset2},
        {Op::EventWrite, WalkCase::EventWrite},
        {Op::Nop, WalkCase::Nop},
        {Op::WriteData, WalkCase::WriteData},
        {Op::SetBase, WalkCase::Other},
    };
    for (u32 op = 0; op < 256; ++op) {
        WalkCase expected =
            WalkCases[op] == WalkCase::Suspend ? WalkCase::Suspend : WalkCase::Other;
        for (const auto& [name, walk] : named) {
            if (static_cast<u32>(name) == op) expected = walk;
        }
        if (WalkCases[op] != expected) return false;
    }
    return true;
}
static_assert(WalkCasesMatch(), "the walk's switch and the opcode table disagree");

// The no-op payloads the graphics walker acts on; every other one is
// ignored.
constexpr bool IsActingMarker(u32 id) {
    switch (static_cast<PM4CmdNopPayloadType>(id)) {
    case PM4CmdNopPayloadType::MarkerPush:
    case PM4CmdNopPayloadType::MarkerPop:
    case PM4CmdNopPayloadType::MarkerPushColor:
    case PM4CmdNopPayloadType::PatchedFlip:
        return true;
    default:
        return false;
    }
}

// A graphics draw or dispatch, inside its host scope marker.
template <typename Call> void Marked(DrawPath* path, Op opcode, const u32* at, Call&& call) {
    Detail::Marked(path, "gfx", at, OpcodeInfo(opcode).name, std::forward<Call>(call));
}

// A register packet of `length` dwords, all present, applied and hashed.
// The walk calls it with a constant for a packet whose opcode has one size:
// at that size the routine's bounds-checked reads and the hash's branches on
// the count fold into straight code.
[[gnu::always_inline]] inline u64 ApplyAtSize(Regs& regs, Op opcode, const u32* cur, u32 length,
                                              u64 hash, RegDirty* dirty) {
    ApplyRegisterEffect(regs, static_cast<u32>(opcode), cur, length, dirty);
    return HashWords(hash, cur, length);
}

// A header's opcode byte and its upper half (type and count), each read from
// memory on its own: taken from one loaded header they cost a move and a
// shift each, and the opcode a second move to widen it into the dispatch
// table's index.
[[gnu::always_inline]] inline std::size_t OpcodeByte(const u32* header) {
    return reinterpret_cast<const u8*>(header)[1];
}
[[gnu::always_inline]] inline u32 HeaderUpper(const u32* header) {
    u16 upper;
    std::memcpy(&upper, reinterpret_cast<const u8*>(header) + 2, 2);
    return upper;
}

bool IsColorTargetOffset(u32 offset, u32 first) {
    using namespace ContextOffset;
    return offset >= first && offset < first + CbColorStride * NumColorTargets &&
           (offset - first) % CbColorStride == 0;
}

} // namespace

// The event's debug line, out of line for the walk's registers; it bears the
// event's own name, which the line shows.
void Liverpool::ExecuteEventWrite(u32 type, u32 index) {
    // An unnamed value prints empty, not as its number.
    LOG_DEBUG(Render, "Encountered EventWrite: event_type = {}, event_index = {}",
              EnumName(static_cast<EventType>(type)), EnumName(static_cast<EventIndex>(index)));
}

// Inline in the walk: a frame's events take this path.
[[gnu::always_inline]] inline void Liverpool::ExecuteEventWrite(const u32* packet, u32 length) {
    const PacketView p{packet, length};
    const u32 type = p[1] & 0x3F;
    const u32 index = (p[1] >> 8) & 0xF;
    if (Common::Log::Admits(Common::Log::Class::Render, Common::Log::Level::Debug)) [[unlikely]] {
        ExecuteEventWrite(type, index);
    }
    if (static_cast<EventType>(type) != EventType::PixelPipeStatDump ||
        static_cast<EventIndex>(index) != EventIndex::ZpassDone) {
        return;
    }
    const u64 address = p.Addr64(2);
    if (!CheckMapped(address, u64{occlusion_slots} * 16, "Occlusion results")) return;
    const u64 value = occlusion_counter | (u64{1} << 63);
    for (u32 i = 0; i < occlusion_slots; ++i) {
        memory.Write(address + 16 * i, &value, 8);
    }
    occlusion_counter += options.occlusion_step;
}

// Inline in the walk: a frame's label writes take this path.
[[gnu::always_inline]] inline void Liverpool::ExecuteWriteData(const u32* packet, u32 length,
                                                               bool a1) {
    // The walk hands over a packet that is all present, so that its count is
    // length - 2. Under four dwords there is no address and value: the full
    // check refuses it with its own line. From four on only the destination
    // is left to check, and the words are read directly.
    if (length < 4) [[unlikely]] {
        (void)CheckWriteData(PacketView{packet, length}, false);
        return;
    }
    if (!WritesMemory(packet[1])) [[unlikely]] {
        RefuseWriteData(packet[1], false);
        return;
    }
    const u64 address = packet[2] | (u64{packet[3]} << 32);
    const u32 bytes = (length - 4) * 4;
    if (rasterizer) {
        if (CheckMapped(address, bytes, "WriteData destination")) {
            PostWriteData(packet, length, address, bytes);
        }
        return;
    }
    StoreWriteData(address, packet + 4, bytes);
    if (a1 && bytes != 0) srt_book->NoteWrite(address, bytes, 4);
}

namespace {
// The hint a setup sequence's no-op carries; without the no-op there is none.
u32 HintAfter(u32 nop, u32 hint, u32 sequence) {
    if (nop == ExtentHintNop) return hint;
    CP_REFUSE_ONCE(sequence, "NOP hint is missing in {} setup sequence; no hint",
                   sequence == 2 ? "DB" : "CB");
    return 0;
}
} // namespace

// The walk's rare paths, out of line so that the loop keeps its registers.
void Liverpool::NoteExtentHints(const u32* cur, u32 remaining, u32 offset) {
    using namespace ContextOffset;
    const u32 header = cur[0];
    const u32 count = PM4Header{header}.Count();
    const auto at = [&](u32 position) { return position < remaining ? cur[position] : 0u; };
    if (IsColorTargetOffset(offset, CbColor0Base)) {
        const u32 i = (offset - CbColor0Base) / CbColorStride;
        if (count == 11 || count == 13 || count == 14) {
            cb_extent_hint[i] = HintAfter(at(count + 2), at(count + 3), 0);
        } else {
            cb_extent_hint[i] = 0;
        }
    }
    if (IsColorTargetOffset(offset, CbColor0Cmask) && count == 4) {
        cb_extent_hint[(offset - CbColor0Cmask) / CbColorStride] = HintAfter(at(6), at(7), 1);
    }
    if (offset == DbZInfo) {
        if (count == 8) {
            db_extent_hint = HintAfter(at(22), at(23), 2);
        } else {
            db_extent_hint = 0;
        }
    }
}

void Liverpool::NoteComputeState(const u32* cur, u32 offset) {
    const u32 header = cur[0];
    const u32 count = PM4Header{header}.Count();
    if (count >= 81) [[unlikely]] {
        CP_REFUSE_ONCE(0, "SetShReg of {} compute registers overruns them; not noted", count);
        return;
    }
    const u32 first = offset - ComputeShBegin;
    // Values past the last compute register are dropped.
    const u32 values = std::min(count, ComputeStateRegs - first);
    std::memcpy(queues[0].compute_state.data() + first, cur + 2, values * 4);
}

// Out of line and by value: a lambda holding the walk's cursor and hash by
// reference would keep both in memory for the whole loop.
u64 Liverpool::WalkDraw(Op opcode, bool indexed, u32 offset, const u32* at, u64 hash) {
    // The draw path compares the hash at the draw.
    reg_stream_hash = hash;
    const void* prepared = walk_depth == 0 ? rasterizer->NextDraw() : nullptr;
    Marked(rasterizer, opcode, at, [&] { rasterizer->Draw(indexed, offset, prepared); });
    return reg_stream_hash;
}

// The walk dispatches through a table of its case labels, a GNU extension.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#ifdef __clang__
// Clang has no attribute to keep the walk's dispatch copies apart (below);
// its builds are for fuzzing, not for speed.
#pragma clang diagnostic ignored "-Wunknown-attributes"
#endif

// Runs packets until the buffer ends or until one that must be able to
// suspend the task (left at cur): locals stay in registers here, not in the
// coroutine frame. Each header is decoded once and dispatched once;
// the packets a frame is made of stay in this loop, the rest go to
// ExecuteGraphicsPacket.
//
// Each case ends in its own copy of the next packet's dispatch. A frame
// repeats its packet kinds in the same order, so one indirect jump a case
// can predict the case that follows it, where one jump shared by all of
// them has to tell every successor apart; the copies made the walk a fifth
// faster. The compiler is told not to merge them back into one.
//
// A dispatch's one compare of the packet's end against recheck_at also
// checks that the next header is there, so the form that stops short of the
// buffer's last packet reads no header before a check of its own; the last
// packet, whose next header would lie past the buffer, goes to the form that
// checks the cursor first. That is one packet a buffer.
template <bool ToTheEnd>
[[gnu::optimize("no-crossjumping", "no-tree-tail-merge")]] Liverpool::WalkStop
Liverpool::WalkGraphicsPackets(const u32*& cur_ref, u32& remaining_ref) {
    const u32* cur = cur_ref;
    // The buffer's end, as an address: the walk compares addresses, so that
    // a packet's advance is one add and nothing else follows it.
    const std::uintptr_t end_at = reinterpret_cast<std::uintptr_t>(cur + remaining_ref);
    const auto remaining = [&] {
        return static_cast<u32>((end_at - reinterpret_cast<std::uintptr_t>(cur)) / 4);
    };
    // The stream hash is carried in a register: its one multiply a packet
    // overlaps the work around it.
    u64 hash = reg_stream_hash;
    SrtBumpTally tally{*srt_book};
    // Set when the processor is built: one look per walk is the same answer.
    const bool a1 = srt_book->TrustRanges();
    WalkStop stop = WalkStop::End;
    // Each packet jumps to its case from the opcode byte through a table of
    // all 256 opcodes: one indexed jump, with no range check before it as a
    // switch over the opcodes the walk names needs. The table is built from
    // the opcode table's walk column, and WalkCasesMatch keeps that column
    // and the cases here the same.
#define ZARN_WALK_TARGET(op)                                                                       \
    (WalkCases[op] == WalkCase::SetContextReg      ? &&set_context_reg                             \
     : WalkCases[op] == WalkCase::SetShReg         ? &&set_sh_reg                                  \
     : WalkCases[op] == WalkCase::SetUconfigReg    ? &&set_uconfig_reg                             \
     : WalkCases[op] == WalkCase::SetConfigReg     ? &&set_config_reg                              \
     : WalkCases[op] == WalkCase::IndexType        ? &&index_type                                  \
     : WalkCases[op] == WalkCase::NumInstances     ? &&num_instances                               \
     : WalkCases[op] == WalkCase::IndexBase        ? &&index_base                                  \
     : WalkCases[op] == WalkCase::DrawIndexAuto    ? &&draw_index_auto                             \
     : WalkCases[op] == WalkCase::DrawIndex2       ? &&draw_index_2                                \
     : WalkCases[op] == WalkCase::DrawIndexOffset2 ? &&draw_index_offset_2                         \
     : WalkCases[op] == WalkCase::EventWrite       ? &&event_write                                 \
     : WalkCases[op] == WalkCase::Nop              ? &&nop                                         \
     : WalkCases[op] == WalkCase::WriteData        ? &&write_data                                  \
     : WalkCases[op] == WalkCase::Suspend          ? &&suspend_packet                              \
                                                   : &&other)
#define ZARN_WALK_4(op)                                                                            \
    ZARN_WALK_TARGET(op), ZARN_WALK_TARGET(op + 1), ZARN_WALK_TARGET(op + 2),                      \
        ZARN_WALK_TARGET(op + 3)
#define ZARN_WALK_16(op)                                                                           \
    ZARN_WALK_4(op), ZARN_WALK_4(op + 4), ZARN_WALK_4(op + 8), ZARN_WALK_4(op + 12)
#define ZARN_WALK_64(op)                                                                           \
    ZARN_WALK_16(op), ZARN_WALK_16(op + 16), ZARN_WALK_16(op + 32), ZARN_WALK_16(op + 48)
    static const void* const targets[256] = {ZARN_WALK_64(0), ZARN_WALK_64(64), ZARN_WALK_64(128),
                                             ZARN_WALK_64(192)};
#undef ZARN_WALK_64
#undef ZARN_WALK_16
#undef ZARN_WALK_4
#undef ZARN_WALK_TARGET
    u32 header = 0;
    u32 length = 0;
    // The address of the packet after this one, computed from the header's
    // upper half in one shift and add rather than from `length`: the loads
    // from one header to the next are the walk's longest chain, and this
    // keeps it to a load, a shift and an add.
    std::uintptr_t next_at = 0;
    // Host commands are looked for once every HostCommandCheckDwords of the
    // stream, not at every packet: the walk goes back to `next` when `cur`
    // reaches `recheck_at`, which is also how it finds the buffer's end
    // (recheck_at is the end in the last stretch). A command waits at most
    // one stretch, about a microsecond of walking.
    constexpr u32 HostCommandCheckDwords = 1024;
    std::uintptr_t recheck_at = 0;
    // The next packet's dispatch at the end of a case, the cursor already
    // moved. Anything off the common path (the buffer's end, the
    // host-command check, a header that needs more) goes back to the full
    // decode below, which reads the header again. The header's upper half
    // and its opcode byte are loaded on their own.
    //
    // One compare of the packet's end against recheck_at (never past the
    // buffer's end) checks both the body and the header: the count is taken
    // from the upper half in 32 bits, so that a header of another type wraps
    // to a step of about 16 GiB, and the count that makes a one-dword packet
    // steps 64 KiB; recheck_at lies at most HostCommandCheckDwords past the
    // cursor whenever the cursor is before it, so both steps land past it.
    // A packet that crosses recheck_at goes to the decode too, once a
    // stretch. Without ToTheEnd the compare is strict: a packet that passes
    // it ends before the buffer's end, so the next header is there to read,
    // and every other way into a case keeps that true (see the decode).
    static_assert(sizeof(std::uintptr_t) == 8, "the header's wrapped step needs 64-bit addresses");
    static_assert(HostCommandCheckDwords * 4 < 0x10004, "a one-dword count must step past");
#define ZARN_WALK_DISPATCH()                                                                       \
    do {                                                                                           \
        if (ToTheEnd && reinterpret_cast<std::uintptr_t>(cur) >= recheck_at) [[unlikely]]          \
            goto next;                                                                             \
        const u32 upper = HeaderUpper(cur);                                                        \
        length = upper - 0xBFFEu;                                                                  \
        next_at = reinterpret_cast<std::uintptr_t>(cur) + 8 +                                      \
                  (std::uintptr_t{static_cast<u32>(upper - 0xC000u)} << 2);                        \
        if (ToTheEnd ? next_at > recheck_at : next_at >= recheck_at) [[unlikely]]                  \
            goto recheck;                                                                          \
        /* A type-3 length that passed the check is 2 or more. */                                  \
        if (upper - 0xC000u >= 0x3FFFu) __builtin_unreachable();                                   \
        goto* targets[OpcodeByte(cur)];                                                            \
    } while (false)
#define ZARN_WALK_NEXT()                                                                           \
    do {                                                                                           \
        cur = reinterpret_cast<const u32*>(next_at);                                               \
        ZARN_WALK_DISPATCH();                                                                      \
    } while (false)
    // A packet of a size the case has just checked moves the cursor by that
    // constant: the next header's load then waits for no load before it.
    // The barrier keeps the compiler from using the equal `next_at` instead.
#define ZARN_WALK_STEP(size)                                                                       \
    do {                                                                                           \
        const u32* stepped = cur + (size);                                                         \
        asm("" : "+r"(stepped));                                                                   \
        cur = stepped;                                                                             \
        ZARN_WALK_DISPATCH();                                                                      \
    } while (false)
    // The one-dword register packets stay in the decode below: the register
    // cases see two dwords or more, which drops the routines' checks for
    // less.
#define ZARN_WALK_REGISTER_PACKET()                                                                \
    do {                                                                                           \
        if (length < 2) __builtin_unreachable();                                                   \
    } while (false)
    {
    next:
        if (reinterpret_cast<std::uintptr_t>(cur) == end_at) goto end;
        recheck_at = remaining() > HostCommandCheckDwords
                         ? reinterpret_cast<std::uintptr_t>(cur + HostCommandCheckDwords)
                         : end_at;
        if (pending_commands.load(std::memory_order_acquire) != 0) [[unlikely]] {
            reg_stream_hash = hash;
            tally.Publish();
            RunHostCommands();
            hash = reg_stream_hash;
        }
        goto decode;
    recheck:
        if (reinterpret_cast<std::uintptr_t>(cur) >= recheck_at) goto next;
    decode:
        header = cur[0];
        // A type-3 header's upper half is 0xC000 plus the count, so its
        // length is one subtraction from it. One compare finds both headers
        // that need more: the other types (below 0xC0000000) and the count
        // that wraps to a one-dword packet (0xFFFF0000 and up).
        length = (header >> 16) - 0xBFFEu;
        if (header - 0xC0000000u >= 0x3FFF0000u) [[unlikely]] {
            if (header < 0xC0000000u) {
                cur += SkipNonType3(header, remaining(), Walker::Graphics);
                goto next;
            }
            // One dword, present since the loop runs.
            if (!ToTheEnd && remaining() == 1) goto last_packet;
            length = 1;
            next_at = reinterpret_cast<std::uintptr_t>(cur + 1);
            // A register packet of one dword carries no offset: the register
            // routine's clipped write takes it, so that the register cases
            // below see two dwords or more.
            const WalkCase walk = WalkCases[(header >> 8) & 0xFF];
            if (walk == WalkCase::SetContextReg || walk == WalkCase::SetShReg ||
                walk == WalkCase::SetUconfigReg || walk == WalkCase::SetConfigReg) {
                // Through a copy: the walk's own hash, its address never
                // taken, stays in a register.
                u64 packet_hash = hash;
                ApplyRegisterPacket(regs, cur, length, packet_hash, &reg_dirty);
                hash = packet_hash;
                ZARN_WALK_NEXT();
            }
        } else if (remaining() < length) [[unlikely]] {
            // Checked once, before the packet runs, so that no body is read
            // past the buffer.
            NextPacket(length, remaining());
            goto end;
        } else if (!ToTheEnd && remaining() == length) [[unlikely]] {
            // Its case would read the header after it.
            goto last_packet;
        }
        next_at = reinterpret_cast<std::uintptr_t>(cur + length);
        goto* targets[OpcodeByte(cur)];
    // The hash carry: `hash` is the live stream hash and reg_stream_hash
    // is stale while the loop runs. A case that only hashes updates
    // `hash`. A case that calls anything which may read or change the
    // hash (the draw path, host commands, ExecuteGraphicsPacket, a label
    // write's hooks, a pause of the task) stores `hash` into
    // reg_stream_hash first and reloads `hash` from it afterwards. The
    // walk test checks the result against the packet-by-packet routine.
    // A register packet hashes `length` dwords: for every length the walk
    // produces that is the whole packet as far as it is present.
    // A register packet here has its count plus two dwords: the offset and
    // count are known, and the values go to the file without decoding the
    // header again. It is hashed before it is written: the hash's loads of
    // the packet then come before the stores into the file, not after.
    set_context_reg : {
        ZARN_WALK_REGISTER_PACKET();
        const u32 offset = cur[1] & 0xFFFF;
        hash = HashWords(hash, cur, length);
        WriteRegisterRun(regs, cur, ContextRegBase + offset, length - 2, &reg_dirty);
        // Extent hints sit in the packets that follow; past the buffer
        // there is no hint.
        if (offset == ContextOffset::DbZInfo ||
            (offset >= ContextOffset::CbColor0Base &&
             offset < ContextOffset::CbColor0Cmask +
                          ContextOffset::CbColorStride * ContextOffset::NumColorTargets))
            [[unlikely]] {
            NoteExtentHints(cur, remaining(), offset);
        }
        ZARN_WALK_NEXT();
    }
    set_sh_reg : {
        ZARN_WALK_REGISTER_PACKET();
        const u32 offset = cur[1] & 0xFFFF;
        hash = HashWords(hash, cur, length);
        // The compute registers are kept per queue, not in the file.
        if (offset - ComputeShBegin < ComputeStateRegs) [[unlikely]] {
            NoteComputeState(cur, offset);
        } else {
            WriteRegisterRun(regs, cur, ShRegBase + offset, length - 2, &reg_dirty);
        }
        ZARN_WALK_NEXT();
    }
    set_uconfig_reg:
        ZARN_WALK_REGISTER_PACKET();
        hash = HashWords(hash, cur, length);
        WriteRegisterRun(regs, cur, UconfigRegBase + (cur[1] & 0xFFFF), length - 2, &reg_dirty);
        ZARN_WALK_NEXT();
    set_config_reg:
        ZARN_WALK_REGISTER_PACKET();
        hash = HashWords(hash, cur, length);
        WriteRegisterRun(regs, cur, ConfigRegBase + (cur[1] & 0xFFFF), length - 2, &reg_dirty);
        ZARN_WALK_NEXT();
    // Each register case names its opcode, so that only its own part of
    // the register routine is kept.
    // A case whose opcode has one size runs that size as a constant, and
    // steps over it by the constant; any other size takes the general form.
    index_type:
        if (length == 2) [[likely]] {
            hash = ApplyAtSize(regs, Op::IndexType, cur, 2, hash, &reg_dirty);
            ZARN_WALK_STEP(2);
        }
        hash = ApplyAtSize(regs, Op::IndexType, cur, length, hash, &reg_dirty);
        ZARN_WALK_NEXT();
    num_instances:
        if (length == 2) [[likely]] {
            hash = ApplyAtSize(regs, Op::NumInstances, cur, 2, hash, &reg_dirty);
            ZARN_WALK_STEP(2);
        }
        hash = ApplyAtSize(regs, Op::NumInstances, cur, length, hash, &reg_dirty);
        ZARN_WALK_NEXT();
    index_base:
        if (length == 3) [[likely]] {
            hash = ApplyAtSize(regs, Op::IndexBase, cur, 3, hash, &reg_dirty);
            ZARN_WALK_STEP(3);
        }
        hash = ApplyAtSize(regs, Op::IndexBase, cur, length, hash, &reg_dirty);
        ZARN_WALK_NEXT();
    draw_index_auto:
        if (length == 3) [[likely]] {
            hash = ApplyAtSize(regs, Op::DrawIndexAuto, cur, 3, hash, &reg_dirty);
            if (rasterizer) hash = WalkDraw(Op::DrawIndexAuto, false, 0, cur, hash);
            ZARN_WALK_STEP(3);
        }
        hash = ApplyAtSize(regs, Op::DrawIndexAuto, cur, length, hash, &reg_dirty);
        if (rasterizer) hash = WalkDraw(Op::DrawIndexAuto, false, 0, cur, hash);
        ZARN_WALK_NEXT();
    draw_index_2:
        if (length == 6) [[likely]] {
            hash = ApplyAtSize(regs, Op::DrawIndex2, cur, 6, hash, &reg_dirty);
            if (rasterizer) hash = WalkDraw(Op::DrawIndex2, true, 0, cur, hash);
            ZARN_WALK_STEP(6);
        }
        hash = ApplyAtSize(regs, Op::DrawIndex2, cur, length, hash, &reg_dirty);
        if (rasterizer) hash = WalkDraw(Op::DrawIndex2, true, 0, cur, hash);
        ZARN_WALK_NEXT();
    draw_index_offset_2:
        if (length == 5) [[likely]] {
            hash = ApplyAtSize(regs, Op::DrawIndexOffset2, cur, 5, hash, &reg_dirty);
            if (rasterizer) hash = WalkDraw(Op::DrawIndexOffset2, true, cur[2], cur, hash);
            ZARN_WALK_STEP(5);
        }
        hash = ApplyAtSize(regs, Op::DrawIndexOffset2, cur, length, hash, &reg_dirty);
        if (rasterizer)
            hash = WalkDraw(Op::DrawIndexOffset2, true, PacketView{cur, length}[2], cur, hash);
        ZARN_WALK_NEXT();
    event_write:
        // Only a streamout flush takes part in the register file; the
        // event itself reads no hash.
        // At its one size the event's reads fold as the register cases' do.
        if (length == 2) [[likely]] {
            if (ApplyRegisterEffect(regs, static_cast<u32>(Op::EventWrite), cur, 2, &reg_dirty)) {
                hash = HashWords(hash, cur, 2);
            }
            ExecuteEventWrite(cur, 2);
            ZARN_WALK_STEP(2);
        }
        if (ApplyRegisterEffect(regs, static_cast<u32>(Op::EventWrite), cur, length, &reg_dirty)) {
            hash = HashWords(hash, cur, length);
        }
        ExecuteEventWrite(cur, length);
        ZARN_WALK_NEXT();
    nop:
        // A marker id needs a count of at least 1, which makes three or
        // more dwords.
        if (length > 2 && IsActingMarker(cur[1])) [[unlikely]] {
            reg_stream_hash = hash;
            ExecuteNopMarker(cur, length);
            hash = reg_stream_hash;
        }
        ZARN_WALK_NEXT();
    write_data : {
        // The draw path and the write log may look at the hash; the
        // write itself does not change it.
        reg_stream_hash = hash;
        const u64 srt_seq = srt_book->write_seq.load(std::memory_order_relaxed);
        ExecuteWriteData(cur, length, a1);
        // Without a draw path nobody reads the counters mid-walk.
        if (rasterizer) {
            // Bumps held from before the draw path attached go first.
            tally.Publish();
            srt_book->AfterWriter(cur, srt_seq);
            hash = reg_stream_hash;
        } else {
            tally.AfterWriter(cur, srt_seq);
        }
        ZARN_WALK_NEXT();
    }
    suspend_packet:
        // These wait or run a child: the task itself executes them.
        stop = WalkStop::Suspend;
        goto end;
    last_packet:
        stop = WalkStop::LastPacket;
        goto end;
    other : {
        reg_stream_hash = hash;
        const u32 skip = ExecuteGraphicsPacket(cur, length);
        hash = reg_stream_hash;
        if (skip != 0) [[unlikely]] {
            if (remaining() < length + skip) {
                NextPacket(length + skip, remaining());
                goto end;
            }
            next_at += std::uintptr_t{skip} * 4;
            // The skip may end at the buffer's end, where no header is.
            if (!ToTheEnd) {
                cur = reinterpret_cast<const u32*>(next_at);
                goto next;
            }
        }
        ZARN_WALK_NEXT();
    }
    }
#undef ZARN_WALK_REGISTER_PACKET
#undef ZARN_WALK_STEP
#undef ZARN_WALK_NEXT
#undef ZARN_WALK_DISPATCH
end:
    reg_stream_hash = hash;
    remaining_ref = remaining();
    cur_ref = cur;
    return stop;
}

#pragma GCC diagnostic pop

// Runs packets until the buffer ends (false) or until one that must be able
// to suspend the task (true, left at cur).
bool Liverpool::WalkGraphics(const u32*& cur, u32& remaining) {
    WalkStop stop = WalkGraphicsPackets<false>(cur, remaining);
    if (stop == WalkStop::LastPacket) stop = WalkGraphicsPackets<true>(cur, remaining);
    return stop == WalkStop::Suspend;
}

void Liverpool::DrainBeforeGraphicsPacket(u32 opcode) {
    if (!DrainsFirst[opcode & 0xFF]) return;
    rasterizer->DrainDrawPipe(opcode, __LINE__, "ProcessGraphics");
    rasterizer->WaitDeferredSignals();
}

void Liverpool::ExecuteNopMarker(const u32* packet, u32 length) {
    const PacketView p{packet, length};
    const auto id = static_cast<PM4CmdNopPayloadType>(p[1]);
    const std::string_view text{reinterpret_cast<const char*>(packet + 2),
                                std::min<std::size_t>(p.Count() * 2, (length - 2) * 4)};
    const bool guest_markers = options.guest_markers && rasterizer;
    switch (id) {
    case PM4CmdNopPayloadType::MarkerPush:
        if (guest_markers) rasterizer->ScopeMarkerBegin(text, true);
        break;
    case PM4CmdNopPayloadType::MarkerPop:
        if (guest_markers) rasterizer->ScopeMarkerEnd(true);
        break;
    case PM4CmdNopPayloadType::MarkerPushColor:
        if (guest_markers) {
            const u32 at = p.Count() * 2;
            u32 color = 0;
            if (8 + at + 4 <= length * 4) {
                std::memcpy(&color, reinterpret_cast<const u8*>(packet + 2) + at, 4);
            }
            rasterizer->ScopedMarkerInsertColor(text, color, true);
        }
        break;
    case PM4CmdNopPayloadType::PatchedFlip: {
        NoteFlipReached(ZarnStats::flip_ring.stage_a_ns, flips_at_a);
        // The word after the id is the marker's tag; a marker without one
        // is no flip's (0 is no tag).
        const u32 tag = length > 2 ? p[2] : 0;
        if (rasterizer) {
            // The body signals through this object's sink.
            const FlipRecord record{this, tag};
            rasterizer->RunInOrder(&Liverpool::SignalFlip, &record, sizeof(record),
                                   u64{1} << FlipDisableBit);
        } else {
            // Reached in draw order here and now.
            NoteFlipReached(ZarnStats::flip_ring.stage_b_ns, flips_at_b);
            SignalFlipMarker(tag);
        }
        break;
    }
    default:
        break;
    }
}

void Liverpool::PostWriteData(const u32* packet, u32 length, u64 address, u32 bytes) {
    WriteLogNoteIntent(address, packet + 4, bytes, 4);
    // The body stores through this object's memory: it goes first.
    const std::size_t record_bytes = sizeof(Liverpool*) + std::size_t{length} * 4;
    if (write_data_record.size() < record_bytes) write_data_record.resize(record_bytes);
    Liverpool* self = this;
    std::memcpy(write_data_record.data(), &self, sizeof(self));
    std::memcpy(write_data_record.data() + sizeof(self), packet, std::size_t{length} * 4);
    const bool deferred =
        rasterizer->RunInOrder(RunWriteData, write_data_record.data(),
                               static_cast<u32>(record_bytes), u64{1} << FlipDisableBit);
    if (!deferred) return;
    if (bytes <= 8) {
        u64 value = 0;
        std::memcpy(&value, packet + 4, bytes);
        NotePendingFence(address, value, bytes);
    }
    rasterizer->NotePendingGpuWrite(address, bytes);
}

u32 Liverpool::ExecuteGraphicsPacket(const u32* packet, u32 length) {
    const u32* cur = packet;
    const PacketView p{packet, length};
    const auto opcode = static_cast<Op>(p.Opcode());
    // The register packets the walk does not keep inline.
    if (ApplyRegisterEffect(regs, p.Opcode(), packet, length, &reg_dirty)) {
        reg_stream_hash = HashWords(reg_stream_hash, packet, HashedWords(packet, length));
    }
    if (rasterizer) DrainBeforeGraphicsPacket(p.Opcode());
    const u64 srt_seq = srt_book->write_seq.load(std::memory_order_relaxed);
    u32 skip = 0;
    switch (opcode) {
    case Op::SetBase:
        if ((p[1] & 0xF) != 1) {
            CP_REFUSE_ONCE(p[1] & 0xF, "SetBase of base index {} is not supported; skipped",
                           p[1] & 0xF);
            break;
        }
        indirect_args_base = p.Addr48(2, 3);
        break;
    case Op::IndexBufferSize:
        index_buffer_size = p[1];
        break;
    case Op::DispatchDirect: {
        auto& state = queues[0].compute_state;
        state[0] = p[4];
        state[1] = p[1];
        state[2] = p[2];
        state[3] = p[3];
        if (rasterizer && (p[4] & 1)) {
            Marked(rasterizer, opcode, cur, [&] { rasterizer->DispatchDirect(false); });
        }
        break;
    }
    case Op::DispatchIndirect:
        if (rasterizer && (queues[0].compute_state[0] & 1)) {
            Marked(rasterizer, opcode, cur,
                   [&] { rasterizer->DispatchIndirect(indirect_args_base, p[1], 12); });
        }
        break;
    case Op::SetPredication: {
        static std::once_flag once;
        std::call_once(once, [] { LOG_WARNING(Render, "Unimplemented IT_SET_PREDICATION"); });
        break;
    }
    case Op::CondExec: {
        if ((p[2] >> 28) != 0) LOG_WARNING(Render, "IT_COND_EXEC used a reserved command");
        const u64 address = (p[1] & ~3u) | (u64(p[2] & 0xFFFF) << 32);
        u8 flag = 0;
        if (!ReadGuest(address, &flag, 1, "CondExec flag")) break;
        if (flag == 0) skip = p[3] & 0x3FFF;
        break;
    }
    case Op::DrawIndirect:
    case Op::DrawIndexIndirect:
    case Op::DrawIndirectMulti:
    case Op::DrawIndexIndirectMulti:
    case Op::DrawIndirectCountMulti:
    case Op::DrawIndexIndirectCountMulti: {
        const bool indexed = opcode == Op::DrawIndexIndirect ||
                             opcode == Op::DrawIndexIndirectMulti ||
                             opcode == Op::DrawIndexIndirectCountMulti;
        if (indexed) {
            regs[Reg::MaxIndexSize] = index_buffer_size;
            if (options.indirect_ib_fix) reg_dirty.MarkReg(Reg::MaxIndexSize);
        }
        if (!rasterizer) break;
        u32 stride = indexed ? 20 : 16;
        u32 max_count = 1;
        u64 count_address = 0;
        if (opcode == Op::DrawIndirectMulti || opcode == Op::DrawIndexIndirectMulti) {
            stride = p[5];
            max_count = p[4];
        } else if (opcode == Op::DrawIndirectCountMulti ||
                   opcode == Op::DrawIndexIndirectCountMulti) {
            stride = p[8];
            max_count = p[5];
            if (opcode == Op::DrawIndirectCountMulti || (p[4] >> 30) & 1) {
                count_address = p.Addr64(6);
            }
        }
        Marked(rasterizer, opcode, cur, [&] {
            rasterizer->DrawIndirect(indexed, indirect_args_base, p[1], stride, max_count,
                                     count_address, static_cast<u16>(p[2]), static_cast<u16>(p[3]));
        });
        break;
    }
    case Op::StrmoutBufferUpdate:
        LOG_WARNING(Render_Vulkan,
                    "Unimplemented IT_STRMOUT_BUFFER_UPDATE, update_memory = {}, "
                    "source_select = {}, buffer_select = {}",
                    p[1] & 1, static_cast<SourceSelect>((p[1] >> 1) & 3), (p[1] >> 8) & 3);
        break;
    case Op::CopyData:
        LOG_WARNING(Render,
                    "unhandled IT_COPY_DATA src_sel = {}, dst_sel = {}, count_sel = {}, "
                    "wr_confirm = {}, engine_sel = {}",
                    p[1] & 0xF, (p[1] >> 8) & 0xF, (p[1] >> 16) & 1, (p[1] >> 20) & 1, p[1] >> 30);
        break;
    case Op::EventWrite:
        ExecuteEventWrite(cur, length);
        break;
    case Op::EventWriteEop: {
        const auto packet_words = PacketWords<6>(p);
        if (!CheckEventWriteEop(PacketView{packet_words.data(), 6})) break;
        if (rasterizer) {
            // With a draw path the fence is raised by its in-order runner;
            // the body needs this object, so it travels in the bytes.
            const EopRecord record{this, packet_words};
            if (rasterizer->RunInOrder(RunEventWriteEop, &record, sizeof(record),
                                       u64{1} << FenceDisableBit)) {
                NotePendingFences(packet_words.data());
            }
        } else {
            SignalEop(packet_words.data());
        }
        break;
    }
    case Op::EventWriteEos: {
        // Without a draw path there is no end of shader to wait for.
        if (!rasterizer) break;
        const u32 command = p[3] >> 29;
        if (command != 1 && command != 2) {
            CP_REFUSE_ONCE(command, "EventWriteEos command {} is not supported; skipped", command);
            break;
        }
        // A GDS read-back stores one dword.
        if (command == 1 && (p[4] >> 16) != 1) {
            CP_REFUSE_ONCE(8 | command,
                           "EventWriteEos GDS read of {} dwords is not supported; "
                           "skipped",
                           p[4] >> 16);
            break;
        }
        const EosRecord record{this, p.Addr48(2, 3), p[4], command};
        if (rasterizer->RunInOrder(RunEventWriteEos, &record, sizeof(record),
                                   u64{1} << FenceDisableBit)) {
            const auto packet_words = PacketWords<5>(p);
            NotePendingFences(packet_words.data());
        }
        break;
    }
    case Op::DmaData: {
        if (p[4] == DmaDataPlaceholder || !rasterizer || !CheckDmaData(p)) break;
        const DmaRecord record{this, PacketWords<7>(p)};
        const bool deferred = rasterizer->RunInOrder(&Liverpool::RunDmaData, &record,
                                                     sizeof(record), u64{1} << FlipDisableBit);
        const u32 dst_sel = (p[1] >> 20) & 3;
        if (deferred && (dst_sel == 0 || dst_sel == 3)) {
            rasterizer->NotePendingGpuWrite(p.Addr64(4), p[6] & 0x1FFFFF);
        }
        break;
    }
    case Op::IncrementDeCounter:
        de_counter.fetch_add(1);
        break;
    case Op::GetLodStats:
        LOG_WARNING(Render_Vulkan, "Unimplemented IT_GET_LOD_STATS");
        break;
    case Op::ClearState:
    case Op::ContextControl:
    case Op::PfpSyncMe:
    case Op::AcquireMem:
        break;
    default:
        CP_REFUSE_ONCE(p.Opcode(),
                       "Graphics: unknown PM4 type 3 opcode {:#x} with count {}; skipped",
                       p.Opcode(), p.Count() + 1);
        break;
    }
    if (OpcodeInfo(opcode).Has(PM4Prop::Writes)) srt_book->AfterWriter(cur, srt_seq);
    return skip;
}

Liverpool::Task Liverpool::ProcessGraphics(std::span<const u32> dcb, std::span<const u32> ccb,
                                           u64 submission_id, u32 depth) {
    const bool prepared = rasterizer && depth == 0 && submission_id != NoSubmission;
    if (prepared) rasterizer->BeginSubmission(submission_id, regs, reg_stream_hash);
    if (rasterizer) rasterizer->RingDedupClear();
    if (dcb_stats.Enabled()) dcb_stats.Note(dcb, depth);
    bool de_finished = false;
    Task ce_task{};
    if (depth == 0) {
        ce_counter = 0;
        de_counter = 0;
        if (!ccb.empty()) {
            ce_task = ProcessCeUpdate(ccb, 0, &de_finished);
            ce_task.handle.resume();
        }
    }
    const u32* cur = dcb.data();
    u32 remaining = static_cast<u32>(dcb.size());
    walk_depth = depth;
    while (WalkGraphics(cur, remaining)) {
        const u32 length = PacketLength(cur[0]);
        const PacketView p{cur, length};
        const auto opcode = static_cast<Op>(p.Opcode());
        if (rasterizer) DrainBeforeGraphicsPacket(p.Opcode());
        switch (opcode) {
        case Op::MemSemaphore: {
            const SemaphoreOp sem = BeginSemaphore(p);
            while (sem.waits && !TakeSemaphore(sem.address)) {
                co_await std::suspend_always{};
            }
            break;
        }
        case Op::WaitRegMem: {
            if (WaitVideoOutLabel(p)) break;
            RegMemWait wait = BeginWaitRegMem(p, true);
            while (!PollWaitRegMem(wait)) {
                co_await std::suspend_always{};
            }
            break;
        }
        case Op::IndirectBuffer: {
            std::span<const u32> span;
            if (!CheckIndirectBuffer(p, depth, "Indirect buffer", span)) break;
            Task child = ProcessGraphics(span, {}, NoSubmission, depth + 1);
            while (!ResumeChild(child)) {
                co_await std::suspend_always{};
            }
            walk_depth = depth;
            break;
        }
        case Op::Rewind:
            if (BeginRewind()) {
                while (!RewindValid(p)) {
                    co_await std::suspend_always{};
                }
            }
            break;
        case Op::WaitOnCeCounter: {
            if (rasterizer) rasterizer->RingDedupClear();
            // The constant engine may be waiting for this task's counter in
            // turn: it gets one turn at a time, and this task steps aside
            // between turns so that host commands and the other queues run.
            const auto ce_behind = [&] {
                return ce_counter.load() <= de_counter.load() && ce_task.handle &&
                       !ce_task.handle.done();
            };
            while (ce_behind()) {
                ce_task.handle.resume();
                if (ce_behind()) co_await std::suspend_always{};
            }
            break;
        }
        default:
            break;
        }
        if ((opcode == Op::MemSemaphore || opcode == Op::WaitRegMem || opcode == Op::Rewind ||
             opcode == Op::WaitOnCeCounter) &&
            !srt_book->TrustRanges()) {
            srt_book->BumpSequence(SrtBump::Sync);
        }
        cur += length;
        remaining -= length;
    }
    de_finished = true;
    if (ce_task.handle) {
        while (!ce_task.handle.done()) {
            ce_task.handle.resume();
        }
    }
    if (prepared) {
        // The draw pipe keeps the slots its posted draws point into.
        rasterizer->RetireSubmission();
        rasterizer->EndSubmission();
    }
}

} // namespace AmdGpu
