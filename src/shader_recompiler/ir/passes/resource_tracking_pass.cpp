/*
 * Turns the discovery records into the resource lists of Info and rewrites the instructions to
 * refer to them by index. A first sweep converts each sharp into fetch locations, merges it with
 * an equal entry or appends it, and stores the index in argument 0. A second sweep then patches
 * the remaining arguments, when the guest buffer and image entries have collected the uses of all
 * their instructions, and lowers data-ring operations to buffer operations. Offsets for sharps
 * read from constants must have been assigned beforehand, because SharpLocationFromSource reads
 * them from the instruction flags.
 */
#include "shader_recompiler/ir/passes/resource_tracking_pass.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "common/log.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

using IR::Inst;
using IR::Opcode;
using IR::Type;
using IR::Value;

namespace {

bool Is(const Value& value, Opcode op) {
    return value.IsInst() && value.Inst() != nullptr && value.Inst()->GetOpcode() == op;
}

// Inclusive at both ends, and dependent on the order of the enumerators.
bool InRange(Opcode op, Opcode first, Opcode last) {
    return op >= first && op <= last;
}

bool IsImageAtomic(Opcode op) {
    return InRange(op, Opcode::ImageAtomicIAdd32, Opcode::ImageAtomicCmpSwap32);
}

// New instructions go in at the position of inst, where its operands are already defined and its
// users still follow.
IR::IREmitter EmitterAt(Inst& inst) {
    return IR::IREmitter{*inst.GetParent(), IR::Block::InstructionList::s_iterator_to(inst)};
}

// Bit i of mask tells where dword i comes from: set, it is fetched from locations[i]; clear, it is
// the constant inline_dwords[i]. The array that does not apply holds zero in that slot.
struct SharpFetch {
    SourceKind kind = SourceKind::UserData;
    u8 mask = 0;
    std::array<u32, 8> inline_dwords{};
    std::array<u16, 8> locations{};
};

// Chooses the cheapest description that fits the sources. Locations 8, 9, 10, 11 are one run and
// give UserData; 8, 9, 20, 21 give Mixed. One dword without a location makes the whole sharp Null,
// whatever the others are.
SharpFetch ConstructSharpFetch(const SharpReference& ref) {
    SharpFetch fetch{};
    bool unflattened = false;
    for (u32 i = 0; i < ref.num_dwords; ++i) {
        const Value& dword = ref.dwords[i];
        if (dword.IsInst()) {
            fetch.mask |= static_cast<u8>(1u << i);
            fetch.locations[i] = SharpLocationFromSource(*dword.Inst());
            unflattened |= fetch.locations[i] == NoSharpLocation;
        } else {
            fetch.inline_dwords[i] = dword.U32();
        }
    }
    bool contiguous = true;
    for (u32 j = 0; j < ref.num_dwords; ++j) {
        // An immediate after dword 0 leaves its location at zero, which breaks the run. The sum is
        // formed in 32 bits, so a run cannot match by wrapping past the 16-bit range.
        contiguous &= u32{fetch.locations[j]} == u32{fetch.locations[0]} + j;
    }
    fetch.kind = unflattened  ? SourceKind::Null
                 : contiguous ? SourceKind::UserData
                              : SourceKind::Mixed;
    return fetch;
}

template <typename Resource, std::size_t N>
void Store(Resource& resource, const SharpFetch& fetch) {
    // N is the dword count of the resource's sharp, 4 for buffers and samplers and 8 for images.
    // Slots that the reference did not fill are copied as zero, so equal sharps compare equal in
    // SameSharp.
    resource.source_kind = fetch.kind;
    resource.ud_mask = fetch.mask;
    std::copy_n(fetch.inline_dwords.begin(), N, resource.inline_dwords.begin());
    std::copy_n(fetch.locations.begin(), N, resource.ud_indices.begin());
}

template <typename Resource> bool SameSharp(const Resource& a, const Resource& b) {
    // Compares where the dwords come from, not what they contain. The same descriptor stored at
    // two locations therefore gives two entries. The patch is part of the key because it changes
    // the sharp that results from the same dwords.
    return a.source_kind == b.source_kind && a.ud_mask == b.ud_mask &&
           a.inline_dwords == b.inline_dwords && a.ud_indices == b.ud_indices &&
           a.sharp_patch == b.sharp_patch;
}

// An entry equal in its key fields takes the new one's uses; otherwise the
// entry is appended. A full list refuses the shader: a truncated list would
// bind the wrong resources.
template <typename List, typename Resource, typename Key, typename Merge>
u32 Add(List& list, const Resource& entry, const char* what, Key&& key, Merge&& merge) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!key(list[i], entry)) continue;
        merge(list[i], entry);
        // The index ends up as an operand of instructions already patched, so entries may be
        // merged or appended but not removed or reordered.
        return static_cast<u32>(i);
    }
    if (list.size() == list.capacity()) {
        Gcn::Refuse("Shader needs more than {} {}", list.capacity(), what);
    }
    list.push_back(entry);
    return static_cast<u32>(list.size() - 1);
}

u32 AddBuffer(Info& info, const BufferResource& entry) {
    return Add(
        info.buffers, entry, "buffers",
        [](const BufferResource& a, const BufferResource& b) {
            // The buffer type keeps guest buffers apart from the data share. The stride patch must
            // match too, since one entry can apply only one immediate.
            return SameSharp(a, b) && a.buffer_type == b.buffer_type &&
                   a.stride_patch == b.stride_patch;
        },
        [](BufferResource& into, const BufferResource& from) {
            // Uses accumulate: a U8 load and a U32 store through one sharp share an entry that has
            // both types and is marked written.
            into.used_types = into.used_types | from.used_types;
            into.is_written |= from.is_written;
            into.is_formatted |= from.is_formatted;
        });
}

// Gives the element types through which the instruction accesses the buffer. The default covers
// the 32-bit loads, stores and atomics as well as constant buffer reads.
Type BufferUsedTypes(Opcode op, const Profile& profile) {
    switch (op) {
    case Opcode::LoadBufferU8:
    case Opcode::StoreBufferU8:
        return Type::U8;
    case Opcode::LoadBufferU16:
    case Opcode::StoreBufferU16:
        return Type::U16;
    case Opcode::LoadBufferU64:
    case Opcode::StoreBufferU64:
    case Opcode::BufferAtomicIAdd64:
    case Opcode::BufferAtomicSMin64:
    case Opcode::BufferAtomicUMin64:
    case Opcode::BufferAtomicSMax64:
    case Opcode::BufferAtomicUMax64:
    case Opcode::BufferAtomicAnd64:
    case Opcode::BufferAtomicOr64:
    case Opcode::BufferAtomicXor64:
    case Opcode::BufferAtomicCmpSwap64:
        return Type::U64;
    case Opcode::LoadBufferFormatF32:
    case Opcode::StoreBufferFormatF32:
        // The element width of a formatted access depends on the sharp's format, so the types for
        // each width are requested.
        return Type::U8 | Type::U16 | Type::U32 | Type::F32;
    case Opcode::BufferAtomicFMin32:
    case Opcode::BufferAtomicFMax32:
        // Without float min/max support on the device the buffer is declared with integer
        // elements.
        return profile.supports_buffer_float_minmax ? Type::F32 : Type::U32;
    default:
        return Type::U32;
    }
}

void PatchBufferSharp(Info& info, const ResourceDiscovery& record, const Profile& profile) {
    Inst& inst = *record.inst;
    const Opcode op = inst.GetOpcode();
    BufferResource entry{};
    Store<BufferResource, 4>(entry, ConstructSharpFetch(record.sharp));
    entry.used_types = BufferUsedTypes(op, profile);
    entry.buffer_type = static_cast<u8>(BufferType::Guest);
    // The range runs from the first store to the last atomic, so atomics count as writes too.
    entry.is_written = InRange(op, Opcode::StoreBufferU8, Opcode::BufferAtomicFCmpSwap32);
    entry.is_formatted = op == Opcode::LoadBufferFormatF32 || op == Opcode::StoreBufferFormatF32;
    // The pattern is converted by number, so SharpPattern and SharpPatch have to keep the same
    // values.
    entry.sharp_patch = static_cast<SharpPatch>(record.sharp.pattern);
    // pattern_imm is either a set of stride bits or a shift count, depending on the pattern. Both
    // fields are filled from it, and sharp_patch tells which one applies.
    entry.stride_patch = record.sharp.pattern_imm;
    // The guest's shift counts modulo 32, as the reads reapply it.
    entry.records_shift = static_cast<u8>(record.sharp.pattern_imm & 31);
    // From here on argument 0 is an index into info.buffers instead of the handle, which the
    // second sweep relies on.
    inst.SetArg(0, Value{AddBuffer(info, entry)});
}

bool IsFMaskFormat(const AmdGpu::Image& image) {
    const u32 format = static_cast<u32>(image.RawDataFormat());
    return format >= 44 && format <= 56;
}

// The component of the coordinate vector that carries the mip level.
u32 MipComponent(AmdGpu::ImageType type, bool is_array) {
    using AmdGpu::ImageType;
    // The level follows the last coordinate, so a 2D array has x, y, slice and then the level at
    // 3. When the instruction does not treat the image as an array there is no slice, and the
    // level moves down to 2.
    switch (type) {
    case ImageType::Color1D:
        return 1;
    case ImageType::Color1DArray:
        return is_array ? 2 : 1;
    case ImageType::Color2D:
        return 2;
    case ImageType::Color2DArray:
        return is_array ? 3 : 2;
    case ImageType::Color3D:
    case ImageType::Cube:
        return 3;
    default:
        Gcn::Refuse("Invalid image type {} for a mip level", static_cast<u32>(type));
    }
}

// Answers the access with constants, so the instruction goes away and no image is bound for it.
// PatchImageSharp refuses writes and atomics before it calls this.
void PatchFMaskAccess(Info& info, const ResourceDiscovery& record, const AmdGpu::Image& image) {
    Inst& inst = *record.inst;
    IR::IREmitter ir = EmitterAt(inst);
    switch (inst.GetOpcode()) {
    case Opcode::ImageSampleRaw:
    case Opcode::ImageRead: {
        // Each sample maps to itself. Four components keep every extract of
        // the result valid.
        const Value identity = ir.CompositeConstruct(ir.Imm32(std::bit_cast<f32>(0x76543210u)),
                                                     ir.Imm32(std::bit_cast<f32>(0xFEDCBA98u)),
                                                     ir.Imm32(0.0f), ir.Imm32(0.0f));
        inst.ReplaceUsesWith(identity);
        return;
    }
    case Opcode::ImageQueryDimensions: {
        // Two 14-bit fields of the sharp are folded into the shader as constants. The result is
        // valid only for sharps with the same values, and the location of the sharp is therefore
        // listed in info.fmasks.
        const Value size = ir.CompositeConstruct(ir.Imm32(image.raw[2] & 0x3FFF),
                                                 ir.Imm32((image.raw[2] >> 14) & 0x3FFF),
                                                 ir.Imm32(1u), ir.Imm32(1u));
        inst.ReplaceUsesWith(size);
        const Value& dword0 = record.sharp.dwords[0];
        // An immediate dword 0 has no location and is listed under NoSharpLocation, like a source
        // that was not flattened.
        const u16 location =
            dword0.IsInst() ? SharpLocationFromSource(*dword0.Inst()) : NoSharpLocation;
        const bool listed =
            std::any_of(info.fmasks.begin(), info.fmasks.end(),
                        [&](const FMaskResource& f) { return f.index == location; });
        if (listed) return;
        if (info.fmasks.size() == info.fmasks.capacity()) {
            Gcn::Refuse("Shader needs more than {} FMasks", info.fmasks.capacity());
        }
        info.fmasks.push_back(FMaskResource{location});
        return;
    }
    case Opcode::ImageQueryLod:
        inst.ReplaceUsesWith(
            ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(1.0f), ir.Imm32(0.0f), ir.Imm32(0.0f)));
        return;
    default:
        Gcn::Refuse("Can't patch fmask instruction {}", inst.GetOpcode());
    }
}

// Builds the entry, reads the actual sharp through it, and only then decides how to bind the
// image. The steps depend on each other: GetSharp needs the fetch locations and the patch, and
// both the FMask test and the mip component need the sharp.
void PatchImageSharp(Info& info, const ResourceDiscovery& record, const Profile& profile) {
    Inst& inst = *record.inst;
    const Opcode op = inst.GetOpcode();
    const auto flags = IR::TextureInstInfo::FromRaw(inst.Flags<u32>());
    const bool is_atomic = IsImageAtomic(op);
    const bool filtered = (InRange(op, Opcode::ImageSampleRaw, Opcode::ImageGatherDref) ||
                           op == Opcode::ImageQueryLod || op == Opcode::ImageGradient) &&
                          !flags.has_offset && !flags.is_unnormalized;

    ImageResource entry{};
    Store<ImageResource, 8>(entry, ConstructSharpFetch(record.sharp));
    entry.is_depth = flags.is_depth;
    entry.is_atomic = is_atomic;
    entry.is_array = flags.is_array;
    entry.is_written = op == Opcode::ImageWrite || is_atomic;
    entry.is_short = flags.is_r128;
    entry.is_unfiltered = !filtered;
    entry.sharp_patch = static_cast<SharpPatch>(record.sharp.pattern);

    // Reads the descriptor as it is at compile time, so the decisions below hold for that image
    // type and format.
    const AmdGpu::Image image = entry.GetSharp(info);
    if (image.GetType() == AmdGpu::ImageType::Invalid) Gcn::Refuse("Image of type 0");
    if (IsFMaskFormat(image)) {
        if (op == Opcode::ImageWrite || is_atomic) {
            Gcn::Refuse("FMask storage instructions are not supported");
        }
        // Returns before Add, so an FMask takes no slot in the image list.
        return PatchFMaskAccess(info, record, image);
    }

    // A device that cannot address a level of a storage image gets the
    // levels as views of their own; reads with a level need them as much as
    // writes do.
    const bool storage_level = op == Opcode::ImageWrite || op == Opcode::ImageRead || is_atomic;
    if (flags.has_lod && storage_level && !profile.supports_image_load_store_lod) {
        const Value coords = inst.Arg(1);
        // The level has to be picked out of the coordinate vector, so the vector must be an
        // instruction with four arguments. MipComponent returns at most 3, which keeps the access
        // in range.
        if (!coords.IsInst() || coords.Inst()->NumArgs() < 4) {
            Gcn::Refuse("Image coordinates of {} without their components", op);
        }
        const Value mip = coords.Inst()->Arg(MipComponent(image.GetType(), flags.is_array));
        // A level known only at run time gives mode 1. A constant level gives mode 2 with the
        // level stored in the entry, so constant levels 0 and 3 of one image become two entries.
        if (mip.IsInst()) {
            entry.mip_storage = 1;
        } else {
            entry.mip_storage = 2;
            entry.mip_level = static_cast<u8>(mip.U32());
        }
    }

    const u32 image_index = Add(
        info.images, entry, "images",
        [](const ImageResource& a, const ImageResource& b) {
            // The view shape and the mip fields belong to the key because each combination needs a
            // binding of its own. The fields merged below only widen what a shared binding must
            // allow.
            return SameSharp(a, b) && a.is_array == b.is_array && a.mip_storage == b.mip_storage &&
                   a.mip_level == b.mip_level;
        },
        [](ImageResource& into, const ImageResource& from) {
            into.is_atomic |= from.is_atomic;
            into.is_written |= from.is_written;
            into.is_unfiltered |= from.is_unfiltered;
        });
    if (op != Opcode::ImageSampleRaw) {
        // Without a sampler the operand is the plain image index.
        inst.SetArg(0, Value{image_index});
        return;
    }

    SamplerResource sampler{};
    Store<SamplerResource, 4>(sampler, ConstructSharpFetch(record.sampler));
    sampler.sharp_patch = static_cast<SharpPatch>(record.sampler.pattern);
    // Set only when the sampler matched the DisableAnisoLod0 shape. Its location lets the tested
    // dword be fetched again when the sampler is built.
    const Value& aniso = record.sampler.pattern_value;
    sampler.aniso_index = aniso.IsInst() ? SharpLocationFromSource(*aniso.Inst()) : NoSharpLocation;
    sampler.is_depth = static_cast<u8>(flags.is_depth);
    // An equal sampler has nothing to merge, as the fields set above are part of the key.
    const u32 sampler_index = Add(
        info.samplers, sampler, "samplers",
        [](const SamplerResource& a, const SamplerResource& b) {
            return SameSharp(a, b) && a.aniso_index == b.aniso_index && a.is_depth == b.is_depth;
        },
        [](SamplerResource&, const SamplerResource&) {});
    // The image index takes the low 16 bits and the sampler index the bits above: image 5 with
    // sampler 2 gives 0x20005. The image index must stay below 65536 for the halves not to
    // overlap.
    inst.SetArg(0, Value{image_index | (sampler_index << 16)});
}

// The single-use user of an instruction that the predicate accepts; the
// shape must have exactly one.
Inst* FindUniqueUser(const Inst& inst, bool (*accept)(const Inst&)) {
    Inst* found = nullptr;
    for (const IR::Use& use : inst.Uses()) {
        if (!accept(*use.user)) continue;
        // An instruction that uses the value in both operands appears twice among the uses and
        // still counts as one user.
        if (found != nullptr && found != use.user) {
            Gcn::Refuse("Append result with several lane-rank users");
        }
        found = use.user;
    }
    if (found == nullptr) Gcn::Refuse("Append result without its lane-rank user");
    return found;
}

bool IsAddOrSub(const Inst& inst) {
    return inst.GetOpcode() == Opcode::IAdd32 || inst.GetOpcode() == Opcode::ISub32;
}

bool IsBitCount(const Inst& inst) {
    return inst.GetOpcode() == Opcode::MaskedBitCount32;
}

// The lane's rank among the active lanes: two masked counts, the high word's
// feeding the low word's (in either order of the halves).
bool IsLaneRank(const Value& value) {
    if (!Is(value, Opcode::MaskedBitCount32)) return false;
    // Argument 1 is the running count that the instruction adds to. The inner count has to start
    // from the constant zero, otherwise the sum is more than a rank and must not be dropped.
    const Value inner = value.Inst()->Arg(1);
    if (Is(inner, Opcode::MaskedBitCount32)) {
        const Value seed = inner.Inst()->Arg(1);
        return !seed.IsInst() && seed.Type() == Type::U32 && seed.U32() == 0;
    }
    return false;
}

// On the host every invocation makes its own atomic, so the rank the guest
// adds to the wave's counter must go.
void RemoveAppendBufferLaneOffset(Inst& append) {
    const bool consume = append.GetOpcode() == Opcode::DataConsume;
    // A copy is needed because SetArg and ReplaceUsesWith below change use lists, which would
    // upset a loop over the live one.
    std::vector<IR::Use> uses{append.Uses().begin(), append.Uses().end()};
    for (const IR::Use& use : uses) {
        Inst& user = *use.user;
        if (IsAddOrSub(user)) {
            Inst* add = &user;
            // The use records which operand holds the result, so the other one is either the rank
            // or a constant offset.
            const Value other = user.Arg(use.operand == 0 ? 1 : 0);
            if (!other.IsInst()) {
                const u32 k = other.U32();
                // The guest may add a constant before it adds the rank. Only 1 is accepted, and
                // for a consume also 0xFFFFFFFF, which is -1. The rank must then be an operand of
                // the one addition or subtraction that follows.
                if (k != 1 && !(consume && k == 0xFFFFFFFFu)) {
                    Gcn::Refuse("Unexpected constant offset {} to DataConsume result", k);
                }
                add = FindUniqueUser(user, IsAddOrSub);
            }
            bool removed = false;
            for (u32 i = 0; i < 2 && !removed; ++i) {
                if (IsLaneRank(add->Arg(i))) {
                    // Zeroing the operand keeps the addition and any constant offset valid. On the
                    // guest, three lanes with ranks 0, 1 and 2 turn one counter value of 10 into
                    // 10, 11 and 12; on the host three separate atomics already yield distinct
                    // values.
                    add->SetArg(i, Value{0u});
                    removed = true;
                }
            }
            if (!removed) Gcn::Refuse("Append result added to something but the lane rank");
        } else if (IsBitCount(user)) {
            // The guest can also fold the addition into the rank by using the result as the
            // starting count. Both counts then add only the rank, so the outer one is replaced by
            // the result itself. As operand 0 the result would be a mask, which is another
            // computation.
            if (use.operand != 1) Gcn::Refuse("Append result counted as a lane mask");
            Inst* low = FindUniqueUser(user, IsBitCount);
            if (low->Arg(1) != Value{&user}) Gcn::Refuse("Lane-rank count of another shape");
            low->ReplaceUsesWith(Value{&append});
        }
    }
}

// Turns a byte address into an element index, for example 12 >> 2 = 3 for 32-bit elements. A
// constant address is folded here instead of emitting a shift.
Value Shift(IR::IREmitter& ir, const Value& address, u32 bits) {
    if (!address.IsInst()) return ir.Imm32(address.U32() >> bits);
    return ir.ShiftRightLogical(IR::U32{address}, ir.Imm32(bits));
}

// Lowers a data-share operation to the matching operation on one buffer entry. The entry has no
// sharp, so its key is the same each time: later calls find the first entry and only add their
// element types.
void PatchGlobalDataShareAccess(Info& info, Inst& inst) {
    BufferResource gds{};
    gds.source_kind = SourceKind::Mixed;
    gds.used_types = Type::U32;
    gds.buffer_type = static_cast<u8>(BufferType::GdsBuffer);
    gds.is_written = 1;
    const Opcode op = inst.GetOpcode();
    switch (op) {
    case Opcode::LoadSharedU16:
    case Opcode::WriteSharedU16:
        // U32 stays in the set next to the narrower or wider type, so the shared entry has a
        // 32-bit view whichever operation comes first.
        gds.used_types = Type::U32 | Type::U16;
        break;
    case Opcode::LoadSharedU64:
    case Opcode::WriteSharedU64:
    case Opcode::SharedAtomicIAdd64:
        gds.used_types = Type::U32 | Type::U64;
        break;
    default:
        break;
    }
    const Value h{AddBuffer(info, gds)};
    IR::IREmitter ir = EmitterAt(inst);
    if (op == Opcode::DataAppend || op == Opcode::DataConsume) {
        // Must come before the uses are replaced, since it finds the rank through the users of the
        // append. It can also redirect further users to the append, and the replacement below then
        // moves them to the atomic.
        RemoveAppendBufferLaneOffset(inst);
        // The counter operand is passed on as it is, without the shift applied to the addresses
        // below.
        const Value counter = inst.Arg(0);
        const Value result = op == Opcode::DataAppend
                                 ? ir.BufferAtomicIAdd(h, counter, ir.Imm32(1u), {})
                                 : ir.BufferAtomicISub(h, counter, ir.Imm32(1u), {});
        inst.ReplaceUsesWith(result);
        return;
    }
    const Value a = inst.Arg(0);
    // Shift works on 32-bit values, so any other address type is refused before it is used.
    if (a.Type() != Type::U32) Gcn::Refuse("Data-share address of type {}", a.Type());
    const auto replace = [&](const Value& value) { inst.ReplaceUsesWith(value); };
    switch (op) {
    case Opcode::LoadSharedU16:
        return replace(ir.LoadBufferU16(h, Shift(ir, a, 1), {}));
    case Opcode::LoadSharedU32:
        return replace(ir.LoadBufferU32(1, h, Shift(ir, a, 2), {}));
    case Opcode::LoadSharedU64:
        return replace(ir.LoadBufferU64(h, Shift(ir, a, 3), {}));
    case Opcode::WriteSharedU16:
        ir.StoreBufferU16(h, Shift(ir, a, 1), IR::U16{inst.Arg(1)}, {});
        // A write has no result whose uses could be replaced, so the old instruction is removed
        // directly.
        return inst.Invalidate();
    case Opcode::WriteSharedU32:
        ir.StoreBufferU32(1, h, Shift(ir, a, 2), inst.Arg(1), {});
        return inst.Invalidate();
    case Opcode::WriteSharedU64:
        ir.StoreBufferU64(h, Shift(ir, a, 3), IR::U64{inst.Arg(1)}, {});
        return inst.Invalidate();
    case Opcode::SharedAtomicIAdd32:
        return replace(ir.BufferAtomicIAdd(h, Shift(ir, a, 2), inst.Arg(1), {}));
    case Opcode::SharedAtomicIAdd64:
        return replace(ir.BufferAtomicIAdd(h, Shift(ir, a, 3), inst.Arg(1), {}));
    case Opcode::SharedAtomicISub32:
        return replace(ir.BufferAtomicISub(h, Shift(ir, a, 2), inst.Arg(1), {}));
    case Opcode::SharedAtomicSMin32:
    case Opcode::SharedAtomicUMin32:
        return replace(ir.BufferAtomicIMin(h, Shift(ir, a, 2), inst.Arg(1),
                                           op == Opcode::SharedAtomicSMin32, {}));
    case Opcode::SharedAtomicSMax32:
    case Opcode::SharedAtomicUMax32:
        return replace(ir.BufferAtomicIMax(h, Shift(ir, a, 2), inst.Arg(1),
                                           op == Opcode::SharedAtomicSMax32, {}));
    case Opcode::SharedAtomicInc32:
        return replace(ir.BufferAtomicInc(h, Shift(ir, a, 2), {}));
    case Opcode::SharedAtomicDec32:
        return replace(ir.BufferAtomicDec(h, Shift(ir, a, 2), {}));
    case Opcode::SharedAtomicAnd32:
        return replace(ir.BufferAtomicAnd(h, Shift(ir, a, 2), inst.Arg(1), {}));
    case Opcode::SharedAtomicOr32:
        return replace(ir.BufferAtomicOr(h, Shift(ir, a, 2), inst.Arg(1), {}));
    case Opcode::SharedAtomicXor32:
        return replace(ir.BufferAtomicXor(h, Shift(ir, a, 2), inst.Arg(1), {}));
    case Opcode::SharedAtomicCmpSwap32:
        return replace(ir.BufferAtomicCmpSwap(h, Shift(ir, a, 2), inst.Arg(1), inst.Arg(2), {}));
    default:
        Gcn::Refuse("Unexpected opcode {} on the global data share", op);
    }
}

} // namespace

// Gives the place from which a sharp dword is fetched: a register number for user data, or the
// assigned offset for constant reads.
u16 SharpLocationFromSource(const Inst& source) {
    u32 location = 0;
    switch (source.GetOpcode()) {
    case Opcode::GetUserData:
        // Returns before the zero test below, because register 0 is a valid location.
        return static_cast<u16>(source.Arg(0).ScalarReg());
    case Opcode::ReadConstBuffer:
        location =
            static_cast<u32>(IR::BufferInstInfo::FromRaw(source.Flags<u64>()).flatbuf_offset);
        break;
    case Opcode::ReadConst:
        location = static_cast<u32>(source.Flags<u64>() & 0xFFFF);
        break;
    default:
        break;
    }
    // For constant reads zero means that no offset was assigned, so a real offset has to be above
    // zero. An opcode of another kind ends here as well.
    if (location == 0) {
        LOG_WARNING(Render_Recompiler, "Sharp source was not flatenned");
        return NoSharpLocation;
    }
    return static_cast<u16>(location);
}

void ResourcePatchingPass(Info& info, const ResourceDiscoveryList& list, const Profile& profile) {
    // Has to precede the first sweep, which may itself turn FMask instructions into Void.
    CheckDiscoveryLive(list);
    // Data-ring records match neither test and wait for the second sweep.
    for (const ResourceDiscovery& record : list) {
        Inst& inst = *record.inst;
        if (IsBufferInstruction(inst)) {
            PatchBufferSharp(info, record, profile);
        } else if (IsImageInstruction(inst)) {
            PatchImageSharp(info, record, profile);
        }
    }
    for (const ResourceDiscovery& record : list) {
        Inst& inst = *record.inst;
        // FMask reads were replaced by their values in the first sweep.
        if (inst.GetOpcode() == Opcode::Void) continue;
        if (IsBufferInstruction(inst)) {
            // Argument 0 already holds the buffer index here, and the entry it names has the
            // merged uses of all guest instructions that share it.
            PatchBufferArgs(inst, info);
        } else if (IsImageInstruction(inst)) {
            PatchImageArgs(inst, info);
        } else if (IsDataRingInstruction(inst)) {
            PatchGlobalDataShareAccess(info, inst);
        }
    }
}

} // namespace Shader::Optimization
