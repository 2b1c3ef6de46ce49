// Everything known about one guest shader: identity, user data, the
// resources it reads and where their descriptors lie, the flat buffer the
// resource-table walker fills, and the facts that translation and the passes
// collect for the back end. InfoPersistent, its leading part, is what the
// shader cache stores as raw bytes, so it holds trivially copyable members
// only.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

#include <boost/container/static_vector.hpp>
#include <fmt/format.h>

#include "common/futex.h"
#include "common/serdes.h"
#include "common/types.h"
#include "shader_recompiler/flat_buffer.h"
#include "shader_recompiler/frontend/copy_shader.h"
#include "shader_recompiler/ir/type.h"
#include "shader_recompiler/options.h"
#include "shader_recompiler/resource.h"

namespace Shader {

// The hardware stage a shader runs as; printed by its two-letter name.
enum class HwStage : u32 { Fs = 0, Vs = 1, Gs = 2, Es = 3, Hs = 4, Ls = 5, Cs = 6 };
// The logical stage the shader plays in the pipeline.
enum class SwStage : u32 {
    Fragment = 0,
    TessellationControl = 1,
    TessellationEval = 2,
    Vertex = 3,
    Geometry = 4,
    Compute = 5,
};

[[nodiscard]] constexpr std::string_view NameOf(HwStage stage) {
    constexpr std::array<std::string_view, 7> names{"fs", "vs", "gs", "es", "hs", "ls", "cs"};
    const auto index = static_cast<u32>(stage);
    return index < names.size() ? names[index] : std::string_view{"<unknown stage>"};
}

struct FMaskResource {
    u16 index = 0; // flat-buffer dword of its 8-dword image descriptor
};

inline constexpr std::size_t MaxBuffers = 56;
inline constexpr std::size_t MaxImages = 64;
inline constexpr std::size_t MaxSamplers = 16;
inline constexpr std::size_t MaxFMasks = 8;
inline constexpr std::size_t NumAttributeRecords = 101;

// A user-data register that names no table: the descriptor lies in the user
// data itself.
inline constexpr u32 UserDataTable = 104;
inline constexpr u32 MaxUserData = 16;

struct InfoPersistent {
    boost::container::static_vector<BufferResource, MaxBuffers> buffers;
    boost::container::static_vector<ImageResource, MaxImages> images;
    boost::container::static_vector<SamplerResource, MaxSamplers> samplers;
    boost::container::static_vector<FMaskResource, MaxFMasks> fmasks;
    u32 fetch_shader_sgpr = 0;
    u32 wave64_shared_bytes = 0;
    u64 pgm_hash = 0;
    s32 tess_consts_dword = -1;
    u32 tess_consts_ptr_base = UserDataTable;
    HwStage stage = HwStage::Vs;
    SwStage l_stage = SwStage::Vertex;
    u8 usage_flags0 = 0;
    bool has_fetch_shader = false;
    u8 usage_flags2 = 0;
    u8 usage_flags3 = 0;
};

struct SrtGpuLeaf {
    u32 dword_index = 0;
    u64 guest_address = 0;
};

static_assert(sizeof(InfoPersistent) == 7768);

struct PersistentSrtInfo {
    // Walker code a cache record may bring, in bytes.
    static constexpr u64 MaxWalkerBytes = 1 << 20;
    // Flat-buffer dwords a record may ask for: slots are 16 bits wide.
    static constexpr u32 MaxFlatDwords = 1 << 16;

    const void* walker = nullptr; // generated code; null when the shader has none
    u64 walker_size = 0;          // bytes
    u32 flat_dwords = MaxUserData;
    u32 reserved = 0;

    // The 24 bytes of the record, then the walker's code.
    void Serialize(Serialization::Archive& archive) const;
    // The stored code is registered as a walker of this process, whose
    // address replaces the stored one. False, the archive marked corrupt,
    // for a record that ends early, a flat buffer smaller than the user data
    // or past the slots, walker code over its bound or refused on
    // registration, or a stored walker address without code; the walker is
    // then null.
    bool Deserialize(Serialization::Archive& archive);
};

// Interpolation of one fragment input: kind 1 smooth, 2 no-perspective,
// 3 per-vertex, 4 flat; sampling 0 centre, 5 centroid, 6 sample.
struct FsInterpolation {
    u8 kind = 0;
    u8 sampling = 0;
};

// Features of the translated code, set by translation and the passes.
struct ShaderFeatures {
    bool uses_storage_images = false;
    bool uses_discard = false;
    bool uses_image_gather_offsets = false;
    bool uses_image_query = false;
    bool uses_buffer_float_minmax = false;
    bool uses_image_float_minmax = false;
    bool uses_lane_id = false;
    bool uses_clock = false;
    bool uses_quad_ops = false;
    bool uses_shuffle = false;
    bool uses_ballot = false;
    bool uses_fp16 = false;
    bool uses_fp64 = false;
    bool uses_pack_unorm_small_float = false;   // to 11- and 10-bit unsigned floats
    bool uses_unpack_unorm_small_float = false; // from them
    bool uses_buffer_atomic_u64 = false;
    bool uses_shared_atomic_u64 = false;
    bool stores_tess_levels = false; // the outer levels
    bool stores_tess_levels_inner = false;
    bool uses_direct_memory = false;
};

struct Info;

// The guest's tessellation constants, as the tessellation-constants V#
// points at them.
struct TessellationDataConstantBuffer {
    std::array<u32, 8> words{};
};

// A lock that copies as a new, unlocked lock, so the records holding one
// stay copyable. Readers go first as with the library's shared mutex, but
// the state is one futex word: taking and releasing it uncontended is one
// atomic operation each, where the library's took up to three for a reader
// after a writer, which the flat buffer's refresh at every draw made the
// common case.
class CopyableSharedMutex {
  public:
    CopyableSharedMutex() = default;
    CopyableSharedMutex(const CopyableSharedMutex&) noexcept {}
    CopyableSharedMutex& operator=(const CopyableSharedMutex&) noexcept { return *this; }

    void lock() {
        u32 seen = state.load(std::memory_order_relaxed);
        for (;;) {
            if ((seen & ~Sleepers) == 0) {
                // Sleepers stay marked, for the unlock to wake.
                if (state.compare_exchange_weak(seen, seen | Writer, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
                    return;
                }
                continue;
            }
            Sleep(seen);
            seen = state.load(std::memory_order_relaxed);
        }
    }

    void unlock() {
        const u32 was = state.fetch_and(~(Writer | Sleepers), std::memory_order_release);
        if ((was & Sleepers) != 0) Common::FutexWakeAll(state);
    }

    void lock_shared() {
        u32 seen = state.fetch_add(Reader, std::memory_order_acquire);
        if ((seen & Writer) == 0) return;
        unlock_shared();
        seen = state.load(std::memory_order_relaxed);
        for (;;) {
            if ((seen & Writer) == 0) {
                if (state.compare_exchange_weak(seen, seen + Reader, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
                    return;
                }
                continue;
            }
            Sleep(seen);
            seen = state.load(std::memory_order_relaxed);
        }
    }

    void unlock_shared() {
        const u32 was = state.fetch_sub(Reader, std::memory_order_release);
        // The last reader out wakes the writers waiting for it. A reader
        // backing off from a writer sees the writer's bit and leaves the
        // wake to the writer's unlock.
        if ((was & ~Sleepers) == Reader && (was & Sleepers) != 0) {
            state.fetch_and(~Sleepers, std::memory_order_relaxed);
            Common::FutexWakeAll(state);
        }
    }

  private:
    static constexpr u32 Writer = 1;
    static constexpr u32 Sleepers = 2;
    static constexpr u32 Reader = 4;

    // Marks a sleeper and sleeps while the word is as seen; a word changed
    // meanwhile sends the caller back to look again.
    void Sleep(u32 seen) {
        if ((seen & Sleepers) == 0 &&
            !state.compare_exchange_strong(seen, seen | Sleepers, std::memory_order_relaxed)) {
            return;
        }
        Common::FutexWait(state, seen | Sleepers);
    }

    // Writer bit, sleepers bit, then the count of readers.
    std::atomic<u32> state{0};
};

// A draw's own view of an Info's user data and flat buffer, installed per
// thread by the draw path; readers search these first.
struct UdSnapshot {
    const Info* info = nullptr;
    const u32* user_data = nullptr;
    u64 address_bias = 0;
    const u32* flat = nullptr;
    u32 user_data_dwords = 0;
    u32 flat_dwords = 0;
    u64 reserved = 0;
};
static_assert(sizeof(UdSnapshot) == 48);

struct Info : InfoPersistent {
    static constexpr std::size_t MaxUdSnapshots = 6;

    // Searched in order; the first entry keyed by an Info is used for it.
    static inline thread_local std::array<UdSnapshot, MaxUdSnapshots> ud_snapshots{};
    static inline thread_local u32 num_ud_snapshots = 0;

    // The user-data array descriptor dwords are read from, with its size:
    // this thread's snapshot for the Info (its flat words, else its user
    // data), else the flat-buffer override, else the flat buffer, else the
    // user-data registers. A span into the flat
    // buffer lasts until the next RefreshFlatBuf: where another thread may
    // refresh it, read through ReadSharpSource.
    std::span<const u32> SharpSource() const;
    // Calls read with SharpSource, holding the flat buffer against a
    // concurrent refresh while it reads.
    template <typename Read> decltype(auto) ReadSharpSource(Read&& read) const {
        // A snapshot's words are the draw's own, which no refresh touches:
        // stage B reads them without taking the lock's line from the
        // command processor at every descriptor.
        if (HasSnapshot()) return read(SharpSource());
        std::shared_lock lock{flat_mutex};
        return read(SharpSource());
    }
    // Whether this thread holds a snapshot for the Info.
    [[nodiscard]] bool HasSnapshot() const {
        for (u32 i = 0; i < num_ud_snapshots && i < MaxUdSnapshots; ++i) {
            if (ud_snapshots[i].info == this) return true;
        }
        return false;
    }
    // This thread's snapshot of the user data for the Info, else its own.
    // The flat words in force: the thread's snapshot for this Info, else the
    // external buffer, else the Info's own.
    [[nodiscard]] std::span<const u32> FlatWordsInForce() const;
    std::span<const u32> UserDataInForce() const;
    // The address added to buffers patched with the program's address.
    u64 AddressBias() const;

    // Rebuilds the flat buffer for the draw in force: the user data, then
    // what the walker copies out of the resource tables, with the dwords
    // that belong to descriptors and were read from GPU-written memory read
    // again at once. The new buffer replaces the old one whole, under the
    // lock ReadSharpSource takes; equal words and no leaves leave it as it
    // was, without the lock. The user data must not exceed 16 dwords. Only
    // the one thread that changes an Info's flat buffer may refresh it.
    void RefreshFlatBuf();
    // The walk RefreshFlatBuf makes, on live memory, into this thread's
    // scratch instead of the Info, which is left as it was: the words, valid
    // until this thread's next walk, and whether reads stayed on GPU-written
    // memory.
    std::span<const u32> WalkLive(bool& keeps_leaves) const;
    // Whether flat-buffer dword `index` is part of a descriptor some
    // resource record reads.
    [[nodiscard]] bool IsSharpDword(u32 index) const;
    // The tessellation constants in force, through the located V#; false,
    // with a logged reason, where the user data or guest memory does not
    // hold them. The location must be set.
    bool ReadTessConstantBuffer(TessellationDataConstantBuffer& out) const;

    // The persistent part raw, the flat buffer, the walker.
    void Serialize(Serialization::Archive& archive) const;
    // Other members keep their values. False, the archive marked corrupt and
    // the persistent part left as it was, for a record that ends early,
    // resource counts over their capacities, stages that do not exist or a
    // walker record refused.
    bool Deserialize(Serialization::Archive& archive);

    const u32* user_data = nullptr; // at most 16 dwords
    u32 user_data_dwords = 0;
    FlatBuffer flattened_ud_buf;
    const u32* flat_override = nullptr;
    u32 flat_override_dwords = 0;
    std::vector<SrtGpuLeaf> srt_leaves;
    PersistentSrtInfo srt_info;
    u64 pgm_base = 0; // guest address of the shader program
    // The switches the shader is translated and emitted under, owned by the
    // caller and outliving the translation; the defaults when null.
    const RecompilerOptions* options = nullptr;
    [[nodiscard]] const RecompilerOptions& Options() const {
        return options != nullptr ? *options : DefaultRecompilerOptions();
    }
    CopyShaderData gs_copy_data;
    // Held shared by readers of the flat buffer, exclusive by its refresh.
    mutable CopyableSharedMutex flat_mutex;

    bool translation_failed = false;
    std::array<u8, NumAttributeRecords> loads{};  // component mask read per attribute
    std::array<u8, NumAttributeRecords> stores{}; // component mask written per attribute
    u32 gs_output_attributes = 0;
    u32 patch_components_used = 0; // 30 bits
    u8 mrt_mask = 0;               // render targets exported
    std::array<FsInterpolation, 32> fs_interpolation{};
    ShaderFeatures features;
    IR::Type shared_types = IR::Type::Void; // U16, U32 or U64 accesses of shared memory
    u32 extra_shared_memory = 0;            // bytes
    u8 readconst_types = 0;                 // bit 0 immediate reads, bit 1 dynamic reads
    bool has_flat_buffer = false;
};

inline std::span<const u32> Info::SharpSource() const {
    for (u32 i = 0; i < num_ud_snapshots && i < MaxUdSnapshots; ++i) {
        const UdSnapshot& entry = ud_snapshots[i];
        if (entry.info != this) continue;
        // Descriptors past the user data live in the draw's flat words.
        if (entry.flat != nullptr) return {entry.flat, entry.flat_dwords};
        return {entry.user_data, entry.user_data != nullptr ? entry.user_data_dwords : 0};
    }
    if (flat_override != nullptr) {
        return {flat_override, flat_override_dwords};
    }
    if (!flattened_ud_buf.empty()) {
        return flattened_ud_buf;
    }
    return {user_data, user_data != nullptr ? user_data_dwords : 0};
}

inline std::span<const u32> Info::FlatWordsInForce() const {
    for (u32 i = 0; i < num_ud_snapshots && i < MaxUdSnapshots; ++i) {
        const UdSnapshot& entry = ud_snapshots[i];
        if (entry.info == this && entry.flat != nullptr) return {entry.flat, entry.flat_dwords};
    }
    if (flat_override != nullptr) return {flat_override, flat_override_dwords};
    return flattened_ud_buf;
}

inline std::span<const u32> Info::UserDataInForce() const {
    for (u32 i = 0; i < num_ud_snapshots && i < MaxUdSnapshots; ++i) {
        const UdSnapshot& entry = ud_snapshots[i];
        if (entry.info == this) {
            return {entry.user_data, entry.user_data != nullptr ? entry.user_data_dwords : 0};
        }
    }
    return {user_data, user_data != nullptr ? user_data_dwords : 0};
}

inline u64 Info::AddressBias() const {
    for (u32 i = 0; i < num_ud_snapshots && i < MaxUdSnapshots; ++i) {
        if (ud_snapshots[i].info == this) {
            return ud_snapshots[i].address_bias;
        }
    }
    return pgm_base;
}

} // namespace Shader

template <> struct fmt::formatter<Shader::HwStage> : fmt::formatter<std::string_view> {
    template <typename Context> auto format(Shader::HwStage stage, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::NameOf(stage), ctx);
    }
};
