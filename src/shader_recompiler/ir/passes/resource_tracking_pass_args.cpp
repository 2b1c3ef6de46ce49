/*
 * Rewrites the operands of buffer and image instructions from the guest's address layout into what
 * the host operations take, using the sharp behind each binding. Argument 0 must already be an
 * immediate binding index into the lists of Info. The buffer entry point folds record index,
 * offsets and stride into one element index; the image entry point sends raw samples down one path
 * and the other accesses down a second, both picking address components by position. New
 * instructions go in front of the patched one, which is then either edited in place or has its
 * uses redirected. The range checks and switches rely on Gcn::Refuse not returning.
 */
#include <bit>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "shader_recompiler/frontend/translate/number_conversion.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/resource_tracking_pass.h"

namespace Shader::Optimization {

using AmdGpu::ImageType;
using IR::Inst;
using IR::Opcode;
using IR::Type;
using IR::Value;

namespace {

// The insertion point is the instruction itself, so all that is emitted comes before it and may
// serve as its argument.
IR::IREmitter EmitterAt(Inst& inst) {
    return IR::IREmitter{*inst.GetParent(), IR::Block::InstructionList::s_iterator_to(inst)};
}

// Moves 7 and 8 onto neighbours that the size switch below lists: 7 becomes 6 and 8 becomes 9, so
// both end up with dword elements.
u32 RemapBufferDataFormat(u32 format) {
    return format == 7 ? 6 : format == 8 ? 9 : format;
}

// Log2 of the bytes one element of the access moves.
u32 BufferElementSizeLog2(const Inst& inst, const AmdGpu::Buffer& buffer) {
    switch (inst.GetOpcode()) {
    case Opcode::LoadBufferU8:
    case Opcode::StoreBufferU8:
        return 0;
    case Opcode::LoadBufferU16:
    case Opcode::StoreBufferU16:
        return 1;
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
        return 3;
    case Opcode::LoadBufferFormatF32:
    case Opcode::StoreBufferFormatF32: {
        const auto flags = IR::BufferInstInfo::FromRaw(inst.Flags<u64>());
        // The format in the instruction wins; 0 there means the one in the sharp is used.
        const u32 format = RemapBufferDataFormat(
            flags.inst_data_fmt != 0 ? static_cast<u32>(flags.inst_data_fmt) : buffer.DataFormat());
        switch (format) {
        case 4:
        case 5:
        case 6:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
            return 2;
        case 2:
        case 3:
            return 1;
        // Formats not listed are addressed in bytes, format 0 included, so the address is not
        // shifted for them.
        default:
            return 0;
        }
    }
    default:
        // Every opcode not named above counts in dwords. A new opcode of another width needs its
        // own case, or its address is shifted by the wrong amount.
        return 2;
    }
}

// Reads the component straight from the instruction that builds the triple, so no extract is
// emitted. Component 0 is the index, 1 the register offset and 2 the scalar offset. This works
// only while argument 1 is still the unpatched triple.
IR::U32 AddressComponent(const Inst& inst, u32 component) {
    const Value triple = inst.Arg(1);
    if (!triple.IsInst() || triple.Inst()->GetOpcode() != Opcode::CompositeConstructU32x3) {
        Gcn::Refuse("Buffer address of {} is no address triple", inst.GetOpcode());
    }
    return IR::U32{triple.Inst()->Arg(component)};
}

// The address arithmetic of immediates alone is done here, as the folding
// after the passes would do it: the instructions it spares would otherwise
// be walked by every pass in between. Anything else is emitted.
IR::U32 AddOf(IR::IREmitter& ir, const IR::U32& a, const IR::U32& b) {
    // Unsigned arithmetic wraps modulo 2^32.
    if (a.IsImmediate() && b.IsImmediate()) return ir.Imm32(a.U32() + b.U32());
    return IR::U32{ir.IAdd(a, b)};
}

IR::U32 MulOf(IR::IREmitter& ir, const IR::U32& a, const IR::U32& b) {
    if (a.IsImmediate() && b.IsImmediate()) return ir.Imm32(a.U32() * b.U32());
    return IR::U32{ir.IMul(a, b)};
}

// Computes (element * stride + offset) >> b for linear buffers and an interleaved address for
// swizzled ones. Offsets and stride are in bytes, the result is in elements of the access.
IR::U32 CalculateBufferAddress(IR::IREmitter& ir, const Inst& inst, const Info& info,
                               const AmdGpu::Buffer& buffer, u32 stride) {
    const auto flags = IR::BufferInstInfo::FromRaw(inst.Flags<u64>());
    const u32 b = BufferElementSizeLog2(inst, buffer);
    // The low bits that must be clear for a byte count to be a whole number of elements: b = 2
    // gives 3.
    const u32 mask = (1u << b) - 1;
    const u32 f = static_cast<u32>(flags.inst_offset);
    const IR::U32 index = AddressComponent(inst, 0);
    const IR::U32 voffset = AddressComponent(inst, 1);
    const IR::U32 soffset = AddressComponent(inst, 2);
    const bool swizzled = buffer.SwizzleEnable();
    const bool add_tid = buffer.AddTid();

    // Shortcut without a final shift. Dividing each term on its own is exact only if both stride
    // and constant offset are multiples of the element size. With stride 16, offset 4 and b = 2
    // the result is index * 4 + 1; with offset 6 the mask test fails and the general path below is
    // taken.
    if (flags.index_enable && !flags.voffset_enable && soffset.IsImmediate() && !swizzled &&
        !add_tid && (stride & mask) == 0 && ((f + soffset.U32()) & mask) == 0) {
        const IR::U32 scaled = MulOf(ir, index, ir.Imm32(stride >> b));
        return AddOf(ir, scaled, ir.Imm32((f + soffset.U32()) >> b));
    }

    // Without index_enable the element starts at 0, so the stride contributes nothing unless the
    // thread id is added.
    IR::U32 element = flags.index_enable ? AddOf(ir, index, ir.Imm32(0u)) : ir.Imm32(0u);
    if (add_tid) {
        if (info.l_stage != SwStage::Compute) {
            Gcn::Refuse("Thread ID buffer addressing is not supported outside of compute.");
        }
        // The lane is added before the stride is applied, so each lane reaches its own record:
        // index 2 in lane 5 addresses record 7.
        element = ir.IAdd(element, ir.LaneId());
    }
    // The instruction offset and the scalar offset are summed first, so that two constants fold
    // into one before the register offset joins them.
    IR::U32 offset = AddOf(ir, ir.Imm32(f), soffset);
    if (flags.voffset_enable) offset = AddOf(ir, offset, voffset);

    IR::U32 address;
    if (!swizzled) {
        address = AddOf(ir, MulOf(ir, element, ir.Imm32(stride)), offset);
    } else {
        // Elements are grouped in blocks of index_stride, and within a block the pieces of
        // element_size bytes from neighbouring elements lie side by side. With stride 16, pieces
        // of 4 bytes, 8 elements per block, element 10 and offset 6: block is 16, aligned is 4,
        // and the address is (16 + 4) * 8 + 2 * 4 + 2 = 170.
        const u32 element_size = 2u << buffer.ElementSize();
        const u32 index_stride = 8u << buffer.IndexStride();
        const IR::U32 e = ir.Imm32(element_size);
        const IR::U32 n = ir.Imm32(index_stride);
        const IR::U32 block = ir.IMul(ir.IDiv(element, n), ir.Imm32(stride));
        const IR::U32 aligned = ir.IMul(ir.IDiv(offset, e), e);
        address =
            ir.IAdd(ir.IAdd(ir.IMul(ir.IAdd(block, aligned), n), ir.IMul(ir.IMod(element, n), e)),
                    ir.IMod(offset, e));
    }
    if (b == 0) return address;
    // The shift rounds down: byte address 7 with b = 2 gives element 1.
    if (address.IsImmediate()) return ir.Imm32(address.U32() >> b);
    return IR::U32{ir.ShiftRightLogical(address, ir.Imm32(b))};
}

// The view a sample sees: the array types without the array bit are their
// single-layer forms.
ImageType SampleViewType(ImageType type, bool is_array) {
    if (is_array) return type;
    switch (type) {
    case ImageType::Color1DArray:
        return ImageType::Color1D;
    case ImageType::Color2DArray:
        return ImageType::Color2D;
    case ImageType::Color2DMsaaArray:
        return ImageType::Color2DMsaa;
    default:
        return type;
    }
}

// The result refers into info.images, so it holds only as long as that list is not changed.
const ImageResource& ImageEntry(const Info& info, u32 index) {
    if (index >= info.images.size()) Gcn::Refuse("Image binding {} past the images", index);
    return info.images[index];
}

// Takes argument i of the defining instruction, which therefore has to be the one that constructs
// the composite. An immediate is refused.
Value ComponentOf(const Value& composite, u32 i) {
    if (!composite.IsInst() || composite.Inst()->NumArgs() <= i) {
        Gcn::Refuse("Image operand without component {}", i);
    }
    return composite.Inst()->Arg(i);
}

// Shuffle indices 0 to 3 pick from the first vector and 4 to 7 from the second, so the sharp's
// selectors serve as indices unchanged: 0 gives 0.0, 1 gives 1.0, and 4 to 7 give the texel's
// components. Selectors (6, 5, 4, 1) yield z, y, x and 1.0. The order of the constants must stay
// as it is.
Value ApplySwizzle(IR::IREmitter& ir, const Value& value, const AmdGpu::CompMapping& swizzle) {
    const Value constants =
        ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(1.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
    return ir.CompositeShuffle(constants, value, swizzle[0], swizzle[1], swizzle[2], swizzle[3]);
}

// Memory component j takes the value component whose selector names it.
Value ApplyInverseSwizzle(IR::IREmitter& ir, const Value& value,
                          const AmdGpu::CompMapping& swizzle) {
    u32 selectors[4];
    for (u32 j = 0; j < 4; ++j) {
        // A memory component that no selector names keeps index 0 and is written as 0.0.
        selectors[j] = 0;
        for (u32 i = 0; i < 4; ++i) {
            // For the mapping (6, 5, 4, 7), memory component 0 looks for 4, finds it at i = 2 and
            // takes index 6, the value's third component. If several selectors name the same
            // component, the lowest i wins.
            if (swizzle[i] == 4 + j) {
                selectors[j] = 4 + i;
                break;
            }
        }
    }
    const Value constants =
        ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(1.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
    return ir.CompositeShuffle(constants, value, selectors[0], selectors[1], selectors[2],
                               selectors[3]);
}

// A single part stays a scalar, with no composite around it. The default reads four parts, so
// count must be 1 to 4 and that many entries must be filled.
Value Join(IR::IREmitter& ir, const Value* parts, u32 count) {
    switch (count) {
    case 1:
        return parts[0];
    case 2:
        return ir.CompositeConstruct(parts[0], parts[1]);
    case 3:
        return ir.CompositeConstruct(parts[0], parts[1], parts[2]);
    default:
        return ir.CompositeConstruct(parts[0], parts[1], parts[2], parts[3]);
    }
}

// Handles reads, writes, level queries and the remaining accesses such as atomics. The four
// address components are positional: coordinates first, then a level or a sample index, depending
// on type and flags.
void PatchImageStorageArgs(Inst& inst, const ImageResource& entry, const AmdGpu::Image& image) {
    IR::IREmitter ir = EmitterAt(inst);
    auto flags = IR::TextureInstInfo::FromRaw(inst.Flags<u32>());
    const Value coords = inst.Arg(1);
    const ImageType type = image.GetType();
    const bool a = entry.is_array;
    Value c[4];
    // All four are fetched whatever the type, so even a 1D access must come with a four-component
    // composite.
    for (u32 i = 0; i < 4; ++i) {
        c[i] = ComponentOf(coords, i);
    }
    u32 count = 0;
    u32 next = 0;
    // Stays -1 for images that are not multisampled; this also decides below whether a level may
    // be passed.
    int sample_component = -1;
    switch (type) {
    case ImageType::Color1D:
        count = 1;
        break;
    case ImageType::Color1DArray:
        // An array sharp bound without the array flag loses its slice, and the component after x
        // is then taken as the level.
        count = a ? 2 : 1;
        break;
    case ImageType::Color2D:
        count = 2;
        break;
    case ImageType::Color2DArray:
        count = a ? 3 : 2;
        break;
    case ImageType::Color3D:
    case ImageType::Cube:
        count = 3;
        break;
    case ImageType::Color2DMsaaArray:
        if (a) {
            count = 3;
            // x, y and slice come first, the sample index last.
            sample_component = 3;
            break;
        }
        [[fallthrough]];
    case ImageType::Color2DMsaa:
        count = 2;
        // A level, if present, sits in c[2] and pushes the sample index to c[3]; otherwise the
        // sample index is c[2].
        sample_component = flags.has_lod ? 3 : 2;
        if (flags.has_lod) {
            const Value mip = c[2];
            // Only a constant 0 passes. IsInst has to be tested first, since U32 reads an
            // immediate.
            if (mip.IsInst() || mip.U32() != 0) {
                Gcn::Refuse("Encountered a _mip instruction with MSAA image, and mipid is "
                            "non-zero");
            }
            LOG_WARNING(Render_Recompiler, "Encountered a _mip instruction with MSAA image, and "
                                           "mipid is 0, skipping LoD");
            // flags is a decoded copy, so the change is written back to the instruction as well;
            // the copy is what the read below is given.
            flags.has_lod = 0;
            inst.SetFlags(flags.Raw());
        }
        break;
    default:
        Gcn::Refuse("Unknown image type {}", static_cast<u32>(type));
    }
    next = count;
    const Value coordinates = Join(ir, c, count);
    const Opcode op = inst.GetOpcode();
    if (op == Opcode::ImageQueryLod) {
        // Float coordinates, and no level or sample.
        inst.SetArg(1, coordinates);
        return;
    }
    IR::U32 level{};
    // The level follows the coordinates directly: c[2] for a plain 2D image, c[3] for a 2D array.
    // An entry whose mip_storage is 2 gets no level even if the flag is set.
    if (flags.has_lod && entry.mip_storage != 2 && sample_component < 0) {
        level = IR::U32{c[next]};
    }
    IR::U32 sample{};
    if (sample_component >= 0) sample = IR::U32{c[sample_component]};

    const AmdGpu::NumberConversion conversion =
        AmdGpu::RequireNumberConversion(image.RawNumberFormat(), image.RawDataFormat());
    if (op == Opcode::ImageRead) {
        Value texel = ir.ImageRead(inst.Arg(0), coordinates, level, sample, flags);
        // Only entries marked is_written have the destination select applied in the shader. The
        // write branch uses the inverse, so with a plain reordering such as (6, 5, 4, 7) a value
        // written and read back returns to its own components.
        if (entry.is_written) texel = ApplySwizzle(ir, texel, image.DstSelect());
        texel = IR::ApplyReadNumberConversionVec4(ir, texel, conversion);
        inst.ReplaceUsesWith(texel);
        return;
    }
    // From here on the instruction is edited in place; anything but a write has only its
    // coordinates replaced.
    inst.SetArg(1, coordinates);
    if (op == Opcode::ImageWrite) {
        // Level and sample are stored even when empty, replacing whatever the arguments held.
        inst.SetArg(2, level);
        inst.SetArg(3, sample);
        Value texel = inst.Arg(4);
        if (entry.is_written) texel = ApplyInverseSwizzle(ir, texel, image.DstSelect());
        inst.SetArg(4, IR::ApplyWriteNumberConversionVec4(ir, texel, conversion));
    }
}

// Address component i of ImageSampleRaw: 0 to 11 in the three groups of
// four, 12 the last argument.
IR::F32 SampleComponent(const Inst& inst, u32 i) {
    if (i > 12) Gcn::Refuse("Image sample needs address component {}", i);
    if (i == 12) return IR::F32{inst.Arg(5)};
    // Arguments 2 to 4 are the groups: component 6 is element 2 of argument 3.
    const Value group = inst.Arg(2 + i / 4);
    if (!group.IsInst() || group.Inst()->NumArgs() <= i % 4) {
        Gcn::Refuse("Image sample address group without its components");
    }
    return IR::F32{group.Inst()->Arg(i % 4)};
}

// Offsets are 6-bit signed fields at bits 0, 8 and 16.
Value SampleOffsets(IR::IREmitter& ir, const Inst& inst, ImageType view) {
    // The packed offsets are always the first address component. They arrive typed as F32 though
    // the bits are an integer, so a bit cast is looked through and an immediate is reinterpreted.
    const Value packed = SampleComponent(inst, 0);
    IR::U32 bits;
    if (packed.IsInst()) {
        if (packed.Inst()->GetOpcode() != Opcode::BitCastF32U32) {
            Gcn::Refuse("Packed image offsets not from a bit cast");
        }
        bits = IR::U32{packed.Inst()->Arg(0)};
    }
    const auto field = [&](u32 shift) -> Value {
        if (!packed.IsInst()) {
            const u32 raw = (std::bit_cast<u32>(packed.F32()) >> shift) & 0x3F;
            // Shifting up to the sign bit and arithmetically back extends the sign: 0x3F becomes
            // -1, 0x1F stays 31.
            return ir.Imm32(static_cast<u32>(static_cast<s32>(raw << 26) >> 26));
        }
        return ir.BitFieldExtract(bits, ir.Imm32(shift), ir.Imm32(6u), true);
    };
    // Slices and cube faces take no offset, so array views use as many fields as their
    // single-layer forms and a cube uses two.
    switch (view) {
    case ImageType::Color1D:
    case ImageType::Color1DArray:
        return field(0);
    case ImageType::Color2D:
    case ImageType::Cube:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaa:
        return ir.CompositeConstruct(field(0), field(8));
    case ImageType::Color3D:
        return ir.CompositeConstruct(field(0), field(8), field(16));
    default:
        Gcn::Refuse("Image offsets on a view of type {}", static_cast<u32>(view));
    }
}

// Counts the slice or face as a coordinate, unlike the offset and derivative counts. A
// multisampled array view is refused here.
u32 CoordinateCount(ImageType view) {
    switch (view) {
    case ImageType::Color1D:
        return 1;
    case ImageType::Color3D:
    case ImageType::Cube:
    case ImageType::Color2DArray:
        return 3;
    case ImageType::Color2D:
    case ImageType::Color1DArray:
    case ImageType::Color2DMsaa:
        return 2;
    default:
        Gcn::Refuse("Image sample on a view of type {}", static_cast<u32>(view));
    }
}

// Walks the address components with the cursor e in a fixed order: offsets, bias, reference,
// derivatives, coordinates, level or clamp. An absent operand takes no slot, so the reads must
// keep this order. A 2D depth sample with offset and level has its offsets at 0, reference at 1,
// coordinates at 2 and 3, and level at 4.
void PatchImageSampleArgs(Inst& inst, const Info& info, const ImageResource& entry,
                          const AmdGpu::Image& image) {
    IR::IREmitter ir = EmitterAt(inst);
    const auto flags = IR::TextureInstInfo::FromRaw(inst.Flags<u32>());
    const u32 binding = inst.Arg(0).U32();
    // The upper half of the binding selects the sampler, the lower half the image: 0x00020005 is
    // sampler 2 with image 5.
    const u32 sampler_index = binding >> 16;
    if (sampler_index >= info.samplers.size()) Gcn::Refuse("Sampler binding past the samplers");
    const AmdGpu::Sampler sampler = info.samplers[sampler_index].GetSharp(info);
    const ImageType view = SampleViewType(image.GetType(), entry.is_array);
    // Checked up front, even if this sample never gets as far as component 12.
    if (inst.Arg(5).Type() != Type::F32) Gcn::Refuse("Image sample with a last address not F32");

    u32 e = 0;
    Value offsets{};
    if (flags.has_offset) {
        offsets = SampleOffsets(ir, inst, view);
        e = 1;
    }
    const IR::F32 bias = flags.has_bias ? SampleComponent(inst, e++) : IR::F32{};
    const IR::F32 dref = flags.is_depth ? SampleComponent(inst, e++) : IR::F32{};
    Value dpdx{};
    Value dpdy{};
    if (flags.has_derivatives) {
        u32 n = 0;
        switch (view) {
        case ImageType::Color1D:
        case ImageType::Color1DArray:
            n = 1;
            break;
        case ImageType::Color2D:
        case ImageType::Cube:
        case ImageType::Color2DArray:
        case ImageType::Color2DMsaa:
            n = 2;
            break;
        case ImageType::Color3D:
            n = 3;
            break;
        default:
            Gcn::Refuse("Image derivatives on a view of type {}", static_cast<u32>(view));
        }
        Value x[3];
        Value y[3];
        // All x derivatives precede all y derivatives, hence two loops: a 2D view starting at e =
        // 0 has x in 0 and 1, y in 2 and 3.
        for (u32 i = 0; i < n; ++i)
            x[i] = SampleComponent(inst, e++);
        for (u32 i = 0; i < n; ++i)
            y[i] = SampleComponent(inst, e++);
        dpdx = Join(ir, x, n);
        dpdy = Join(ir, y, n);
    }

    const bool unnormalized = sampler.ForceUnnormalized() || flags.is_unnormalized;
    const bool multisampled = view == ImageType::Color2DMsaa;
    const u32 count = CoordinateCount(view);
    Value size{};
    // The extent is needed only to convert: normalized coordinates to texels for a multisampled
    // read, or texel coordinates to normalized ones for a sampler. In the other two cases size
    // stays empty and extent must not be called.
    if (multisampled != unnormalized) {
        size = ir.ImageQueryDimension(inst.Arg(0), ir.Imm32(0u), ir.Imm1(false), flags);
    }
    // Reads at e + k without moving the cursor, which advances once after the loop. With a width
    // of 1920, a multisampled view turns 0.5 into texel 960, and an unnormalized sample turns 960
    // into 0.5.
    const auto coordinate = [&](u32 k, bool raw) -> Value {
        const IR::F32 r = SampleComponent(inst, e + k);
        if (raw) return r;
        const auto extent = [&] {
            return IR::F32{ir.ConvertUToF(32, 32, ir.CompositeExtract(size, k))};
        };
        if (multisampled) {
            return unnormalized ? ir.ConvertFToU(32, r) : ir.ConvertFToU(32, ir.FPMul(r, extent()));
        }
        return unnormalized ? Value{ir.FPDiv(r, extent())} : Value{r};
    };
    Value parts[3];
    const bool layered = view == ImageType::Cube || view == ImageType::Color2DArray;
    for (u32 k = 0; k < count; ++k) {
        // With raw_slice set, the third coordinate of a cube or 2D array view is passed on
        // unscaled.
        parts[k] = coordinate(k, layered && k == 2 && info.Options().raw_slice);
    }
    const Value coords = Join(ir, parts, count);
    e += count;

    if (flags.has_lod && flags.has_lod_clamp) Gcn::Refuse("Image sample with a level and a clamp");
    IR::F32 level{};
    bool explicit_level = false;
    // An address level takes a slot and wins over force_level0, which supplies 0.0 and leaves the
    // cursor alone.
    if (flags.has_lod) {
        level = SampleComponent(inst, e++);
        explicit_level = true;
    } else if (flags.force_level0) {
        level = ir.Imm32(0.0f);
        explicit_level = true;
    }
    const IR::F32 clamp = flags.has_lod_clamp ? SampleComponent(inst, e++) : IR::F32{};

    const Value handle = inst.Arg(0);
    Value texel;
    // The order of the tests matters: a multisampled view is read at sample 0 whatever the other
    // flags say, and gathers are chosen before gradients.
    if (multisampled) {
        texel = ir.ImageRead(handle, coords, {}, ir.Imm32(0u), flags);
    } else if (flags.is_gather) {
        texel = flags.is_depth ? ir.ImageGatherDref(handle, coords, offsets, dref, flags)
                               : ir.ImageGather(handle, coords, offsets, flags);
    } else if (flags.has_derivatives) {
        texel = ir.ImageGradient(handle, coords, dpdx, dpdy, offsets, clamp, flags);
    } else if (flags.is_depth) {
        // Bias reaches only the implicit-level forms; an explicit level replaces it.
        texel = explicit_level
                    ? ir.ImageSampleDrefExplicitLod(handle, coords, dref, level, offsets, flags)
                    : ir.ImageSampleDrefImplicitLod(handle, coords, dref, bias, offsets, flags);
    } else {
        texel = explicit_level ? ir.ImageSampleExplicitLod(handle, coords, level, offsets, flags)
                               : ir.ImageSampleImplicitLod(handle, coords, bias, offsets, flags);
    }
    texel = IR::ApplyReadNumberConversionVec4(
        ir, texel, AmdGpu::RequireNumberConversion(image.RawNumberFormat(), image.RawDataFormat()));
    const u32 data_format = static_cast<u32>(image.RawDataFormat());
    // Data formats 38 to 40 do not count as stored in sRGB, even with the Srgb number format. For
    // the others the forced degamma is skipped, as it would decode the texel a second time.
    const bool srgb_stored = image.RawNumberFormat() == AmdGpu::NumberFormat::Srgb &&
                             (data_format < 38 || data_format > 40);
    if (sampler.ForceDegamma() && !srgb_stored) texel = IR::ApplyForceDegamma(ir, texel);
    inst.ReplaceUsesWith(texel);
}

} // namespace

void PatchBufferArgs(Inst& inst, const Info& info) {
    const u32 binding = inst.Arg(0).U32();
    // Comes before the early return, so ReadConstBuffer has its binding checked too.
    if (binding >= info.buffers.size()) Gcn::Refuse("Buffer binding {} past the buffers", binding);
    if (inst.GetOpcode() == Opcode::ReadConstBuffer) return;
    const AmdGpu::Buffer buffer = info.buffers[binding].GetSharp(info);
    IR::IREmitter ir = EmitterAt(inst);
    // The triple in argument 1 is read before it is overwritten. An instruction can be patched
    // only once: on a second run the triple is gone and the shader is refused.
    inst.SetArg(1, CalculateBufferAddress(ir, inst, info, buffer, buffer.Stride()));
}

void PatchImageArgs(Inst& inst, const Info& info) {
    const Opcode op = inst.GetOpcode();
    if (op == Opcode::ImageQueryDimensions) return;
    // The mask drops the sampler index that a raw sample carries in the upper 16 bits.
    const ImageResource& entry = ImageEntry(info, inst.Arg(0).U32() & 0xFFFF);
    const AmdGpu::Image image = entry.GetSharp(info);
    if (op == Opcode::ImageSampleRaw) return PatchImageSampleArgs(inst, info, entry, image);
    PatchImageStorageArgs(inst, entry, image);
}

} // namespace Shader::Optimization
