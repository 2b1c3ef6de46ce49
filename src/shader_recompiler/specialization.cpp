#include "shader_recompiler/specialization.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "common/same_bytes.h"
#include "shader_recompiler/frontend/translate/number_conversion.h"

namespace Shader {

namespace {

bool IsWide32(u32 data_format) {
    return data_format == 4 || data_format == 11 || data_format == 13 || data_format == 14;
}

u8 NumClass(u32 number_format, u32 data_format) {
    switch (number_format) {
    case 0:
        return IsWide32(data_format) ? 2 : 0;
    case 2:
    case 4:
        return 2;
    case 3:
    case 5:
    case 6:
        return 1;
    case 7:
        return data_format == 1 ? 2 : 0;
    default:
        return 0;
    }
}

u32 BufferNumFormat(u32 number_format, u32 data_format) {
    switch (number_format) {
    case 0:
        return IsWide32(data_format) ? 4 : 0;
    case 2:
        return 4;
    case 3:
    case 6:
        return 5;
    case 7:
        return data_format == 1 ? 4 : 7;
    default:
        return number_format;
    }
}

u32 ImageNumFormat(u32 number_format, u32 data_format) {
    switch (number_format) {
    case 0:
        return IsWide32(data_format) ? 4 : 0;
    case 10:
        return 0;
    case 2:
        return 4;
    case 3:
    case 6:
        return 5;
    case 7:
        return data_format == 1 ? 4 : 7;
    case 9:
        return data_format >= 38 && data_format <= 40 ? 0 : 9;
    default:
        return number_format;
    }
}

u32 Conversion(u32 number_format, u32 data_format) {
    return AmdGpu::MapNumberConversion(static_cast<AmdGpu::NumberFormat>(number_format),
                                       static_cast<AmdGpu::DataFormat>(data_format))
        .kind;
}

constexpr u64 Low38 = (u64{1} << 38) - 1;

u64 FirstWord(const u32* dwords) {
    return u64{dwords[0]} | (u64{dwords[1]} << 32);
}

// A buffer entry's bit-fields, gathered in registers and stored as one
// word: set one by one, each would read back the byte the last one wrote
// before it reached the cache.
struct BufferBits {
    u32 stride = 0;
    u32 is_formatted = 0;
    u32 swizzle_enable = 0;
    u32 data_format = 0;
    u32 num_format = 0;
    u32 index_stride = 0;
    u32 element_size = 0;
    u32 add_tid = 0;
};

constexpr u32 PackBits(const BufferBits& b) {
    return (b.stride & 0x3FFF) | (b.is_formatted & 1) << 14 | (b.swizzle_enable & 1) << 15 |
           (b.data_format & 0x3F) << 16 | (b.num_format & 0xF) << 22 | (b.index_stride & 3) << 26 |
           (b.element_size & 3) << 28 | (b.add_tid & 1) << 30;
}

// Entries are assembled in registers as whole words and stored as such:
// stored field by field, each byte would make the lists' own members be
// read again, and a copy of an entry built byte by byte would read words
// the store buffer cannot forward. The words follow the entries' layouts on
// this little-endian target; the bit-fields' word is laid out as the System
// V ABI places them, from the lowest bit in declaration order.
template <typename Word, typename Entry> void Put(Entry& entry, std::size_t offset, Word word) {
    std::memcpy(reinterpret_cast<u8*>(&entry) + offset, &word, sizeof(word));
}

constexpr u32 SelectWord(const std::array<u8, 4>& select) {
    return u32{select[0]} | u32{select[1]} << 8 | u32{select[2]} << 16 | u32{select[3]} << 24;
}

static_assert(offsetof(BufferSpecialization, dst_select) == 4);
static_assert(offsetof(BufferSpecialization, num_conversion) == 8);
static_assert(offsetof(ImageSpecialization, is_integer) == 8);
static_assert(offsetof(ImageSpecialization, is_storage) == 9);
static_assert(offsetof(ImageSpecialization, is_srgb) == 10);
static_assert(offsetof(ImageSpecialization, dst_select) == 11);
static_assert(offsetof(ImageSpecialization, num_conversion) == 16);
static_assert(offsetof(ImageSpecialization, num_mips) == 20);

template <typename T> bool SameBytes(const T& a, const T& b) {
    return Common::SameBytes(&a, &b, sizeof(T));
}

// Copies `size` bytes rounded up to whole 16-byte blocks, in line: both
// ends hold that many bytes.
[[gnu::always_inline]] inline void CopyBlocks(u8* to, const u8* from, std::size_t size) {
#pragma GCC unroll 4
    for (std::size_t at = 0; at < size; at += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
    }
}

template <typename List> struct InlineCapacity;
template <typename T, std::size_t N, typename S>
struct InlineCapacity<Common::SmallVector<T, N, S>> : std::integral_constant<std::size_t, N> {};

// A list of a key and its copy in a memo: the key's inline storage and the
// memo's array both hold the list's blocks rounded up.
template <typename T, std::size_t N> struct MemoList {
    static_assert(sizeof(T) * N % 16 == 0);
    alignas(16) std::array<T, N> entries{};
    u8 count = 0;

    // Whether the list fits; a longer one lies on the heap and is not kept.
    template <typename List> bool Fits(const List& list) const {
        static_assert(InlineCapacity<List>::value == N);
        return list.size() <= N && list.is_inline();
    }
    template <typename List> void Keep(const List& list) {
        count = static_cast<u8>(list.size());
        CopyBlocks(reinterpret_cast<u8*>(entries.data()), reinterpret_cast<const u8*>(list.data()),
                   list.size() * sizeof(T));
    }
    // Into a new key's list, empty and inline.
    template <typename List> void Give(List& list) const {
        list.resize_for_overwrite(count);
        CopyBlocks(reinterpret_cast<u8*>(list.data()), reinterpret_cast<const u8*>(entries.data()),
                   std::size_t{count} * sizeof(T));
    }
};

// The bits in which byte ranges differ, gathered in line and tested once:
// a key met again has every range equal, and a branch per range costs more
// than the compare.
struct ByteDiff {
    __m128i wide = _mm_setzero_si128();
    u64 narrow = 0;

    [[gnu::always_inline]] void Add(const void* a, const void* b, std::size_t size) {
        const u8* const x = static_cast<const u8*>(a);
        const u8* const y = static_cast<const u8*>(b);
        if (size >= 16) {
#pragma GCC unroll 16
            for (std::size_t at = 0; at + 16 <= size; at += 16) {
                Block(x + at, y + at);
            }
            // The last block may overlap the one before it.
            if (size % 16 != 0) Block(x + size - 16, y + size - 16);
            return;
        }
        // Shorter ranges as two words that may overlap.
        if (size >= 8) {
            narrow |=
                (Load<u64>(x) ^ Load<u64>(y)) | (Load<u64>(x + size - 8) ^ Load<u64>(y + size - 8));
        } else if (size >= 4) {
            narrow |=
                (Load<u32>(x) ^ Load<u32>(y)) | (Load<u32>(x + size - 4) ^ Load<u32>(y + size - 4));
        } else if (size != 0) {
            narrow |= (x[0] ^ y[0]) | (x[size / 2] ^ y[size / 2]) | (x[size - 1] ^ y[size - 1]);
        }
    }
    // Lists of one length; most are empty.
    template <typename List> [[gnu::always_inline]] void AddList(const List& a, const List& b) {
        if (!a.empty()) Add(a.data(), b.data(), a.size() * sizeof(a[0]));
    }
    [[nodiscard]] bool None() const {
        return narrow == 0 &&
               _mm_movemask_epi8(_mm_cmpeq_epi8(wide, _mm_setzero_si128())) == 0xFFFF;
    }

  private:
    template <typename Word> static Word Load(const u8* at) {
        Word word;
        std::memcpy(&word, at, sizeof(word));
        return word;
    }
    [[gnu::always_inline]] void Block(const u8* x, const u8* y) {
        wide =
            _mm_or_si128(wide, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(y))));
    }
};

// The resource entries of the last keys built on this thread, by Info and
// flat-buffer generation: a stage whose descriptors lie in its own flat
// buffer, unchanged since, takes them again without reading a descriptor.
// Plain arrays, so that the thread's memos need no initialization at run
// time.
struct ResourceMemo {
    const Info* info = nullptr;
    u64 generation = 0;
    std::bitset<StageSpecialization::MaxBindingSlots> bitset{};
    MemoList<BufferSpecialization, 16> buffers;
    MemoList<ImageSpecialization, 16> images;
    MemoList<FMaskSpecialization, 8> fmasks;
    MemoList<SamplerSpecialization, 16> samplers;

    // The records' counts too: a cheap guard on top of the generation.
    bool Holds(const Info& shader, u64 flat_generation) const {
        return info == &shader && generation == flat_generation &&
               buffers.count == shader.buffers.size() && images.count == shader.images.size() &&
               fmasks.count == shader.fmasks.size() && samplers.count == shader.samplers.size();
    }
};

// Whether this thread has a snapshot of the Info, which its readers take
// over the Info's own words.
bool HasSnapshot(const Info& shader) {
    for (u32 i = 0; i < Info::num_ud_snapshots && i < Info::MaxUdSnapshots; ++i) {
        if (Info::ud_snapshots[i].info == &shader) return true;
    }
    return false;
}

constexpr std::size_t MemoEntries = 8;
constinit thread_local std::array<ResourceMemo, MemoEntries> t_memos{};
constinit thread_local std::size_t t_next_memo = 0;

// The comparison field by field, for keys of one shape whose bytes differ:
// an entry's fields count by its rules, an entry in a slot the other key
// leaves unbound not at all.
[[gnu::noinline]] bool SameByRules(const StageSpecialization& key,
                                   const StageSpecialization& other) {
    for (std::size_t i = 0; i < key.vs_attribs.size(); ++i) {
        const VsAttribSpecialization& a = key.vs_attribs[i];
        const VsAttribSpecialization& b = other.vs_attribs[i];
        if (a.divisor != b.divisor || a.num_class != b.num_class || a.dst_select != b.dst_select) {
            return false;
        }
    }
    const RuntimeInfo& runtime = key.runtime_info;
    const RuntimeInfo& other_runtime = other.runtime_info;
    if (!SameBytes(runtime, other_runtime) &&
        (runtime.stage != other_runtime.stage || runtime.l_stage != other_runtime.l_stage ||
         runtime.packed != other_runtime.packed || !runtime.HasSameSwInfo(other_runtime.sw) ||
         !runtime.HasSameHwInfo(other_runtime.hw))) {
        return false;
    }
    const Gcn::FetchShaderData& fetch = key.fetch_shader_data;
    const Gcn::FetchShaderData& other_fetch = other.fetch_shader_data;
    if (!std::equal(fetch.attributes.begin(), fetch.attributes.end(),
                    other_fetch.attributes.begin(), other_fetch.attributes.end()) ||
        fetch.vertex_offset_sgpr != other_fetch.vertex_offset_sgpr ||
        fetch.instance_offset_sgpr != other_fetch.instance_offset_sgpr) {
        return false;
    }
    if (!std::equal(key.fmasks.begin(), key.fmasks.end(), other.fmasks.begin(),
                    other.fmasks.end())) {
        return false;
    }
    // A stage that binds nothing advances no binding: its start does not
    // count.
    if (key.buffers.empty() && key.images.empty() && key.samplers.empty()) return true;
    if (!SameBytes(key.start, other.start)) return false;
    for (std::size_t i = 0; i < key.buffers.size(); ++i) {
        if (!other.bitset[i]) continue;
        const BufferSpecialization& a = key.buffers[i];
        const BufferSpecialization& b = other.buffers[i];
        if (a.stride != b.stride || a.is_formatted != b.is_formatted ||
            a.swizzle_enable != b.swizzle_enable || a.add_tid != b.add_tid) {
            return false;
        }
        if (a.is_formatted &&
            (a.data_format != b.data_format || a.num_format != b.num_format ||
             a.dst_select != b.dst_select || a.num_conversion != b.num_conversion)) {
            return false;
        }
        if (a.swizzle_enable &&
            (a.index_stride != b.index_stride || a.element_size != b.element_size)) {
            return false;
        }
    }
    for (std::size_t j = 0; j < key.images.size(); ++j) {
        if (!other.bitset[key.buffers.size() + j]) continue;
        const ImageSpecialization& a = key.images[j];
        const ImageSpecialization& b = other.images[j];
        if (a.type != b.type || a.reserved0 != b.reserved0 || a.is_integer != b.is_integer ||
            a.is_storage != b.is_storage || a.is_srgb != b.is_srgb ||
            a.dst_select != b.dst_select || a.num_conversion != b.num_conversion ||
            a.num_mips != b.num_mips) {
            return false;
        }
    }
    for (std::size_t k = 0; k < key.samplers.size(); ++k) {
        if (key.samplers[k].force_unnormalized != other.samplers[k].force_unnormalized ||
            key.samplers[k].force_degamma != other.samplers[k].force_degamma) {
            return false;
        }
    }
    return true;
}

// Takes a new key's entries from this thread's memo of its stage at this
// generation; false when there is none.
bool TakeMemo(StageSpecialization& key, const Info& shader, u64 generation) {
    for (const ResourceMemo& memo : t_memos) {
        if (!memo.Holds(shader, generation)) continue;
        key.bitset = memo.bitset;
        memo.buffers.Give(key.buffers);
        memo.images.Give(key.images);
        memo.fmasks.Give(key.fmasks);
        memo.samplers.Give(key.samplers);
        return true;
    }
    return false;
}

} // namespace

StageSpecialization::StageSpecialization(const Info& info_, const RuntimeInfo& runtime_info_,
                                         [[maybe_unused]] const Profile& profile,
                                         Backend::Bindings start_)
    : info{&info_}, runtime_info{runtime_info_}, start{start_} {
    // The paths that read are out of line: a key taken again from the memo
    // then saves no registers for them.
    if (info_.l_stage == SwStage::Vertex) ReadVertexAttributes(info_);
    // The descriptors in force lie in the Info's own flat buffer when this
    // thread has no snapshot of it and nothing overrides the buffer; then
    // entries taken at its generation still hold, and are taken without
    // holding the buffer: the generation is renewed once new words are in
    // place, and a buffer with a generation is never empty.
    const u64 generation = info_.flattened_ud_buf.Generation();
    const bool own = generation != 0 && info_.flat_override == nullptr && !HasSnapshot(info_);
    if (!own || !TakeMemo(*this, info_, generation)) ReadAndKeep(info_, own, generation);
    if (info_.l_stage == SwStage::TessellationControl ||
        info_.l_stage == SwStage::TessellationEval) {
        TakeTessellationConstants(info_);
    }
}

bool StageSpecialization::ReadsOwnWords(const Info& info) {
    return info.flattened_ud_buf.Generation() != 0 && !info.flattened_ud_buf.empty() &&
           info.flat_override == nullptr && !HasSnapshot(info);
}

namespace {

// The entry of one fetch attribute whose V# is `sharp`: zero for a V#
// without records.
VsAttribSpecialization AttributeEntry(const Gcn::VertexAttribute& attribute,
                                      const AmdGpu::Buffer& sharp,
                                      const RuntimeInfo& runtime_info) {
    VsAttribSpecialization entry{};
    if (sharp.NumRecords() == 0) return entry;
    switch (attribute.index_vgpr) {
    case 0:
        break;
    case 1:
        entry.divisor = static_cast<s32>(runtime_info.sw.vs.step_rate_0);
        break;
    case 2:
        entry.divisor = static_cast<s32>(runtime_info.sw.vs.step_rate_1);
        break;
    default:
        entry.divisor = 1;
        break;
    }
    entry.num_class = NumClass(sharp.NumFormat(), sharp.DataFormat());
    entry.dst_select = Gcn::FetchDstSelect(sharp);
    return entry;
}

VsAttribSpecialization AttributeEntry(const Gcn::VertexAttribute& attribute, const Info& shader,
                                      const RuntimeInfo& runtime_info) {
    return AttributeEntry(attribute, attribute.GetSharp(shader), runtime_info);
}

} // namespace

bool StageSpecialization::SameVertexInputs(const Info& shader, const RuntimeInfo& runtime_info,
                                           const Gcn::FetchShaderData& fetch,
                                           std::span<const VsAttribSpecialization> attribs) {
    // A failed parse leaves it empty, as a key holds where nothing is parsed.
    Gcn::FetchShaderData now;
    if (shader.l_stage == SwStage::Vertex) (void)Gcn::ParseFetchShader(shader, now);
    const auto& attributes = now.attributes;
    if (attributes.size() != fetch.attributes.size() || attributes.size() != attribs.size() ||
        now.vertex_offset_sgpr != fetch.vertex_offset_sgpr ||
        now.instance_offset_sgpr != fetch.instance_offset_sgpr) {
        return false;
    }
    if (attributes.empty()) return true;
    if (std::memcmp(attributes.data(), fetch.attributes.data(),
                    attributes.size() * sizeof(attributes[0])) != 0) {
        return false;
    }
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        const VsAttribSpecialization entry = AttributeEntry(attributes[i], shader, runtime_info);
        if (std::memcmp(&entry, &attribs[i], sizeof(entry)) != 0) return false;
    }
    return true;
}

void StageSpecialization::KeepVertexInputs(const Info& shader, const RuntimeInfo& runtime_info,
                                           const Gcn::FetchShaderData& fetch,
                                           std::span<const VsAttribSpecialization> attribs,
                                           VertexInputSource& source) {
    source.kept = false;
    source.sharps.clear();
    if (shader.l_stage != SwStage::Vertex) return;
    // Read again, and kept only where it gives what the key holds: the
    // guest may have written between.
    Gcn::FetchShaderData now;
    if (!Gcn::ParseFetchShaderKeeping(shader, now, source.fetch) || !(now == fetch) ||
        now.attributes.size() != attribs.size()) {
        return;
    }
    for (std::size_t i = 0; i < now.attributes.size(); ++i) {
        const AmdGpu::Buffer sharp = now.attributes[i].GetSharp(shader);
        const VsAttribSpecialization entry = AttributeEntry(now.attributes[i], sharp, runtime_info);
        if (std::memcmp(&entry, &attribs[i], sizeof(entry)) != 0) return;
        source.sharps.push_back(sharp);
    }
    source.kept = true;
}

bool StageSpecialization::SameVertexSource(const Info& shader, const Gcn::FetchShaderData& fetch,
                                           const VertexInputSource& source) {
    if (!source.kept || source.sharps.size() != fetch.attributes.size() ||
        !Gcn::SameFetchShaderSource(shader, source.fetch)) {
        return false;
    }
    for (std::size_t i = 0; i < fetch.attributes.size(); ++i) {
        const AmdGpu::Buffer sharp = fetch.attributes[i].GetSharp(shader);
        if (std::memcmp(sharp.raw.data(), source.sharps[i].raw.data(), sizeof(sharp.raw)) != 0) {
            return false;
        }
    }
    return true;
}

void StageSpecialization::ReadVertexAttributes(const Info& shader) noexcept {
    if (!Gcn::ParseFetchShader(shader, fetch_shader_data)) return;
    for (const Gcn::VertexAttribute& attribute : fetch_shader_data.attributes) {
        vs_attribs.push_back(AttributeEntry(attribute, shader, runtime_info));
    }
}

void StageSpecialization::ReadAndKeep(const Info& shader, bool own, u64 generation) noexcept {
    // One hold of the flat buffer for every descriptor of the stage.
    shader.ReadSharpSource([&](std::span<const u32> source) {
        ReadResources(shader, source);
        // Taken as the words of the generation read before them: a newer
        // generation only misses.
        if (own && !source.empty() && source.data() == shader.flattened_ud_buf.data()) {
            ResourceMemo& memo = t_memos[t_next_memo % MemoEntries];
            if (memo.buffers.Fits(buffers) && memo.images.Fits(images) &&
                memo.fmasks.Fits(fmasks) && memo.samplers.Fits(samplers)) {
                ++t_next_memo;
                memo.info = &shader;
                memo.generation = generation;
                memo.bitset = bitset;
                memo.buffers.Keep(buffers);
                memo.images.Keep(images);
                memo.fmasks.Keep(fmasks);
                memo.samplers.Keep(samplers);
            }
        }
    });
}

void StageSpecialization::TakeTessellationConstants(const Info& info_) noexcept {
    if (info_.l_stage == SwStage::TessellationControl ||
        info_.l_stage == SwStage::TessellationEval) {
        TessellationDataConstantBuffer constants;
        if (info_.tess_consts_dword < 0) {
            LOG_WARNING(Render_Recompiler, "Tessellation shader {:#x} without its constants",
                        info_.pgm_hash);
        } else if (info_.ReadTessConstantBuffer(constants)) {
            const auto& c = constants.words;
            if (runtime_info.l_stage == SwStage::TessellationEval) {
                runtime_info.sw.raw[0] = c[1];
            } else if (runtime_info.l_stage == SwStage::TessellationControl) {
                runtime_info.sw.raw[0] = c[1];
                runtime_info.sw.raw[5] = c[0];
                runtime_info.sw.raw[6] = c[3];
            }
        }
    }
}

void StageSpecialization::ReadResources(const Info& shader, std::span<const u32> source) {
    // The slots are gathered apart and stored once.
    std::bitset<MaxBindingSlots> bound;
    std::size_t slot = 0;
    for (const BufferResource& resource : shader.buffers) {
        u64 low = 0;
        u32 high = 0;
        const AmdGpu::Buffer sharp = resource.ReadSharp(shader, source);
        const std::size_t index = slot++;
        if (sharp.NumRecords() != 0) {
            bound[index] = true;
            BufferBits bits{.stride = sharp.Stride(),
                            .is_formatted = resource.is_formatted != 0 ? 1u : 0u,
                            .swizzle_enable = sharp.SwizzleEnable() ? 1u : 0u,
                            .add_tid = sharp.AddTid() ? 1u : 0u};
            if (bits.is_formatted) {
                const u32 dfmt = sharp.DataFormat();
                bits.data_format = dfmt == 7 ? 6 : dfmt == 8 ? 9 : dfmt;
                bits.num_format = BufferNumFormat(sharp.NumFormat(), dfmt);
                low = u64{SelectWord(Gcn::FetchDstSelect(sharp))} << 32;
                high = Conversion(sharp.NumFormat(), dfmt) & 0xFF;
            }
            if (bits.swizzle_enable) {
                bits.index_stride = sharp.IndexStride();
                bits.element_size = sharp.ElementSize();
            }
            low |= PackBits(bits);
        }
        BufferSpecialization& entry = buffers.emplace_back();
        Put(entry, 0, low);
        Put(entry, 8, high);
    }

    for (const ImageResource& resource : shader.images) {
        u64 words[3]{};
        const AmdGpu::Image sharp = resource.ReadSharp(source);
        const std::size_t index = slot++;
        if ((FirstWord(sharp.raw.data()) & Low38) != 0) {
            bound[index] = true;
            u32 type = static_cast<u32>(sharp.GetType());
            if (!resource.is_array) {
                type = type == 12 ? 8 : type == 13 ? 9 : type == 15 ? 14 : type;
            }
            const u32 dfmt = static_cast<u32>(sharp.RawDataFormat());
            const u32 nfmt = static_cast<u32>(sharp.RawNumberFormat());
            const u32 format = ImageNumFormat(nfmt, dfmt);
            const u32 is_integer = format == 4 || format == 5 ? 1 : 0;
            const u32 is_storage = resource.is_written ? 1 : 0;
            // A storage image keeps its swizzle, a sampled one its sRGB mark.
            const u32 select = is_storage ? sharp.DstSelect().Word() : 0;
            const u32 is_srgb = !is_storage && format == 9 ? 1 : 0;
            // A last level below the base counts as one level.
            const u32 mips = resource.mip_storage == 1 && sharp.LastLevel() >= sharp.BaseLevel()
                                 ? sharp.LastLevel() - sharp.BaseLevel() + 1
                                 : 1;
            words[0] = type & 0xFF;
            words[1] = is_integer | is_storage << 8 | is_srgb << 16 | u64{select} << 24;
            words[2] = Conversion(nfmt, dfmt) | u64{mips} << 32;
        }
        ImageSpecialization& entry = images.emplace_back();
        Put(entry, 0, words[0]);
        Put(entry, 8, words[1]);
        Put(entry, 16, words[2]);
    }

    for (const FMaskResource& resource : shader.fmasks) {
        FMaskSpecialization entry{};
        const std::size_t index = slot++;
        if (u32{resource.index} + 8 > source.size()) {
            LOG_ERROR(Render_Recompiler, "FMask descriptor at flat dword {} past the buffer",
                      resource.index);
        } else if ((FirstWord(source.data() + resource.index) & Low38) != 0) {
            const u32 size_word = source[resource.index + 2];
            bound[index] = true;
            entry.width = size_word & 0x3FFF;
            entry.height = (size_word >> 14) & 0x3FFF;
        }
        fmasks.push_back(entry);
    }

    for (const SamplerResource& resource : shader.samplers) {
        SamplerSpecialization entry{};
        const AmdGpu::Sampler sharp = resource.ReadSharp(source);
        if ((sharp.raw[0] | sharp.raw[1] | sharp.raw[2] | sharp.raw[3]) != 0) {
            entry.force_unnormalized = (sharp.raw[0] >> 15) & 1;
            entry.force_degamma = (sharp.raw[0] >> 20) & 1;
        }
        samplers.push_back(entry);
    }
    bitset = bound;
}

void StageSpecialization::ResourceWordMask(const Info& shader, std::size_t words,
                                           std::vector<u32>& mask) {
    mask.assign(words, 0);
    // Words no descriptor reads keep every bit: only what the readers below
    // leave out may differ.
    std::vector<bool> read(words, false);
    const auto take = [&](std::size_t word, u32 bits) {
        if (word >= words) return;
        mask[word] |= bits;
        read[word] = true;
    };
    // Descriptor dword i of a resource, from its source as ReadResources
    // reads it; inline dwords read no word.
    const auto take_dwords = [&](SourceKind kind, u8 ud_mask, const auto& ud_indices,
                                 std::size_t count, const auto& bits_of) {
        if (kind != SourceKind::UserData && kind != SourceKind::Mixed) return;
        for (std::size_t i = 0; i < count; ++i) {
            if (kind == SourceKind::UserData) {
                take(std::size_t{ud_indices[0]} + i, bits_of(i));
            } else if ((ud_mask >> i) & 1) {
                take(ud_indices[i], bits_of(i));
            }
        }
    };
    const auto all = [](std::size_t) { return ~0u; };
    // Dword 0 and the low byte of dword 1 hold the base address, which no
    // buffer entry keeps; the stride, swizzle, record count and format do.
    const auto buffer_bits = [](std::size_t i) { return i == 0 ? 0u : i == 1 ? ~0xFFu : ~0u; };
    for (const BufferResource& resource : shader.buffers) {
        take_dwords(resource.source_kind, resource.ud_mask, resource.ud_indices, 4, buffer_bits);
    }
    for (const ImageResource& resource : shader.images) {
        take_dwords(resource.source_kind, resource.ud_mask, resource.ud_indices,
                    resource.is_short ? 4 : 8, all);
    }
    for (const FMaskResource& resource : shader.fmasks) {
        for (std::size_t i = 0; i < 8; ++i) {
            take(std::size_t{resource.index} + i, ~0u);
        }
    }
    for (const SamplerResource& resource : shader.samplers) {
        take_dwords(resource.source_kind, resource.ud_mask, resource.ud_indices, 4, all);
        if (resource.sharp_patch == SharpPatch::DisableAnisoLod0) take(resource.aniso_index, ~0u);
    }
    for (std::size_t i = 0; i < words; ++i) {
        if (!read[i]) mask[i] = ~0u;
    }
}

bool StageSpecialization::operator==(const StageSpecialization& other) const {
    if (info == nullptr) return false;
    // Keys of other shapes part at their lists' lengths, the cheapest test.
    if (((vs_attribs.size() ^ other.vs_attribs.size()) |
         (fetch_shader_data.attributes.size() ^ other.fetch_shader_data.attributes.size()) |
         (fmasks.size() ^ other.fmasks.size()) | (buffers.size() ^ other.buffers.size()) |
         (images.size() ^ other.images.size()) | (samplers.size() ^ other.samplers.size())) != 0) {
        return false;
    }
    // The common case, a key met again: equal bytes pass every rule.
    ByteDiff diff;
    diff.Add(&runtime_info, &other.runtime_info, sizeof(runtime_info));
    diff.Add(&start, &other.start, sizeof(start));
    diff.AddList(vs_attribs, other.vs_attribs);
    diff.AddList(fetch_shader_data.attributes, other.fetch_shader_data.attributes);
    diff.AddList(fmasks, other.fmasks);
    diff.AddList(buffers, other.buffers);
    diff.AddList(images, other.images);
    diff.AddList(samplers, other.samplers);
    if (diff.None() &&
        fetch_shader_data.vertex_offset_sgpr == other.fetch_shader_data.vertex_offset_sgpr &&
        fetch_shader_data.instance_offset_sgpr == other.fetch_shader_data.instance_offset_sgpr) {
        return true;
    }
    return SameByRules(*this, other);
}

} // namespace Shader
