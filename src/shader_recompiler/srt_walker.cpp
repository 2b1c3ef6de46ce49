// Running walkers: the hooks, the table loads every walker calls, the
// recording of what a walk read, and single dword reads.
//
// Guest pointers are hostile: they may lead into host memory, past the end
// of a mapping, or nowhere. Every table a walker reads is therefore looked
// up among the guest mappings before walker code touches it: outside them
// the walker reads zeros, and the table's readable length travels with it
// so that walker code can bound each computed load. A table shorter than
// what the walker reads from it at fixed offsets is read from a copy padded
// with zeros.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/guest_memory.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/srt_walker.h"
#include "shader_recompiler/srt_walker_code.h"

namespace Shader {

thread_local std::vector<u64>* t_srt_read_pages = nullptr;
thread_local std::vector<u64>* t_srt_ptr_pages = nullptr;
thread_local std::vector<SrtGuestRun>* t_srt_guest_runs = nullptr;
thread_local std::vector<SrtCheck>* t_srt_checks = nullptr;
thread_local std::vector<u8>* t_srt_check_bytes = nullptr;

namespace {

constexpr u64 PointerMask = (u64{1} << 48) - 1;
// Past the largest region a table may lie in: lengths are clamped to it.
constexpr u64 AnyLength = u64{1} << 48;
// One table's copy: what a walker reads at fixed offsets, and the pointer
// loaded at the last of them.
constexpr std::size_t BounceBytes = SrtCode::ExtentCap + 16;

using Walker = void (*)(const u32* user_data, u32* flat, SrtWalkCtx* ctx);

static_assert(offsetof(SrtWalkCtx, sources) == SrtCode::CtxSources);
static_assert(offsetof(SrtWalkCtx, limit) == SrtCode::CtxLimit);
static_assert(offsetof(SrtWalkCtx, zero_value) == SrtCode::CtxZeroValue);
static_assert(offsetof(SrtWalkCtx, zero_dword) == SrtCode::CtxZeroDword);
static_assert(offsetof(SrtWalkCtx, lanes) == SrtCode::CtxLanes);
static_assert(offsetof(SrtWalkCtx, step) == SrtCode::CtxStep);

// The bytes from the guest address on that its mapping's view holds, at
// most max_bytes: from the mapping the walk last found when it holds the
// address, else looked up and kept for the next table. Tables of one walk
// mostly share a mapping; a walk is no more exposed to a mapping changing
// under it than with a look-up per table, and its views never fault.
std::span<const u8> WalkView(SrtWalkCtx* ctx, u64 address, u64 max_bytes) {
    if (address < ctx->view_start || address >= ctx->view_end) {
        const std::span<const u8> view = GuestMemoryView(address, AnyLength);
        if (view.empty()) return {};
        ctx->view_start = address;
        ctx->view_end = address + view.size();
        ctx->view_backing = view.data();
    }
    const u64 at = address - ctx->view_start;
    return {ctx->view_backing + at,
            static_cast<std::size_t>(std::min(ctx->view_end - address, max_bytes))};
}

SrtPtr DefaultSrtLoadPtr(const u8* host_base, u64, u64 offset) {
    u64 value = 0;
    std::memcpy(&value, host_base + offset, sizeof(value));
    value &= PointerMask;
    return {value, value};
}

std::atomic<SrtLoadPtrHook> g_srt_load_ptr{DefaultSrtLoadPtr};
std::atomic<SrtFixupHook> g_srt_fixup{nullptr};
std::atomic<SrtReadDwordHook> g_srt_read_dword{nullptr};

thread_local bool t_srt_sync = false;

// Reads as zeros: the table of a pointer that leads nowhere.
alignas(64) u8 g_zeros[BounceBytes];
const u32 g_zero_dword = 0;

// Walker code stores the sources four at a time from slots on 32-byte
// boundaries of the array: on a line-aligned array none of those stores
// straddles two cache lines.
template <typename T> struct LineAligned {
    using value_type = T;
    static constexpr std::align_val_t Alignment{64};

    LineAligned() = default;
    template <typename U> LineAligned(const LineAligned<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), Alignment)); }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, Alignment); }
    template <typename U> bool operator==(const LineAligned<U>&) const noexcept { return true; }
};

// The copies of one thread's walk, reused from walk to walk.
struct Bounces {
    std::vector<std::unique_ptr<u8[]>> chunks;
    std::size_t used = 0;

    u8* Next() {
        if (used == chunks.size()) chunks.push_back(std::make_unique<u8[]>(BounceBytes));
        return chunks[used++].get();
    }
};

void RecordPointer(u64 guest_base, u64 offset) {
    if (guest_base == 0 || t_srt_read_pages == nullptr) return;
    const u64 a = guest_base + offset;
    t_srt_read_pages->push_back(a >> 12);
    t_srt_read_pages->push_back((a + 7) >> 12);
    if (t_srt_ptr_pages != nullptr) {
        t_srt_ptr_pages->push_back(a >> 12);
        t_srt_ptr_pages->push_back((a + 7) >> 12);
    }
    if (t_srt_checks != nullptr) SrtRecordCheck(a, 8);
}

// What walker code calls for every pointer (System V): the pointer at
// host_base + offset of a table readable for parent_limit bytes, the table
// it leads to to be read for at least extent bytes at fixed offsets. The
// table's readable length is left in the context for the walker.
SrtPtr SrtLoadTable(const u8* host_base, u64 guest_base, u64 offset, u64 parent_limit,
                    SrtWalkCtx* ctx, u64 extent) {
    u64 value = 0;
    u64 read_at = 0;
    if (offset <= parent_limit && parent_limit - offset >= sizeof(u64)) {
        // A table read at its guest address may be protected: the hook
        // reads its pointer through the mapping's view instead.
        if (guest_base != 0 && reinterpret_cast<u64>(host_base) == guest_base) {
            const std::span<const u8> view = WalkView(ctx, guest_base + offset, sizeof(u64));
            host_base = view.size() == sizeof(u64) ? view.data() - offset : nullptr;
        }
    }
    if (host_base != nullptr && offset <= parent_limit && parent_limit - offset >= sizeof(u64)) {
        if (ctx->recording) RecordPointer(guest_base, offset);
        const SrtPtr loaded =
            g_srt_load_ptr.load(std::memory_order_relaxed)(host_base, guest_base, offset);
        value = loaded.value & PointerMask;
        read_at = loaded.read_at;
    }
    const std::span<const u8> view =
        value != 0 ? WalkView(ctx, value, AnyLength) : std::span<const u8>{};
    if (view.empty()) {
        ctx->limit = 0;
        return {reinterpret_cast<u64>(g_zeros), value};
    }
    // The hook may read through the mapping's view or at the guest
    // address, where protection applies; anything else is not a table.
    const u64 backing = reinterpret_cast<u64>(view.data());
    if (read_at != value && read_at != backing) read_at = value;
    ctx->limit = view.size();
    if (view.size() < extent) {
        u8* copy = static_cast<Bounces*>(ctx->bounce)->Next();
        std::memcpy(copy, view.data(), view.size());
        std::memset(copy + view.size(), 0, BounceBytes - view.size());
        read_at = reinterpret_cast<u64>(copy);
    }
    return {read_at, value};
}

} // namespace

void SetSrtWalkerHooks(SrtLoadPtrHook load_ptr, SrtFixupHook fixup, SrtReadDwordHook read_dword) {
    g_srt_load_ptr.exchange(load_ptr != nullptr ? load_ptr : DefaultSrtLoadPtr);
    g_srt_fixup.exchange(fixup);
    g_srt_read_dword.exchange(read_dword);
}

void RunSrtWalker(const void* walker, const u32* user_data, u32* flat, u32 flat_dwords,
                  bool allow_sync, std::vector<SrtGpuLeaf>& leaves) {
    // A record's flat size and its walker's code are stored apart.
    u64 written = 0;
    if (!SrtCode::FlatDwordsOf(walker, written) || written > flat_dwords) {
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true)) {
            LOG_ERROR(Render_Recompiler, "Walker at {} not run: it writes {} flat dwords of {}",
                      walker, written, flat_dwords);
        }
        return;
    }
    // Destroyed with the thread.
    thread_local std::vector<u64, LineAligned<u64>> src;
    thread_local Bounces bounces;
    // The walker writes the source of every slot from the user data's end
    // to `written` (its code runs straight through, and cached code is held
    // to it): only the others are cleared.
    if (src.size() < flat_dwords) src.resize(flat_dwords);
    std::fill_n(src.begin(), std::min<u64>(MaxUserData, flat_dwords), 0);
    std::fill(src.begin() + static_cast<std::ptrdiff_t>(written),
              src.begin() + static_cast<std::ptrdiff_t>(flat_dwords), 0);
    bounces.used = 0;

    SrtWalkCtx ctx;
    ctx.load_table = reinterpret_cast<void*>(&SrtLoadTable);
    ctx.sources = src.data();
    ctx.zero_dword = &g_zero_dword;
    ctx.bounce = &bounces;
    ctx.recording = t_srt_read_pages != nullptr;

    const bool saved_sync = t_srt_sync;
    t_srt_sync = allow_sync;
    reinterpret_cast<Walker>(const_cast<void*>(walker))(user_data, flat, &ctx);
    LogWalkerFaults();

    if (ctx.recording) {
        for (const u64 address : std::span<const u64>{src.data(), flat_dwords}) {
            if (address == 0) continue;
            t_srt_read_pages->push_back(address >> 12);
            if (t_srt_checks != nullptr) SrtRecordCheck(address, 4);
        }
    }
    if (const SrtFixupHook fixup = g_srt_fixup.load(std::memory_order_relaxed)) {
        fixup(src.data(), flat, flat_dwords, &leaves);
    }
    t_srt_sync = saved_sync;
}

bool SrtWalkerSyncAllowed() {
    return t_srt_sync;
}

void SrtReadDword(u64 address, u32* destination) {
    if (const SrtReadDwordHook hook = g_srt_read_dword.load(std::memory_order_relaxed)) {
        hook(address, destination);
        return;
    }
    if (!ReadGuestMemory(address, destination, sizeof(u32))) *destination = 0;
}

void SrtRecordCheck(u64 address, u32 length) {
    if (t_srt_guest_runs != nullptr) {
        std::vector<SrtGuestRun>& runs = *t_srt_guest_runs;
        if (!runs.empty() && runs.back().address + runs.back().length == address) {
            runs.back().length += length;
        } else {
            runs.push_back({address, length});
        }
    }
    if (t_srt_checks == nullptr) return;
    ASSERT_MSG(t_srt_check_bytes != nullptr, "Walker checks recorded without their bytes");
    // Only a view reads without faulting, now and when the check is made.
    const std::span<const u8> view = GuestMemoryView(address, length);
    const u64 source = view.size() == length ? reinterpret_cast<u64>(view.data()) : 0;
    std::vector<u8>& bytes = *t_srt_check_bytes;
    const u32 n = static_cast<u32>(bytes.size());
    if (source != 0) {
        bytes.insert(bytes.end(), view.begin(), view.end());
    } else {
        bytes.resize(bytes.size() + length, 0);
    }
    std::vector<SrtCheck>& checks = *t_srt_checks;
    if (source != 0 && !checks.empty()) {
        SrtCheck& last = checks.back();
        if (last.source != 0 && last.source + last.length == source &&
            last.offset + last.length == n) {
            last.length += length;
            return;
        }
    }
    checks.push_back({source, n, length});
}

} // namespace Shader
