// Trace lines of the texture cache's lookups, overlaps, growth, frees and
// refreshes.
#include "video_core/texture_cache/texture_cache_trace.h"

#include "video_core/texture_cache/guest_texture_cache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace VideoCore {

namespace {

using Clock = std::chrono::steady_clock;

// Zero point of FlashClockSeconds, taken when the program's static objects are initialized.
const Clock::time_point flash_clock = Clock::now();

// Limits that keep a long run from flooding the output. Each counter is raised by the test itself,
// so the cheaper conditions stand in front of it and a rejected event uses up no line.
constexpr u32 MipFixLines = 2000;
constexpr u32 ExpandLines = 50000;
constexpr u32 LookupLines = 400;
constexpr u32 MipTraceFreeLines = 40;
constexpr u32 FlashLines = 400;

using ull = unsigned long long;

// printf needs the exact type for %llx, and u64 may be a different type of the same width.
ull U(u64 value) {
    return static_cast<ull>(value);
}

int Fmt(vk::Format format) {
    return static_cast<int>(format);
}

std::string FormatName(vk::Format format) {
    return vk::to_string(format);
}

// The addresses whose lines the trace keeps printing once its first lines
// are spent.
bool Watched(u64 address) {
    // Two fixed windows with exclusive ends: 4 MiB from 0x1145400000 up to 0x1145800000, and
    // 0x30000 bytes from 0x113D6B0000 up to 0x113D6E0000.
    return (address >= 0x1145400000ull && address < 0x1145400000ull + (4ull << 20)) ||
           (address >= 0x113D6B0000ull && address < 0x113D6B0000ull + 0x30000);
}

// Gives the layout of a level's first layer. States are stored level by level, so level 2 of an
// image with 6 layers starts at index 12. When the index lies past the stored states, the state of
// the whole backing applies.
vk::ImageLayout LayoutOf(const Image::BackingImage& backing, u32 mip, u32 layers) {
    const std::size_t index = static_cast<std::size_t>(mip) * layers;
    return index < backing.subresource_states.size() ? backing.subresource_states[index].layout
                                                     : backing.last_state.layout;
}

// Turns a masked flag into 0 or 1 for the %d fields of the trace lines.
int Bit(u32 value, u32 mask) {
    return (value & mask) != 0 ? 1 : 0;
}

} // namespace

double FlashClockSeconds() {
    return std::chrono::duration<double>(Clock::now() - flash_clock).count();
}

// Answers true for the first 2000 calls. Asking already spends a line, so callers test it last,
// right before printing.
bool MipFixTraceBudget() {
    static std::atomic<u32> lines{0};
    return lines.fetch_add(1, std::memory_order_relaxed) < MipFixLines;
}

// True the first time a key is seen. The callers share one set but cannot collide:
// TraceMipFixParent uses uid * 2, which is even, and TraceUndefinedMips uses uid * 32 + 2 * mip +
// 1, which is odd. For uid 5 these are 10 and, at level 3, 167.
bool MipFixFirst(u64 key) {
    static std::mutex mutex;
    static std::unordered_set<u64> seen;
    std::scoped_lock lock{mutex};
    return seen.insert(key).second;
}

// Counts from its own first call and not from program start, so its times do not line up with
// those of FlashClockSeconds.
double MipFixTraceTime() {
    static const Clock::time_point first = Clock::now();
    return std::chrono::duration<double>(Clock::now() - first).count();
}

// Lists the layout of each level, separated by commas, for at most 14 levels. Just the first layer
// of a level is looked at, and an image without a backing gives an empty text.
std::string MipLayouts(const Image& image) {
    std::string text;
    if (image.backing == nullptr) {
        return text;
    }
    const u32 layers = image.info.resources.layers;
    const u32 mips = std::min<u32>(image.info.resources.levels, 14);
    for (u32 mip = 0; mip < mips; ++mip) {
        if (mip != 0) {
            text += ',';
        }
        text += vk::to_string(LayoutOf(*image.backing, mip, layers));
    }
    return text;
}

// Prints a parent image once, together with the child whose contents it receives. The repeat test
// stands before the budget, so a parent that comes up again costs no line.
void TraceMipFixParent(const TextureCacheOptions& options, const Image& parent,
                       vk::Format host_format, const Image& child, s32 mip, s32 slice) {
    if (!options.trace.mip_fix || !MipFixFirst(parent.uid * 2) || !MipFixTraceBudget()) {
        return;
    }
    const ImageInfo& p = parent.info;
    const ImageInfo& c = child.info;
    const u32 flags = parent.flags.load();
    std::printf("MIP_FIX trace: %.2f s parent %#llx %ux%u size %#llx fmt %s (vk %s) levels %u "
                "layers %u flags %#x dirty %d gpu %d target %d bound %d mips [%s]; gets mip %d "
                "slice %d from %#llx %ux%u pitch %u fmt %s flags %#x target %d\n",
                MipFixTraceTime(), U(p.guest_address), p.size.width, p.size.height, U(p.guest_size),
                FormatName(p.pixel_format).c_str(), FormatName(host_format).c_str(),
                u32{p.resources.levels}, u32{p.resources.layers}, flags, Bit(flags, Dirty),
                Bit(flags, GpuModified), Bit(parent.binding, 0x2), Bit(parent.binding, 0x1),
                MipLayouts(parent).c_str(), mip, slice, U(c.guest_address), c.size.width,
                c.size.height, c.pitch, FormatName(c.pixel_format).c_str(), child.flags.load(),
                Bit(child.binding, 0x2));
    std::fflush(stdout);
}

// Reports levels about to be used although their layout is still undefined, once per image and
// level. A dirty image is passed over, because its upload is still to come.
void TraceUndefinedMips(const TextureCacheOptions& options, const Image& image, s32 view_mip,
                        u32 request_levels, u32 binding) {
    const ImageInfo& info = image.info;
    if (!options.trace.mip_fix || !options.mip_fix || info.resources.levels < 2 ||
        (image.flags.load() & Dirty) != 0 || image.backing == nullptr) {
        return;
    }
    // A negative view_mip counts as level 0. With view_mip 2, 4 requested levels and 5 in the
    // image, the loop visits levels 2 to 4.
    const u32 first = static_cast<u32>(std::max(view_mip, 0));
    const u32 end = std::min<u32>(first + request_levels, info.resources.levels);
    const char* use = binding == 0 ? "texture" : binding == 1 ? "storage" : "target";
    for (u32 mip = first; mip < end; ++mip) {
        // With up to 16 levels, 2 * mip + 1 stays below 32, so the keys of two images never
        // overlap.
        if (LayoutOf(*image.backing, mip, info.resources.layers) != vk::ImageLayout::eUndefined ||
            !MipFixFirst(image.uid * 32 + 2 * mip + 1) || !MipFixTraceBudget()) {
            continue;
        }
        std::printf("MIP_FIX trace: %.2f s mip %u of %#llx %ux%u fmt %s levels %u used as %s "
                    "while UNDEFINED (flags %#x, mips [%s])\n",
                    MipFixTraceTime(), mip, U(info.guest_address), info.size.width,
                    info.size.height, FormatName(info.pixel_format).c_str(),
                    u32{info.resources.levels}, use, image.flags.load(), MipLayouts(image).c_str());
        std::fflush(stdout);
    }
}

// Shows which image a lookup ended at, with the request before the arrow and the image found after
// it. Unlike TraceMipInside, it stops for good once its lines are spent, even for the watched
// addresses.
void TraceLookup(const TextureCacheOptions& options, const ImageInfo& r, u32 binding,
                 const ImageInfo& i, s32 view_mip) {
    static std::atomic<u32> lines{0};
    if (!options.trace.mip ||
        ((r.guest_address >> 22) != 0x4515 &&
         (r.guest_address < 0x113D6B0000ull || r.guest_address >= 0x113D6B0000ull + 0x30000)) ||
        lines.fetch_add(1, std::memory_order_relaxed) >= LookupLines) {
        return;
    }
    std::printf("fhmox: mip find %#llx %ux%u pitch %u levels %u size %#llx pow2 %d binding %d -> "
                "%#llx %ux%u pitch %u levels %u size %#llx view_mip %d mips:",
                U(r.guest_address), r.size.width, r.size.height, r.pitch, u32{r.resources.levels},
                U(r.guest_size), r.props.is_pow2 ? 1 : 0, static_cast<int>(binding),
                U(i.guest_address), i.size.width, i.size.height, i.pitch, u32{i.resources.levels},
                U(i.guest_size), view_mip);
    // At most 8 levels are listed to keep the line readable.
    for (u32 m = 0; m < std::min<u32>(i.resources.levels, 8); ++m) {
        std::printf(" [%u +%#llx p %u]", m, U(i.mips_layout[m].offset),
                    u32{i.mips_layout[m].pitch});
    }
    std::printf("\n");
    std::fflush(stdout);
}

// Prints one image lying inside another, along with the verdicts of IsCompatible and MipOf and the
// outer image's level table. That allows the inner address to be compared with the level offsets
// by hand.
void TraceMipInside(const TextureCacheOptions& options, const ImageInfo& inner,
                    const ImageInfo& outer, bool left) {
    static std::atomic<u32> inside_lines{0};
    static std::atomic<u32> left_lines{0};
    if (!options.trace.mip) {
        return;
    }
    // The two variants count separately, so a flood of one cannot use up the lines of the other.
    std::atomic<u32>& lines = left ? left_lines : inside_lines;
    // The counter is raised before the addresses are checked, so watched images spend lines as
    // well but go on printing after the first 40.
    if (lines.fetch_add(1, std::memory_order_relaxed) >= MipTraceFreeLines &&
        !Watched(inner.guest_address) && !Watched(outer.guest_address)) {
        return;
    }
    // The left variant names the candidate first: it is the one inside.
    std::printf("fhmox: mip trace%s %#llx %ux%u fmt %d bits %u pitch %u tile %d array %d levels %u "
                "type %d inside %#llx %ux%u fmt %d bits %u pitch %u tile %d array %d levels %u "
                "type %d compatible %d mip_of %d; parent mips:",
                left ? " (left)" : "", U(inner.guest_address), inner.size.width, inner.size.height,
                Fmt(inner.pixel_format), inner.num_bits, inner.pitch,
                static_cast<int>(inner.tile_mode), static_cast<int>(inner.array_mode),
                u32{inner.resources.levels}, static_cast<int>(inner.type), U(outer.guest_address),
                outer.size.width, outer.size.height, Fmt(outer.pixel_format), outer.num_bits,
                outer.pitch, static_cast<int>(outer.tile_mode), static_cast<int>(outer.array_mode),
                u32{outer.resources.levels}, static_cast<int>(outer.type),
                inner.IsCompatible(outer) ? 1 : 0, inner.MipOf(outer, options.mip_fix));
    for (u32 m = 0; m < std::min<u32>(outer.resources.levels, 8); ++m) {
        const MipInfo& mip = outer.mips_layout[m];
        std::printf(" [%u +%#llx size %#llx pitch %u h %u]", m, U(mip.offset), U(mip.size),
                    u32{mip.pitch}, u32{mip.height});
    }
    std::printf("\n");
    std::fflush(stdout);
}

// Has no repeat test: each dropped target prints a line until the budget it shares with the other
// MIP_FIX traces runs out.
void TraceMipFixDropped(const TextureCacheOptions& options, const Image& candidate, s32 mip) {
    if (!options.trace.mip_fix || !MipFixTraceBudget()) {
        return;
    }
    const ImageInfo& info = candidate.info;
    std::printf("MIP_FIX trace: %.2f s target %#llx %ux%u fmt %s levels %u (mip %d of a new image) "
                "dropped WITHOUT copying its contents, flags %#x\n",
                MipFixTraceTime(), U(info.guest_address), info.size.width, info.size.height,
                FormatName(info.pixel_format).c_str(), u32{info.resources.levels}, mip,
                candidate.flags.load());
    std::fflush(stdout);
}

namespace {

// One budget of 50000 lines for TraceExpand, TraceRecreate and TraceFree together. The option is
// tested first, so nothing is counted while the trace is off. Those three do not flush stdout
// themselves.
bool ExpandLine(const TextureCacheOptions& options) {
    static std::atomic<u32> lines{0};
    return options.trace.expand && lines.fetch_add(1, std::memory_order_relaxed) < ExpandLines;
}

} // namespace

// Prints an image that is replaced by a grown one. Pairs joined by an arrow are old and new
// values, while the extent is that of the new image alone. It reads the candidate's flags and
// bindings, so the candidate must still exist.
void TraceExpand(const TextureCacheOptions& options, u32 line, const Image& candidate,
                 const ImageInfo& grown, bool refreshed, bool copied) {
    if (!ExpandLine(options)) {
        return;
    }
    const ImageInfo& c = candidate.info;
    const u32 flags = candidate.flags.load();
    std::printf("Expand trace: %.2f s expand line %u addr %#llx size %#llx->%#llx type %d->%d fmt "
                "%d->%d %ux%u layers %u->%u levels %u->%u flags %#x gpu %d bound %d target %d "
                "refreshed %d copied %d\n",
                FlashClockSeconds(), line, U(c.guest_address), U(c.guest_size), U(grown.guest_size),
                static_cast<int>(c.type), static_cast<int>(grown.type), Fmt(c.pixel_format),
                Fmt(grown.pixel_format), grown.size.width, grown.size.height,
                u32{c.resources.layers}, u32{grown.resources.layers}, u32{c.resources.levels},
                u32{grown.resources.levels}, flags, Bit(flags, GpuModified),
                Bit(candidate.binding, 0x1), Bit(candidate.binding, 0x2), refreshed ? 1 : 0,
                copied ? 1 : 0);
}

// Counterpart of TraceExpand for a recreated depth image, with the state of its HTile metadata
// added. Without a metadata entry, found is false and the mask prints as 0, whatever was passed
// in.
void TraceRecreate(const TextureCacheOptions& options, const Image& candidate, const ImageInfo& n,
                   bool refreshed, bool copied, bool found, u32 mask, bool kept) {
    if (!ExpandLine(options)) {
        return;
    }
    const ImageInfo& c = candidate.info;
    const u32 flags = candidate.flags.load();
    std::printf("Expand trace: %.2f s recreate (depth) addr %#llx size %#llx type %d fmt %d %ux%u "
                "layers %u->%u levels %u->%u flags %#x gpu %d bound %d target %d refreshed %d "
                "copied %d htile %#llx meta %d clear_mask %#x kept %d\n",
                FlashClockSeconds(), U(c.guest_address), U(n.guest_size), static_cast<int>(n.type),
                Fmt(n.pixel_format), n.size.width, n.size.height, u32{c.resources.layers},
                u32{n.resources.layers}, u32{c.resources.levels}, u32{n.resources.levels}, flags,
                Bit(flags, GpuModified), Bit(candidate.binding, 0x1), Bit(candidate.binding, 0x2),
                refreshed ? 1 : 0, copied ? 1 : 0, U(c.htile_addr), found ? 1 : 0,
                found ? mask : 0u, kept ? 1 : 0);
}

// Prints the freeing of an image with at least two layers. FreeImage calls it first, so the flags
// still show the state before untracking and unregistering.
void TraceFree(const TextureCacheOptions& options, const Image& image, u32 line, u64 current_tick) {
    const ImageInfo& info = image.info;
    // The layer test stands first so that single-layer images take nothing from the shared budget.
    if (info.resources.layers < 2 || !ExpandLine(options)) {
        return;
    }
    std::printf("Expand trace: %.2f s free line %u addr %#llx size %#llx type %d fmt %d %ux%u "
                "layers %u levels %u flags %#x bound %d target %d age %llu\n",
                FlashClockSeconds(), line, U(info.guest_address), U(info.guest_size),
                static_cast<int>(info.type), Fmt(info.pixel_format), info.size.width,
                info.size.height, u32{info.resources.layers}, u32{info.resources.levels},
                image.flags.load(), Bit(image.binding, 0x1), Bit(image.binding, 0x2),
                U(current_tick - image.last_use_tick.load(std::memory_order_relaxed)));
}

// Called by RefreshImage when the guest bytes of level 0 changed under an image the GPU has
// written, which means its contents are about to be overwritten. Images narrower than 640 are left
// out before the counter is raised.
void TraceFlash(const TextureCacheOptions& options, const Image& image) {
    static std::atomic<u32> lines{0};
    const ImageInfo& info = image.info;
    if (!options.trace.flash || info.size.width < 640 ||
        lines.fetch_add(1, std::memory_order_relaxed) >= FlashLines) {
        return;
    }
    // The dirty bits are not cleared until after this call, so cpu dirty 1 tells of a write that
    // hit the image's own bytes, and 0 of a refresh with some other cause.
    std::printf("Flash trace: %.2f s: GPU-written image %ux%u fmt %u at %#llx re-uploaded from "
                "guest memory (cpu dirty %d)\n",
                FlashClockSeconds(), info.size.width, info.size.height,
                static_cast<u32>(info.pixel_format), U(info.guest_address),
                Bit(image.flags.load(), CpuDirty));
}

} // namespace VideoCore
