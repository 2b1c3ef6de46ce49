#include "shader_recompiler/info.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/guest_memory.h"
#include "shader_recompiler/srt_walker.h"

namespace Shader {

namespace {

constexpr u64 Mask(u32 bits) {
    return (u64{1} << bits) - 1;
}

std::optional<u64> Pointer(std::span<const u32> dwords, u32 index) {
    if (u64{index} + 1 >= dwords.size()) return std::nullopt;
    return u64{dwords[index]} | (u64{dwords[index + 1]} << 32);
}

template <std::size_t N>
bool Covers(SourceKind kind, const std::array<u16, N>& ud_indices, u8 ud_mask, u32 dwords,
            u32 index) {
    switch (kind) {
    case SourceKind::UserData:
        return index >= ud_indices[0] && index < u32{ud_indices[0]} + dwords;
    case SourceKind::Mixed:
        for (std::size_t k = 0; k < N; ++k) {
            if (((ud_mask >> k) & 1) != 0 && ud_indices[k] == index) return true;
        }
        return false;
    default:
        return false;
    }
}

// Generations are handed to each thread in blocks: one counter bumped at
// every renew moved its line between the command processor and the
// preparation workers at every draw, and took the line of the runtime
// queries the draw path reads with it. Its own line, for the rare bump.
constexpr u64 GenerationBlock = u64{1} << 16;
alignas(64) std::atomic<u64> g_flat_generations{0};
thread_local u64 next_generation = 0;
thread_local u64 generation_block_end = 0;

} // namespace

void FlatBuffer::Renew() {
    if (next_generation == generation_block_end) {
        // The block after the counter's value, from 1 on: 0 is never handed.
        next_generation =
            g_flat_generations.fetch_add(GenerationBlock, std::memory_order_relaxed) + 1;
        generation_block_end = next_generation + GenerationBlock;
    }
    generation.store(next_generation++, std::memory_order_release);
}

bool Info::IsSharpDword(u32 index) const {
    for (const BufferResource& buffer : buffers) {
        if (Covers(buffer.source_kind, buffer.ud_indices, buffer.ud_mask, 4, index)) return true;
    }
    for (const ImageResource& image : images) {
        if (Covers(image.source_kind, image.ud_indices, image.ud_mask, 8, index)) return true;
    }
    for (const SamplerResource& sampler : samplers) {
        if (Covers(sampler.source_kind, sampler.ud_indices, sampler.ud_mask, 4, index)) return true;
        // The index means something only to the patch that reads it.
        if (sampler.sharp_patch == SharpPatch::DisableAnisoLod0 && sampler.aniso_index == index) {
            return true;
        }
    }
    for (const FMaskResource& fmask : fmasks) {
        if (index >= fmask.index && index < u32{fmask.index} + 8) return true;
    }
    return false;
}

namespace {

// The user data, then the walk over it, into flat, with the leaves kept.
void WalkInto(const Info& info, std::vector<u32>& flat, std::vector<SrtGpuLeaf>& leaves) {
    const u32* user_data = info.user_data;
    const u32 ud_count = user_data != nullptr ? info.user_data_dwords : 0;
    ASSERT_MSG(ud_count <= MaxUserData, "User data of {} dwords", ud_count);
    // A record may ask for fewer dwords than the user data takes.
    const u32 size = std::max(info.srt_info.flat_dwords, ud_count);
    flat.assign(size, 0);
    leaves.clear();
    std::array<u32, MaxUserData> ud{};
    std::copy_n(user_data, ud_count, ud.begin());
    std::copy_n(ud.begin(), ud_count, flat.begin());

    if (info.srt_info.walker != nullptr) {
        RunSrtWalker(info.srt_info.walker, ud.data(), flat.data(), size, true, leaves);
    }
    std::erase_if(leaves, [&](const SrtGpuLeaf& leaf) {
        if (leaf.dword_index >= size) {
            LOG_ERROR(Render_Recompiler, "Walker leaf at dword {} past the flat buffer's {}",
                      leaf.dword_index, size);
            return true;
        }
        if (!info.IsSharpDword(leaf.dword_index)) return false;
        SrtReadDword(leaf.guest_address, &flat[leaf.dword_index]);
        return true;
    });
}

} // namespace

std::span<const u32> Info::WalkLive(bool& keeps_leaves) const {
    // Kept apart from RefreshFlatBuf's, whose buffers trade places with the
    // Info's own.
    thread_local std::vector<u32> flat;
    thread_local std::vector<SrtGpuLeaf> leaves;
    WalkInto(*this, flat, leaves);
    keeps_leaves = !leaves.empty();
    return flat;
}

void Info::RefreshFlatBuf() {
    // The walk fills a buffer of its own, so readers of the old one never
    // see it half built: this thread's, which then keeps the old one (no
    // reader holds that: spans last until the next refresh) for its next
    // refresh, so that a refresh allocates only when the buffers grow.
    thread_local std::vector<u32> flat;
    thread_local std::vector<SrtGpuLeaf> leaves;
    WalkInto(*this, flat, leaves);

    // Nothing to replace: the lock, which costs two locked operations at
    // every draw of a stage whose tables did not move, is not taken. The
    // refreshing thread is the buffer's only writer, so it may read it bare.
    if (flat_override == nullptr && leaves.empty() && srt_leaves.empty() &&
        flattened_ud_buf.Words() == flat) {
        return;
    }
    std::unique_lock lock{flat_mutex};
    // Words met again keep their generation, so that what was derived from
    // them still holds.
    // The override is left alone when there is none: key readers look at it
    // without holding the buffer.
    const bool same = flat_override == nullptr && flattened_ud_buf.Words() == flat;
    if (flat_override != nullptr) flat_override = nullptr;
    if (!same) flattened_ud_buf.swap(flat);
    srt_leaves.swap(leaves);
}

bool Info::ReadTessConstantBuffer(TessellationDataConstantBuffer& out) const {
    ASSERT_MSG(tess_consts_dword >= 0, "Tessellation constants not located");
    const std::span<const u32> ud = UserDataInForce();
    std::optional<u64> base;
    if (tess_consts_ptr_base == UserDataTable) {
        base = Pointer(ud, static_cast<u32>(tess_consts_dword));
    } else if (const std::optional<u64> table = Pointer(ud, tess_consts_ptr_base)) {
        u64 value = 0;
        const u64 at = (*table & Mask(48)) + u64(tess_consts_dword) * 4;
        if (ReadGuestMemory(at, &value, sizeof(value))) base = value;
    }
    if (!base || !ReadGuestMemory(*base & Mask(40), out.words.data(), sizeof(out.words))) {
        LOG_ERROR(Render_Recompiler, "Tessellation constants at user data {}, dword {} unreadable",
                  tess_consts_ptr_base, tess_consts_dword);
        return false;
    }
    return true;
}

bool SrtChecksHold(std::span<const SrtCheck> checks, std::span<const u8> data,
                   bool nonnegative_only, u32* compared_bytes) {
    constexpr u32 Optional = 0x80000000u;
    u32 total = 0;
    bool holds = true;
    for (const SrtCheck& check : checks) {
        if (nonnegative_only && (check.length & Optional) != 0) continue;
        const u32 length = check.length & ~Optional;
        total += length;
        if (length == 0) continue;
        if (check.source == 0 || u64{check.offset} + length > data.size() ||
            std::memcmp(reinterpret_cast<const void*>(check.source), data.data() + check.offset,
                        length) != 0) {
            holds = false;
            break;
        }
    }
    if (compared_bytes != nullptr) *compared_bytes = total;
    return holds;
}

} // namespace Shader
