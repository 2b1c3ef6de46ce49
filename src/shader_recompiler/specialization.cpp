#include "shader_recompiler/specialization.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

#include "common/log.h"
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

// Whether two byte ranges are equal, compared in line 16 bytes at a time:
// the ranges here are a few dozen bytes, for which a call costs more than
// the compare. A range of 16 or more ends with a block that may overlap
// the one before it.
[[gnu::always_inline]] inline bool SameBytes(const void* a, const void* b, std::size_t size) {
    const u8* const x = static_cast<const u8*>(a);
    const u8* const y = static_cast<const u8*>(b);
    if (size >= 16) {
        __m128i differ = _mm_setzero_si128();
#pragma GCC unroll 16
        for (std::size_t at = 0; at + 16 <= size; at += 16) {
            differ = _mm_or_si128(
                differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + at)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + at))));
        }
        const std::size_t last = size - 16;
        differ = _mm_or_si128(
            differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + last)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + last))));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
    }
    u64 differ = 0;
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        u64 p;
        u64 q;
        std::memcpy(&p, x + at, 8);
        std::memcpy(&q, y + at, 8);
        differ |= p ^ q;
    }
    for (; at < size; ++at) {
        differ |= x[at] ^ y[at];
    }
    return differ == 0;
}

template <typename T> bool SameBytes(const T& a, const T& b) {
    return SameBytes(&a, &b, sizeof(T));
}

// Lists of one length with the same bytes.
template <typename List> bool SameEntries(const List& a, const List& b) {
    return SameBytes(a.data(), b.data(), a.size() * sizeof(a[0]));
}

// The resource entries of the last keys built on this thread, by Info and
// flat-buffer generation: a stage whose descriptors lie in its own flat
// buffer, unchanged since, takes them again without reading a descriptor.
struct ResourceMemo {
    const Info* info = nullptr;
    u64 generation = 0;
    std::bitset<StageSpecialization::MaxBindingSlots> bitset{};
    Common::SmallVector<BufferSpecialization, 16> buffers;
    Common::SmallVector<ImageSpecialization, 16> images;
    Common::SmallVector<FMaskSpecialization, 8> fmasks;
    Common::SmallVector<SamplerSpecialization, 16> samplers;

    // The records' counts too: a cheap guard on top of the generation.
    bool Holds(const Info& shader, u64 flat_generation) const {
        return info == &shader && generation == flat_generation &&
               buffers.size() == shader.buffers.size() && images.size() == shader.images.size() &&
               fmasks.size() == shader.fmasks.size() && samplers.size() == shader.samplers.size();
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
thread_local std::array<ResourceMemo, MemoEntries> t_memos;
thread_local std::size_t t_next_memo = 0;

} // namespace

StageSpecialization::StageSpecialization(const Info& info_, const RuntimeInfo& runtime_info_,
                                         [[maybe_unused]] const Profile& profile,
                                         Backend::Bindings start_)
    : info{&info_}, runtime_info{runtime_info_}, start{start_} {
    if (info_.l_stage == SwStage::Vertex && Gcn::ParseFetchShader(info_, fetch_shader_data)) {
        for (const Gcn::VertexAttribute& attribute : fetch_shader_data.attributes) {
            VsAttribSpecialization& entry = vs_attribs.emplace_back();
            const AmdGpu::Buffer sharp = attribute.GetSharp(info_);
            if (sharp.NumRecords() == 0) continue;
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
        }
    }

    // The descriptors in force lie in the Info's own flat buffer when this
    // thread has no snapshot of it and nothing overrides the buffer; then
    // entries taken at its generation still hold, and are taken without
    // holding the buffer: the generation is renewed once new words are in
    // place, and a buffer with a generation is never empty.
    const u64 generation = info_.flattened_ud_buf.Generation();
    const bool own = generation != 0 && info_.flat_override == nullptr && !HasSnapshot(info_);
    if (own) {
        for (const ResourceMemo& memo : t_memos) {
            if (!memo.Holds(info_, generation)) continue;
            bitset = memo.bitset;
            buffers = memo.buffers;
            images = memo.images;
            fmasks = memo.fmasks;
            samplers = memo.samplers;
            TakeTessellationConstants(info_);
            return;
        }
    }
    // One hold of the flat buffer for every descriptor of the stage.
    info_.ReadSharpSource([&](std::span<const u32> source) {
        ReadResources(info_, source);
        // Taken as the words of the generation read before them: a newer
        // generation only misses.
        if (own && !source.empty() && source.data() == info_.flattened_ud_buf.data()) {
            ResourceMemo& memo = t_memos[t_next_memo++ % MemoEntries];
            memo.info = &info_;
            memo.generation = generation;
            memo.bitset = bitset;
            memo.buffers = buffers;
            memo.images = images;
            memo.fmasks = fmasks;
            memo.samplers = samplers;
        }
    });
    TakeTessellationConstants(info_);
}

void StageSpecialization::TakeTessellationConstants(const Info& info_) {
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

bool StageSpecialization::operator==(const StageSpecialization& other) const {
    if (info == nullptr) return false;
    if (vs_attribs.size() != other.vs_attribs.size()) return false;
    for (std::size_t i = 0; i < vs_attribs.size(); ++i) {
        const VsAttribSpecialization& a = vs_attribs[i];
        const VsAttribSpecialization& b = other.vs_attribs[i];
        if (a.divisor != b.divisor || a.num_class != b.num_class || a.dst_select != b.dst_select) {
            return false;
        }
    }
    // The common case, the same draw state again: equal bytes pass every
    // stage's rules.
    if (!SameBytes(runtime_info, other.runtime_info) &&
        (runtime_info.stage != other.runtime_info.stage ||
         runtime_info.l_stage != other.runtime_info.l_stage ||
         runtime_info.packed != other.runtime_info.packed ||
         !runtime_info.HasSameSwInfo(other.runtime_info.sw) ||
         !runtime_info.HasSameHwInfo(other.runtime_info.hw))) {
        return false;
    }
    const Gcn::FetchShaderData& fetch = fetch_shader_data;
    const Gcn::FetchShaderData& other_fetch = other.fetch_shader_data;
    if (!std::equal(fetch.attributes.begin(), fetch.attributes.end(),
                    other_fetch.attributes.begin(), other_fetch.attributes.end()) ||
        fetch.vertex_offset_sgpr != other_fetch.vertex_offset_sgpr ||
        fetch.instance_offset_sgpr != other_fetch.instance_offset_sgpr) {
        return false;
    }
    if (!std::equal(fmasks.begin(), fmasks.end(), other.fmasks.begin(), other.fmasks.end())) {
        return false;
    }
    // Keys of one shader have lists of one length; any other key is not
    // walked into.
    if (buffers.size() != other.buffers.size() || images.size() != other.images.size() ||
        samplers.size() != other.samplers.size()) {
        return false;
    }
    if (buffers.empty() && images.empty() && samplers.empty()) return true;
    if (!SameBytes(start, other.start)) return false;
    // The common case, a key met again: equal bytes are equal entries.
    if (SameEntries(buffers, other.buffers) && SameEntries(images, other.images) &&
        SameEntries(samplers, other.samplers)) {
        return true;
    }
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        if (!other.bitset[i]) continue;
        const BufferSpecialization& a = buffers[i];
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
    for (std::size_t j = 0; j < images.size(); ++j) {
        if (!other.bitset[buffers.size() + j]) continue;
        const ImageSpecialization& a = images[j];
        const ImageSpecialization& b = other.images[j];
        if (a.type != b.type || a.reserved0 != b.reserved0 || a.is_integer != b.is_integer ||
            a.is_storage != b.is_storage || a.is_srgb != b.is_srgb ||
            a.dst_select != b.dst_select || a.num_conversion != b.num_conversion ||
            a.num_mips != b.num_mips) {
            return false;
        }
    }
    for (std::size_t k = 0; k < samplers.size(); ++k) {
        if (samplers[k].force_unnormalized != other.samplers[k].force_unnormalized ||
            samplers[k].force_degamma != other.samplers[k].force_degamma) {
            return false;
        }
    }
    return true;
}

} // namespace Shader
