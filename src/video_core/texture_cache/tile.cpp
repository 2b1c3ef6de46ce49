/*
 * Computes how large a tiled or linear mip chain is and moves its elements between linear order
 * and the GPU's tiled layouts. MakeTilingParams turns a tile mode into the pipe, bank and split
 * numbers that the address functions need, and TiledOffset maps one linear element index to a byte
 * offset by finding its mip, slice, sample and position. TileElements and DetileElements share one
 * templated mover, which reaches the same addresses faster by computing a base per micro tile and
 * adding a tabled offset for each element. The formulas in the address functions therefore
 * reappear in PlanMip, MacroTileBase and PlanRow, and both sets have to change together. The
 * shared state is two lookup tables of macro tile extents, built once and constant afterwards.
 */
#include "video_core/texture_cache/tile.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace VideoCore {

namespace {

using AmdGpu::ArrayMode;
using AmdGpu::MicroTileMode;
using AmdGpu::TileMode;

// The table is indexed by the log2 of the sample count, the tile mode, and the log2 of the bytes
// per element. Each entry is a width and height in elements: with 8 pipes, aspect 2, bank height 1
// and 16 banks it is 8 * 8 * 2 = 128 by 8 * 1 * 16 / 2 = 64.
MacroTileExtents BuildMacroTileExtents(bool alt) {
    MacroTileExtents table{};
    for (u32 samples_log2 = 0; samples_log2 < 4; ++samples_log2) {
        for (u32 mode = 0; mode < 27; ++mode) {
            const auto tile_mode = static_cast<TileMode>(mode);
            // Modes without macro tiles keep the zero pair from the initialiser, which
            // GetMacroTileExtents reports as a null pointer.
            if (!AmdGpu::IsMacroTiled(tile_mode)) {
                continue;
            }
            for (u32 bpp_log2 = 0; bpp_log2 < 5; ++bpp_log2) {
                const u32 m =
                    AmdGpu::CalculateMacrotileMode(tile_mode, 8u << bpp_log2, 1u << samples_log2);
                const u32 pipes = AmdGpu::GetPipeCount(alt ? AmdGpu::GetAltPipeConfig(tile_mode)
                                                           : AmdGpu::GetPipeConfig(tile_mode));
                const u32 aspect =
                    alt ? AmdGpu::GetAltMacrotileAspect(m) : AmdGpu::GetMacrotileAspect(m);
                const u32 bank_height =
                    alt ? AmdGpu::GetAltBankHeight(m) : AmdGpu::GetBankHeight(m);
                const u32 banks = alt ? AmdGpu::GetAltNumBanks(m) : AmdGpu::GetNumBanks(m);
                table[samples_log2][mode][bpp_log2] = {8 * pipes * aspect,
                                                       8 * bank_height * banks / aspect};
            }
        }
    }
    return table;
}

// Divides and multiplies rather than masking, so the alignment need not be a power of two, but it
// must not be zero. RoundUp(13, 8) is 20 / 8 * 8 = 16.
constexpr u64 RoundUp(u64 value, u64 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

constexpr u32 Bit(u32 value, u32 bit) {
    return (value >> bit) & 1;
}

// These modes are eight slices thick as macro tiles, yet their small mips are laid out four slices
// thick; ComputeImageSize uses this test to size them that way.
bool IsXThick(ArrayMode mode) {
    return mode == ArrayMode::Array2DTiledXThick || mode == ArrayMode::Array3DTiledXThick;
}

// Pixel orders within a micro tile: nibble k names the coordinate bit that
// becomes bit k of the index, 0-2 for x0-x2, 3-5 for y0-y2, 6-8 for z0-z2.
// The tiling programs carry the same words.
constexpr u32 ThinOrder = 0x76524130;

// The low six nibbles of each word are a permutation of 0 to 5, so the 64 positions of a thin tile
// get 64 different indexes; an edited word has to keep that property. Read from the lowest nibble,
// ThinOrder gives x0, y0, x1, y1, x2, y2, which interleaves x and y.
u32 NonThickOrder(MicroTileMode mode, u32 bpp) {
    if (mode == MicroTileMode::Display) {
        switch (bpp) {
        case 8:
            return 0x76534210;
        case 16:
            return 0x76543210;
        case 32:
            return 0x76542310;
        case 64:
            return 0x76542130;
        case 128:
            return 0x76542103;
        }
    } else if (mode == MicroTileMode::Rotated) {
        switch (bpp) {
        case 8:
            return 0x76201543;
        case 16:
            return 0x76210543;
        case 32:
            return 0x76215043;
        case 64:
            return 0x76521403;
        }
    }
    // Thin and depth share one order at every size. The orders the display
    // and rotated types lack (96 bits, rotated 128) take it too, so that
    // every element keeps a place of its own.
    return ThinOrder;
}

// Here all eight nibbles count, because a tile four slices thick also places z0 and z1. Each word
// is a permutation of 0 to 7. The last one serves every size above 16 bits other than 32, 96
// included.
u32 ThickOrder(u32 bpp) {
    if (bpp <= 16) {
        return 0x52764130;
    }
    return bpp == 32 ? 0x52746130 : 0x52741630;
}

// The 3D modes rotate pipes and banks per slice, the 2D modes banks only.
bool Is3DTiled(u32 array_mode) {
    return array_mode == 12 || array_mode == 13 || array_mode == 14;
}

bool Is2DTiled(u32 array_mode) {
    return array_mode == 4 || array_mode == 7 || array_mode == 8;
}

bool HasTileSplitRotation(u32 array_mode) {
    return array_mode == 4 || array_mode == 6 || array_mode == 11 || array_mode == 12;
}

// For these modes the pipe and bank are chosen from the position within the macro tile, so each
// macro tile of a slice repeats the same pattern. With a macro tile 128 wide, x = 130 counts as x
// = 2.
bool ReducesPrtCoordinates(u32 array_mode) {
    switch (array_mode) {
    case 5:
    case 6:
    case 9:
    case 10:
    case 11:
    case 15:
        return true;
    default:
        return false;
    }
}

// Configuration 0 has two pipes and every other value counts as eight, giving one or three pipe
// bits in the address. A new configuration needs an entry here and in ComputePipeFromCoord, or it
// gets eight pipes with no coordinate bits choosing among them.
u32 PipeCount(u32 pipe_config) {
    return pipe_config == 0 ? 2 : 8;
}

// No coordinate bit below bit 3 is used, so all elements of one 8 by 8 micro tile land on the same
// pipe; MacroTileBase depends on that. With configuration 12, x = 24 and y = 8, bit 0 is 1 ^ 1 ^ 1
// = 1, bit 1 is 1 ^ 0 = 1 and bit 2 is 0, which is pipe 3.
u32 ComputePipeFromCoord(const TilingParams& params, u32 x, u32 y, u32 slice) {
    u32 pipe = 0;
    switch (params.pipe_config) {
    case 0:
        pipe = Bit(x, 3) ^ Bit(y, 3);
        break;
    case 10:
        pipe = (Bit(x, 4) ^ Bit(y, 3) ^ Bit(x, 5)) | (Bit(x, 3) ^ Bit(y, 4)) << 1 |
               (Bit(x, 5) ^ Bit(y, 5)) << 2;
        break;
    case 12:
        pipe = (Bit(x, 3) ^ Bit(y, 3) ^ Bit(x, 4)) | (Bit(x, 4) ^ Bit(y, 4)) << 1 |
               (Bit(x, 5) ^ Bit(y, 5)) << 2;
        break;
    default:
        break;
    }
    const u32 pipes = PipeCount(params.pipe_config);
    if (Is3DTiled(params.array_mode)) {
        // The step is 3 for eight pipes and 1 for two, where pipes / 2 - 1 would be 0 and leave
        // the slices unrotated. With eight pipes, thick slice 2 gives 6, and the mask keeps the
        // XOR within the pipe count.
        const u32 rotation = std::max(1u, pipes / 2 - 1) * (slice / params.micro_tile_thickness);
        pipe ^= rotation & (pipes - 1);
    }
    return pipe;
}

u32 ComputeBankFromCoord(const TilingParams& params, u32 bank_swizzle, u32 x, u32 y, u32 slice,
                         u32 tile_split_slice) {
    const u32 pipes = PipeCount(params.pipe_config);
    // The x coordinate is counted in groups one bank wide across all pipes, and y in bank heights.
    // With bank width 1, bank height 1, 8 pipes and 8 banks, x = 64 gives tx = 1 and bank 1, while
    // y = 8 gives ty = 1 and bank 4.
    const u32 tx = x / (8 * params.bank_width * pipes);
    const u32 ty = y / (8 * params.bank_height);
    u32 bank = 0;
    switch (params.num_banks) {
    case 16:
        bank = (Bit(tx, 0) ^ Bit(ty, 3)) | (Bit(tx, 1) ^ Bit(ty, 2) ^ Bit(ty, 3)) << 1 |
               (Bit(tx, 2) ^ Bit(ty, 1)) << 2 | (Bit(tx, 3) ^ Bit(ty, 0)) << 3;
        break;
    case 8:
        bank = (Bit(tx, 0) ^ Bit(ty, 2)) | (Bit(tx, 1) ^ Bit(ty, 1) ^ Bit(ty, 2)) << 1 |
               (Bit(tx, 2) ^ Bit(ty, 0)) << 2;
        break;
    case 4:
        bank = (Bit(tx, 0) ^ Bit(ty, 1)) | (Bit(tx, 1) ^ Bit(ty, 0)) << 1;
        break;
    default:
        bank = Bit(tx, 0) ^ Bit(ty, 0);
        break;
    }
    const u32 thick_slice = slice / params.micro_tile_thickness;
    u32 slice_rotation = 0;
    if (Is2DTiled(params.array_mode)) {
        slice_rotation = (params.num_banks / 2 - 1) * thick_slice;
    } else if (Is3DTiled(params.array_mode)) {
        // Multiplying before dividing makes the bank advance each time the pipe rotation has gone
        // once round all pipes. With eight pipes, thick slices 0 to 2 give 0 and slice 3 gives 9 /
        // 8 = 1.
        slice_rotation = std::max(1u, pipes / 2 - 1) * thick_slice / pipes;
    }
    const u32 split_rotation =
        HasTileSplitRotation(params.array_mode) ? (params.num_banks / 2 + 1) * tile_split_slice : 0;
    // The swizzle and slice rotation are added first and the sum is then XORed in, so the two
    // steps can't be swapped. The mask drops any excess and needs a power-of-two bank count. With
    // 8 banks, bank 5, swizzle 2 and a slice rotation of 3, the result is 5 ^ 5 = 0; a split
    // rotation of 5 then makes it 5.
    return ((bank ^ (bank_swizzle + slice_rotation)) ^ split_rotation) & (params.num_banks - 1);
}

// The element's byte offset inside its micro tile.
u32 ElementOffset(const TilingParams& params, u32 bpp, u32 pixel_index, u32 sample,
                  u32 micro_tile_bytes) {
    const u32 element_bytes = bpp / 8;
    // Depth tiles keep all samples of a pixel together, other tiles keep all pixels of a sample
    // together. At 32 bits and 4 samples in a thin tile, pixel 1 of sample 2 is at 2 * 4 + 1 * 16
    // = 24 in a depth tile and at 2 * 256 + 4 = 516 in the others.
    if (params.micro_tile_mode == static_cast<u32>(MicroTileMode::Depth)) {
        return sample * element_bytes + pixel_index * element_bytes * params.num_samples;
    }
    return sample * (micro_tile_bytes / params.num_samples) + pixel_index * element_bytes;
}

} // namespace

// Both tables are filled during static initialisation. Until that has run they hold zeros, which a
// lookup would report as having no macro tile.
const MacroTileExtents macro_tile_extents = BuildMacroTileExtents(false);
const MacroTileExtents macro_tile_extents_alt = BuildMacroTileExtents(true);

const std::array<u32, 2>* GetMacroTileExtents(TileMode mode, u32 bpp, u32 num_samples, bool alt) {
    const u32 value = static_cast<u32>(mode);
    // These limits keep all three table indexes in range: samples of 1, 2, 4 or 8 give 0 to 3, and
    // 8 to 255 bits give 0 to 4.
    if (num_samples == 0 || num_samples > 8 || !std::has_single_bit(num_samples) || bpp < 8 ||
        bpp > 255 || value >= 27) {
        return nullptr;
    }
    const u32 samples_log2 = static_cast<u32>(std::countr_zero(num_samples));
    // The size is rounded down to a power of two, so 96-bit elements use the 64-bit entry: a bit
    // width of 7, minus 1, minus 3, is 3.
    const u32 bpp_log2 = static_cast<u32>(std::bit_width(bpp)) - 1 - 3;
    const auto& entry =
        (alt ? macro_tile_extents_alt : macro_tile_extents)[samples_log2][value][bpp_log2];
    return entry[0] == 0 || entry[1] == 0 ? nullptr : &entry;
}

// Each mip is measured on its own and placed directly after the one before it. The caller's mips
// array must have room for num_mips entries. When the result is false, total_size and
// fallback_mips are left unwritten, but entries of mips may already have been filled in.
bool ComputeImageSize(u32 width, u32 height, u32 depth, u32 num_mips, u32 num_layers, u32 bpp,
                      u32 num_samples, bool is_block, bool pow2, bool alt_tile, TileMode tile_mode,
                      ArrayMode array_mode, u32& total_size, u32& fallback_mips, MipInfo* mips) {
    if (num_mips == 0 || num_mips > 16 || num_layers == 0 || bpp == 0 || num_samples == 0 ||
        width == 0 || height == 0 || depth == 0 || array_mode == ArrayMode::ArrayLinearGeneral ||
        static_cast<u32>(array_mode) > 15) {
        return false;
    }
    const u32 array_thickness = AmdGpu::GetMicroTileThickness(array_mode);
    const bool macro = static_cast<u32>(array_mode) >= 4;
    u64 total = 0;
    u32 fallback = 0;
    for (u32 i = 0; i < num_mips; ++i) {
        u64 w = width >> i;
        u64 h = height >> i;
        u64 d = depth >> i;
        // From here on w and h count 4 by 4 blocks, rounded up, so a width of 10 is 3 blocks. This
        // comes before the padding, so with pow2 set a width of 20 is 5 blocks and then 8. A
        // dimension shifted down to 0 stays 0 here and is raised to 1 by pad.
        if (is_block) {
            w = (w + 3) / 4;
            h = (h + 3) / 4;
        }
        const auto pad = [pow2](u64 value) {
            if (pow2) {
                return value < 2 ? u64{1} : std::bit_ceil(value);
            }
            return std::max<u64>(value, 1);
        };
        w = pad(w);
        h = pad(h);
        d = pad(d);
        u64 pitch = 0;
        u64 rows = 0;
        u64 size = 0;
        u64 thickness = 1;
        bool micro = array_mode == ArrayMode::Array1DTiledThin1 ||
                     array_mode == ArrayMode::Array1DTiledThick;
        if (array_mode == ArrayMode::ArrayLinearAligned) {
            const u64 e = (bpp + 7) / 8;
            // The pitch is aligned to 64 bytes' worth of elements but to no fewer than 8 elements,
            // and below, sa is 256 bytes' worth but no fewer than 64.
            const u64 pa = 64 / e < 9 ? 8 : 64 / e;
            const u64 sa = 256 / e < 65 ? 64 : 256 / e;
            pitch = RoundUp(w, pa);
            // Padding the pitch alone makes the whole slice a multiple of sa elements. At 32 bits,
            // width 100 and height 1, the pitch starts at 112; 112 % 64 is 48, so it grows to 128
            // and the size is 512 bytes.
            while ((h * num_samples * pitch) % sa != 0) {
                pitch += pa;
            }
            size = (h * num_samples * pitch * bpp + 7) / 8;
            rows = h;
        } else if (macro) {
            const std::array<u32, 2>* extent =
                GetMacroTileExtents(tile_mode, bpp, num_samples, alt_tile);
            if (extent == nullptr) {
                return false;
            }
            const u64 ew = (*extent)[0];
            const u64 eh = (*extent)[1];
            // A later mip smaller than one macro tile in either direction is stored in micro
            // tiles, and its bit tells the address code so. Mip 0 is exempt and is rounded up to a
            // full macro tile instead. With 128 by 64 tiles, a 256 by 256 image of four mips has
            // mips 2 and 3 fall back, giving 0b1100.
            if (i > 0 && (w < ew || h < eh)) {
                micro = true;
                fallback |= 1u << i;
            } else {
                pitch = RoundUp(w, ew);
                rows = RoundUp(h, eh);
                size = (u64{bpp} * num_samples * pitch * rows + 7) / 8;
                thickness = array_thickness;
            }
        }
        if (micro) {
            pitch = RoundUp(w, 8);
            rows = RoundUp(h, 8);
            // The cap of four slices must agree with the min(thickness, 4) in TiledOffset and
            // PlanMip, otherwise the offsets of a fallen-back mip would not match the size given
            // here.
            thickness = IsXThick(array_mode) ? 4 : array_thickness;
            size = u64{bpp} * num_samples * rows * pitch / 8;
            // Each run of thickness slices has to fill whole 256-byte units, and the pitch is
            // widened by a micro tile until it does. An 8 by 8 thin mip of 8-bit elements takes 64
            // bytes, so its pitch grows to 32 and the slice to 256 bytes.
            while (((size * thickness) & 0xFF) != 0) {
                pitch += 8;
                size = u64{bpp} * num_samples * rows * pitch / 8;
            }
        }
        // The size was already computed in blocks and is not touched; just the reported pitch and
        // rows go back to texels. The floor of 32 shows in the rows of a linear mip, where one row
        // of blocks would otherwise report 4.
        if (is_block) {
            pitch = std::max<u64>(32, 4 * pitch);
            rows = std::max<u64>(32, 4 * rows);
        }
        // Up to here size covers one slice. Depth and layers are multiplied and then padded to
        // whole thick tiles, so 5 slices at thickness 4 take the space of 8.
        const u64 slices = RoundUp(d * num_layers, thickness);
        size *= slices;
        // The sums are kept in 64 bits so that they can be compared with the narrower MipInfo
        // fields before the casts below cut them. The running total is tested as well, since it
        // becomes the next mip's offset.
        if (pitch > 0xFFFF || rows > 0xFFFF || size > 0xFFFFFFFFull ||
            total + size > 0xFFFFFFFFull) {
            return false;
        }
        mips[i] = MipInfo{static_cast<u32>(size), static_cast<u16>(pitch), static_cast<u16>(rows),
                          static_cast<u32>(total)};
        total += size;
    }
    total_size = static_cast<u32>(total);
    fallback_mips = fallback;
    return true;
}

TilingParams MakeTilingParams(TileMode mode, u32 bpp, u32 num_samples, bool tiler) {
    const ArrayMode array_mode = AmdGpu::GetArrayMode(mode);
    const MicroTileMode micro = AmdGpu::GetMicroTileMode(mode);
    TilingParams params{};
    params.num_samples = num_samples;
    params.micro_tile_mode = static_cast<u32>(micro);
    params.micro_tile_thickness = AmdGpu::GetMicroTileThickness(array_mode);
    params.is_tiler = tiler ? 1 : 0;
    params.array_mode = static_cast<u32>(array_mode);
    // The pipe, bank and split fields are filled in for macro tiled modes alone. The macro address
    // functions divide by several of them, so callers have to test IsMacro first, as TiledOffset
    // and PlanMip do.
    if (params.IsMacro()) {
        const u32 m = AmdGpu::CalculateMacrotileMode(mode, bpp, num_samples);
        params.pipe_config = AmdGpu::GetPipeConfig(mode);
        params.bank_width = AmdGpu::GetBankWidth(m);
        params.bank_height = AmdGpu::GetBankHeight(m);
        params.num_banks = AmdGpu::GetNumBanks(m);
        params.num_bank_bits = static_cast<u32>(std::bit_width(params.num_banks)) - 1;
        params.tile_split_bytes = AmdGpu::CalculateTileSplit(mode, array_mode, micro, bpp);
        params.macro_tile_aspect = AmdGpu::GetMacrotileAspect(m);
    }
    return params;
}

// The low three bits of x, y and z are packed into one word, then picked out in the order the mode
// and size ask for. With ThinOrder, x = 3 and y = 1 set x0, x1 and y0, which become index bits 0,
// 2 and 1, so the index is 7.
u32 ComputePixelIndexWithinMicroTile(u32 x, u32 y, u32 z, u32 bpp, u32 thickness,
                                     MicroTileMode mode) {
    const u32 coordinates = (x & 7) | (y & 7) << 3 | (z & 7) << 6;
    const u32 order = mode == MicroTileMode::Thick ? ThickOrder(bpp) : NonThickOrder(mode, bpp);
    // A thin tile has no z bits; a thick one two, an extra-thick one three.
    const u32 bits = thickness == 1 ? 6 : 8;
    u32 index = 0;
    for (u32 k = 0; k < bits; ++k) {
        index |= Bit(coordinates, (order >> (4 * k)) & 0xF) << k;
    }
    // The order words have eight nibbles and none left for a ninth bit, so z2 is always the top
    // bit of an eight-slice tile, whose indexes reach 511.
    if (thickness == 8) {
        index |= Bit(z, 2) << 8;
    }
    return index;
}

// Tiles are stored row after row, and the result is relative to the start of the mip. At 32 bits,
// one sample, thin tiles and a 64 by 64 mip, x = 9, y = 8, slice 1 is 16384 for the slice, plus 9
// tiles of 256 bytes, plus 4 for pixel 1, or 18692. The pitch must be a multiple of 8, since
// tiles_per_row drops any remainder. The extra argument adds bytes within the element.
u32 ComputeSurfaceAddrFromCoordMicroTiled(const TilingParams& params, u32 bpp, u32 x, u32 y,
                                          u32 slice, u32 sample, u32 pitch, u32 height,
                                          u32 thickness, u32 extra) {
    const u32 element_bytes = bpp / 8;
    const u32 micro_tile_bytes = 64 * thickness * element_bytes * params.num_samples;
    const u32 slice_bytes = pitch * height * thickness * element_bytes * params.num_samples;
    const u32 tiles_per_row = pitch / 8;
    const u32 pixel_index = ComputePixelIndexWithinMicroTile(
        x, y, slice, bpp, thickness, static_cast<MicroTileMode>(params.micro_tile_mode));
    const u32 element_offset =
        ElementOffset(params, bpp, pixel_index, sample, micro_tile_bytes) + extra;
    return (slice / thickness) * slice_bytes +
           ((y / 8) * tiles_per_row + x / 8) * micro_tile_bytes + element_offset;
}

// Works out where the element lies inside the memory of its own pipe and bank, then merges the
// pipe and bank numbers into that address. Until the return statement, every offset and byte count
// here is for one pipe and bank pair, not for the whole surface.
u32 ComputeSurfaceAddrFromCoordMacroTiled(const TilingParams& params, u32 bpp, u32 bank_swizzle,
                                          u32 x, u32 y, u32 slice, u32 sample, u32 pitch,
                                          u32 height, u32 extra) {
    const u32 thickness = params.micro_tile_thickness;
    const u32 element_bytes = bpp / 8;
    u32 micro_tile_bytes = 64 * thickness * element_bytes * params.num_samples;
    const u32 pixel_index = ComputePixelIndexWithinMicroTile(
        x, y, slice, bpp, thickness, static_cast<MicroTileMode>(params.micro_tile_mode));
    u32 element_offset = ElementOffset(params, bpp, pixel_index, sample, micro_tile_bytes) + extra;

    // Only thin tiles split: a thick or extra-thick tile stays whole however
    // far it outgrows the split.
    u32 slices_per_tile = 1;
    u32 tile_split_slice = 0;
    // A tile larger than the split is cut into parts that are stored in separate planes. A
    // 2048-byte tile with a 1024-byte split has two parts, and byte 1300 falls in part 1 at offset
    // 276. From here on micro_tile_bytes is the size of one part.
    if (thickness == 1 && micro_tile_bytes > params.tile_split_bytes) {
        slices_per_tile = micro_tile_bytes / params.tile_split_bytes;
        tile_split_slice = element_offset / params.tile_split_bytes;
        element_offset %= params.tile_split_bytes;
        micro_tile_bytes = params.tile_split_bytes;
    }

    const u32 pipes = PipeCount(params.pipe_config);
    const u32 pipe_bits = static_cast<u32>(std::bit_width(pipes)) - 1;
    const u32 macro_tile_pitch = 8 * params.bank_width * pipes * params.macro_tile_aspect;
    const u32 macro_tile_height =
        8 * params.bank_height * params.num_banks / params.macro_tile_aspect;
    // Dividing by pipes times banks leaves the share of one pair. A 128 by 64 macro tile has 16 *
    // 8 = 128 micro tiles; with 8 pipes and 16 banks each pair holds exactly one, so the share is
    // 256 bytes for 256-byte tiles.
    const u32 macro_tile_bytes = micro_tile_bytes * (macro_tile_pitch / 8) *
                                 (macro_tile_height / 8) / (pipes * params.num_banks);
    const u32 macro_tiles_per_row = pitch / macro_tile_pitch;
    const u32 macro_tile_offset =
        ((y / macro_tile_height) * macro_tiles_per_row + x / macro_tile_pitch) * macro_tile_bytes;
    const u32 slice_bytes = macro_tiles_per_row * (height / macro_tile_height) * macro_tile_bytes;
    // Each split part takes a full plane, and all parts of one slice come before the next slice.
    // With two parts, part 1 of thin slice 3 is in plane 1 + 2 * 3 = 7.
    const u32 slice_offset =
        slice_bytes * (tile_split_slice + slices_per_tile * (slice / thickness));
    const u32 tile_row = (y / 8) % params.bank_height;
    const u32 tile_column = (x / 8 / pipes) % params.bank_width;
    const u32 tile_offset = (tile_row * params.bank_width + tile_column) * micro_tile_bytes;
    const u32 total = slice_offset + macro_tile_offset + element_offset + tile_offset;

    // The coordinates may be reduced only now, because the macro tile offset above needs the full
    // x and y while the pipe and bank need the reduced ones.
    if (ReducesPrtCoordinates(params.array_mode)) {
        x %= macro_tile_pitch;
        y %= macro_tile_height;
    }
    const u32 pipe = ComputePipeFromCoord(params, x, y, slice);
    const u32 bank = ComputeBankFromCoord(params, bank_swizzle, x, y, slice, tile_split_slice);
    // The pipe and bank numbers are inserted above the low 8 bits, so consecutive 256-byte units
    // of one pair lie apart in memory. With 8 pipes and 16 banks, total 0x1234, pipe 5 and bank 9
    // give 0x34, 0x500, 0x4800 and 0x12 << 15, together 0x94D34.
    return (total % 256) | pipe << 8 | bank << (8 + pipe_bits) |
           (total / 256) << (8 + pipe_bits + params.num_bank_bits);
}

// The index runs through the linear data of the whole mip chain, padding included. An index past
// the last mip, or one in a mip with no pitch or height, has no tiled place and gives an empty
// result. At least 8 bits per element are needed, as the mip sizes are divided by bpp / 8.
std::optional<u32> TiledOffset(const TilingParams& params, const TilingInfo& info, u32 bpp,
                               u64 index, u32 extra) {
    const u32 element_bytes = bpp / 8;
    const u32 num_mips = std::min<u32>(info.num_mips, 16);
    u32 mip = 0;
    while (mip < num_mips && index >= info.mips[mip].size / element_bytes) {
        index -= info.mips[mip].size / element_bytes;
        ++mip;
    }
    if (mip == num_mips) {
        return std::nullopt;
    }
    const MipInfo& entry = info.mips[mip];
    const u32 pitch = entry.pitch;
    const u32 height = entry.height;
    if (pitch == 0 || height == 0) {
        return std::nullopt;
    }
    const u32 texel = static_cast<u32>(index);
    const u32 x = texel % pitch;
    const u32 y = (texel / pitch) % height;
    const u32 plane = texel / (pitch * height);
    // The samples of a slice are consecutive planes in linear order, and the slices follow one
    // another. With two samples, plane 5 is sample 1 of slice 2.
    const u32 sample = plane % params.num_samples;
    const u32 slice = plane / params.num_samples;
    if (!params.IsMacro()) {
        return entry.offset +
               ComputeSurfaceAddrFromCoordMicroTiled(params, bpp, x, y, slice, sample, pitch,
                                                     height, params.micro_tile_thickness, extra);
    }
    // A mip too small for macro tiles is addressed as micro tiled even though the mode is macro
    // tiled, with the same cap of four slices its size was computed with.
    if ((info.micro_tiled_mips >> mip) & 1) {
        return entry.offset + ComputeSurfaceAddrFromCoordMicroTiled(
                                  params, bpp, x, y, slice, sample, pitch, height,
                                  std::min(params.micro_tile_thickness, 4u), extra);
    }
    return entry.offset + ComputeSurfaceAddrFromCoordMacroTiled(params, bpp, info.bank_swizzle, x,
                                                                y, slice, sample, pitch, height,
                                                                extra);
}

namespace {

template <bool Tiler>
void Move(const u8* from, std::size_t from_size, u8* to, std::size_t to_size, u64 linear, u64 tiled,
          u32 unit) {
    const u64 src = Tiler ? linear : tiled;
    const u64 dst = Tiler ? tiled : linear;
    // An element that would cross the end of either buffer is skipped without notice, and its
    // destination bytes keep what they held.
    if (src + unit <= from_size && dst + unit <= to_size) {
        std::memcpy(to + dst, from + src, unit);
    }
}

// One element at a time through the address function. False once an element
// has no tiled place: the elements after it have none either.
template <bool Tiler>
bool MoveTexels(const TilingParams& params, const TilingInfo& info, u32 bpp, const u8* from,
                std::size_t from_size, u8* to, std::size_t to_size, u64 begin, u64 end) {
    // Twelve-byte elements move one dword at a time: a dword never straddles
    // a 256-byte interleave, a whole element may.
    const u32 unit = bpp == 96 ? 4 : bpp / 8;
    const u32 units = bpp == 96 ? 3 : 1;
    const u64 element_bytes = bpp / 8;
    for (u64 index = begin; index < end; ++index) {
        for (u32 j = 0; j < units; ++j) {
            // The last argument selects the dword: for 96-bit elements it is 0, 4 and 8, and each
            // dword gets an address of its own.
            const std::optional<u32> tiled = TiledOffset(params, info, bpp, index, j * unit);
            if (!tiled) {
                return false;
            }
            Move<Tiler>(from, from_size, to, to_size, index * element_bytes + j * unit, *tiled,
                        unit);
        }
    }
    return true;
}

// What one mip's elements share. Within a micro tile an element's address is
// its tile's base (per split slice) plus a spread of its own byte offset:
// the tile's bytes start on a multiple of their power-of-two size, so the
// offset never carries into the pipe and bank bits.
struct MipWalk {
    u32 offset = 0;
    u32 pitch = 0;
    u32 height = 0;
    u32 thickness = 1;
    bool macro = false;
    u32 micro_tile_bytes = 0; // before the split
    u32 split_bytes = 0;      // 0 when the tile does not split
    // The bytes of a tile found at one base: the split size when the tile splits, the whole tile
    // otherwise. It stays 0 for micro tiled mips, which MoveBand checks before using it.
    u32 stored_tile_bytes = 0;
    u32 slices_per_tile = 1;
    u32 pipes = 2;
    u32 pipe_bits = 1;
    // The bit where the part of an offset above 256 bytes goes, past the pipe and bank numbers: 8
    // + 3 + 4 = 15 for 8 pipes and 16 banks.
    u32 high_shift = 0;
    u32 macro_tile_pitch = 0;
    u32 macro_tile_height = 0;
    u32 macro_tile_bytes = 0;
    u32 macro_tiles_per_row = 0;
    u32 slice_bytes = 0;
    bool per_tile = false; // false: the mip goes one element at a time
};

// Gathers once per mip what the two address functions work out for every element, with the same
// formulas and the same thickness cap for fallen-back mips. For a micro tiled mip the split, pipe
// and macro tile fields keep their defaults.
MipWalk PlanMip(const TilingParams& params, u32 bpp, const MipInfo& mip, bool micro_tiled) {
    MipWalk walk;
    walk.offset = mip.offset;
    walk.pitch = mip.pitch;
    walk.height = mip.height;
    const u32 element_bytes = bpp / 8;
    walk.macro = params.IsMacro() && !micro_tiled;
    walk.thickness = params.IsMacro() && micro_tiled ? std::min(params.micro_tile_thickness, 4u)
                                                     : params.micro_tile_thickness;
    walk.micro_tile_bytes = 64 * walk.thickness * element_bytes * params.num_samples;
    if (!walk.macro) {
        walk.slice_bytes =
            walk.pitch * walk.height * walk.thickness * element_bytes * params.num_samples;
        walk.per_tile = true;
        return walk;
    }
    walk.stored_tile_bytes = walk.micro_tile_bytes;
    if (walk.thickness == 1 && walk.micro_tile_bytes > params.tile_split_bytes) {
        walk.split_bytes = params.tile_split_bytes;
        walk.slices_per_tile = walk.micro_tile_bytes / params.tile_split_bytes;
        walk.stored_tile_bytes = params.tile_split_bytes;
    }
    walk.pipes = PipeCount(params.pipe_config);
    walk.pipe_bits = static_cast<u32>(std::bit_width(walk.pipes)) - 1;
    walk.high_shift = 8 + walk.pipe_bits + params.num_bank_bits;
    walk.macro_tile_pitch = 8 * params.bank_width * walk.pipes * params.macro_tile_aspect;
    walk.macro_tile_height = 8 * params.bank_height * params.num_banks / params.macro_tile_aspect;
    walk.macro_tile_bytes = walk.stored_tile_bytes * (walk.macro_tile_pitch / 8) *
                            (walk.macro_tile_height / 8) / (walk.pipes * params.num_banks);
    walk.macro_tiles_per_row = walk.pitch / walk.macro_tile_pitch;
    walk.slice_bytes =
        walk.macro_tiles_per_row * (walk.height / walk.macro_tile_height) * walk.macro_tile_bytes;
    // A macro tile that ends inside a micro tile, or a tile size that is not
    // a power of two, leaves the elements of one tile without a shared base.
    walk.per_tile = walk.macro_tile_pitch % 8 == 0 && walk.macro_tile_height % 8 == 0 &&
                    std::has_single_bit(walk.stored_tile_bytes) && walk.high_shift < 32;
    return walk;
}

// The address of byte 0 of split slice `split` of the micro tile holding
// (x, y, slice); empty when the tile's bytes do not start on a multiple of
// their size (sizes that wrapped 32 bits).
std::optional<u32> MacroTileBase(const TilingParams& params, const MipWalk& walk, u32 bank_swizzle,
                                 u32 x, u32 y, u32 slice, u32 split) {
    const u32 macro_tile_offset =
        ((y / walk.macro_tile_height) * walk.macro_tiles_per_row + x / walk.macro_tile_pitch) *
        walk.macro_tile_bytes;
    const u32 slice_offset =
        walk.slice_bytes * (split + walk.slices_per_tile * (slice / walk.thickness));
    const u32 tile_row = (y / 8) % params.bank_height;
    const u32 tile_column = (x / 8 / walk.pipes) % params.bank_width;
    const u32 tile_offset = (tile_row * params.bank_width + tile_column) * walk.stored_tile_bytes;
    const u32 total = slice_offset + macro_tile_offset + tile_offset;
    // A part that starts on a multiple of its own size can have any offset inside it added without
    // a carry. For 64-byte tiles a base ending in 192 reaches 255 at most, which stays below the
    // pipe bits.
    if ((total & (walk.stored_tile_bytes - 1)) != 0) {
        return std::nullopt;
    }
    if (ReducesPrtCoordinates(params.array_mode)) {
        x %= walk.macro_tile_pitch;
        y %= walk.macro_tile_height;
    }
    const u32 pipe = ComputePipeFromCoord(params, x, y, slice);
    const u32 bank = ComputeBankFromCoord(params, bank_swizzle, x, y, slice, split);
    return (total % 256) | pipe << 8 | bank << (8 + walk.pipe_bits) |
           (total / 256) << walk.high_shift;
}

// One row of a micro tile: the spread byte offset of each of its eight
// elements and the split slice it lies in.
struct RowPlan {
    std::array<u32, 8> local{}; // the byte offset inside the whole tile
    std::array<u32, 8> spread{};
    std::array<u32, 8> split{};
    bool one_split = true;
};

// The plan depends on y, slice and sample but not on x, so one plan serves every micro tile along
// the row. Entry i belongs to the element whose x has i in its low three bits.
RowPlan PlanRow(const TilingParams& params, const MipWalk& walk, u32 bpp, u32 y, u32 slice,
                u32 sample) {
    RowPlan row;
    for (u32 i = 0; i < 8; ++i) {
        const u32 pixel_index = ComputePixelIndexWithinMicroTile(
            i, y, slice, bpp, walk.thickness, static_cast<MicroTileMode>(params.micro_tile_mode));
        u32 offset = ElementOffset(params, bpp, pixel_index, sample, walk.micro_tile_bytes);
        row.local[i] = offset;
        if (walk.macro) {
            if (walk.split_bytes != 0) {
                row.split[i] = offset / walk.split_bytes;
                offset %= walk.split_bytes;
            }
            // Opens the same gap for the pipe and bank that the full address has, so the result
            // can simply be added to a tile base. With a high_shift of 15, offset 300 becomes 44 +
            // (1 << 15) = 32812.
            offset = (offset % 256) + ((offset / 256) << walk.high_shift);
        }
        row.spread[i] = offset;
        row.one_split = row.one_split && row.split[i] == row.split[0];
    }
    return row;
}

template <bool Tiler, u32 Bytes>
void MoveRow(const TilingParams& params, const TilingInfo& info, const MipWalk& walk, u32 bpp,
             const u8* from, std::size_t from_size, u8* to, std::size_t to_size, u64 index, u32 x,
             u32 y, u32 slice, u32 sample, u32 count) {
    // Moves part of a single linear row. The count must not run past the pitch, since x is not
    // wrapped to the next row; MoveTiles limits it.
    const RowPlan row = PlanRow(params, walk, bpp, y, slice, sample);
    const u32 tiles_per_row = walk.pitch / 8;
    const u32 row_base = (slice / walk.thickness) * walk.slice_bytes +
                         (y / 8) * tiles_per_row * walk.micro_tile_bytes;
    const u32 x_end = x + count;
    u64 linear = index * Bytes;
    while (x < x_end) {
        // The range may start or end inside a micro tile. From x = 13 with a count of 10, the
        // first pass covers elements 5 to 7 of the tile at 8 and the second covers elements 0 to 6
        // of the tile at 16.
        const u32 tile_x = x & ~7u;
        const u32 last = std::min(x_end - tile_x, 8u);
        std::array<u32, 8> bases{};
        bool whole = true;
        if (!walk.macro) {
            bases.fill(walk.offset + row_base + (x / 8) * walk.micro_tile_bytes);
        } else {
            for (u32 i = x - tile_x; i < last && whole; ++i) {
                // Neighbours in the same split part share a base, so it is computed again only
                // where the part changes along the row.
                if (i > x - tile_x && (row.one_split || row.split[i] == row.split[i - 1])) {
                    bases[i] = bases[i - 1];
                    continue;
                }
                const std::optional<u32> base =
                    MacroTileBase(params, walk, info.bank_swizzle, tile_x, y, slice, row.split[i]);
                whole = base.has_value();
                bases[i] = walk.offset + base.value_or(0);
            }
        }
        for (u32 i = x - tile_x; i < last; ++i, linear += Bytes) {
            // Without a usable base each element goes through the full address function. The
            // narrowing to 32 bits keeps a sum that wraps equal to what the full function, which
            // works in 32 bits, would give.
            const u64 tiled =
                whole ? u64{static_cast<u32>(bases[i] + row.spread[i])}
                      : u64{walk.offset + ComputeSurfaceAddrFromCoordMacroTiled(
                                              params, bpp, info.bank_swizzle, tile_x + i, y, slice,
                                              sample, walk.pitch, walk.height)};
            Move<Tiler>(from, from_size, to, to_size, linear, tiled, Bytes);
        }
        x = tile_x + last;
    }
}

// Eight whole rows, a micro tile at a time: the tile's base (one per split
// slice) is computed once for its 64 elements, and each of its rows moves
// into or out of its own linear row.
template <bool Tiler, u32 Bytes>
void MoveBand(const TilingParams& params, const TilingInfo& info, const MipWalk& walk, u32 bpp,
              const u8* from, std::size_t from_size, u8* to, std::size_t to_size, u64 index, u32 y,
              u32 slice, u32 sample) {
    std::array<RowPlan, 8> rows;
    // The split slices the band's elements lie in, and each element's.
    std::array<u32, 64> splits{};
    // For each of the 64 elements, the position of its split part in splits. Bases are kept per
    // distinct part, so this is also the index of the element's base. Unsplit tiles use entry 0
    // throughout.
    std::array<u8, 64> slot{};
    u32 num_splits = 0;
    for (u32 r = 0; r < 8; ++r) {
        rows[r] = PlanRow(params, walk, bpp, y + r, slice, sample);
        for (u32 i = 0; i < 8; ++i) {
            const u32 split = rows[r].split[i];
            u32 k = 0;
            while (k < num_splits && splits[k] != split) {
                ++k;
            }
            if (k == num_splits) {
                splits[num_splits++] = split;
            }
            slot[r * 8 + i] = static_cast<u8>(k);
        }
    }
    const u32 tiles = walk.pitch / 8;
    const u32 band_base = walk.offset + (slice / walk.thickness) * walk.slice_bytes +
                          (y / 8) * tiles * walk.micro_tile_bytes;
    const u64 row_bytes = u64{walk.pitch} * Bytes;
    const u64 linear_band = index * Bytes;
    // A band inside the linear span and a tile inside the tiled one move
    // without a check per element.
    u32 max_spread = 0;
    for (const RowPlan& row : rows) {
        max_spread = std::max(max_spread, *std::max_element(row.spread.begin(), row.spread.end()));
    }
    const std::size_t linear_size = Tiler ? from_size : to_size;
    const std::size_t tiled_size = Tiler ? to_size : from_size;
    // Covers the linear side of all tiles in the band at once; the tiled side differs from tile to
    // tile and is tested in the loop below.
    const bool band_inside = linear_band + 8 * row_bytes <= linear_size;
    // A thin tile of one sample is all in the band: in the tiled layout it is
    // pieces of up to 256 bytes, one run each.
    bool dense = 64 * Bytes == walk.micro_tile_bytes;
    // Within 256 bytes a tile's data is contiguous, and beyond that the pipe and bank bits break
    // it up. A 512-byte macro tile that does not split moves as two pieces, the second placed 1 <<
    // high_shift after the first.
    const u32 piece = walk.macro ? std::min(walk.stored_tile_bytes, 256u) : walk.micro_tile_bytes;
    const u32 pieces = piece == 0 ? 0 : walk.micro_tile_bytes / piece;
    // The limits match the 64-entry piece arrays and the 1024-byte buffer, which is exactly 64
    // elements of 16 bytes.
    dense = dense && piece != 0 && pieces <= 64 && walk.micro_tile_bytes <= 1024;
    std::array<u32, 64> piece_spread{};
    std::array<u8, 64> piece_slot{};
    for (u32 p = 0; p < pieces && dense; ++p) {
        const u32 local = p * piece;
        const u32 split = walk.split_bytes != 0 ? local / walk.split_bytes : 0;
        const u32 offset = walk.split_bytes != 0 ? local % walk.split_bytes : local;
        piece_spread[p] =
            walk.macro ? (offset % 256) + ((offset / 256) << walk.high_shift) : offset;
        u32 k = 0;
        while (k < num_splits && splits[k] != split) {
            ++k;
        }
        dense = k < num_splits;
        piece_slot[p] = static_cast<u8>(k);
    }
    // Bases are computed a few tiles ahead and their bytes fetched early: the
    // tiles of a band lie far apart in the tiled layout.
    constexpr u32 Ahead = 4;
    // Five entries hold the current tile and the four after it. When tile t is processed, tile t +
    // 4 overwrites the entry of tile t - 1, which is finished by then, so the current bases stay
    // intact.
    std::array<std::array<u32, 64>, Ahead + 1> ring{};
    std::array<bool, Ahead + 1> ring_whole{};
    const u32 fetch_bytes = std::min(
        walk.stored_tile_bytes == 0 ? walk.micro_tile_bytes : walk.stored_tile_bytes, 1024u);
    const auto compute = [&](u32 tile) {
        std::array<u32, 64>& out = ring[tile % (Ahead + 1)];
        bool& whole = ring_whole[tile % (Ahead + 1)];
        whole = true;
        if (!walk.macro) {
            out[0] = band_base + tile * walk.micro_tile_bytes;
        } else {
            for (u32 k = 0; k < num_splits && whole; ++k) {
                const std::optional<u32> base =
                    MacroTileBase(params, walk, info.bank_swizzle, tile * 8, y, slice, splits[k]);
                whole = base.has_value();
                out[k] = walk.offset + base.value_or(0);
            }
        }
        // When a base is missing the entries are not real addresses, so nothing is fetched early
        // and the tile takes the element by element path.
        if (!whole) {
            return;
        }
        for (u32 k = 0; k < num_splits; ++k) {
            for (u32 b = 0; b < fetch_bytes; b += 64) {
                const u64 at = u64{out[k]} + b;
                // The fetch is just a hint and moves no data, but the test keeps its address
                // within the tiled buffer.
                if (at < tiled_size) {
                    __builtin_prefetch((Tiler ? to : from) + at, Tiler ? 1 : 0);
                }
            }
        }
    };
    // Fills the first entries of the ring, since the main loop computes only the tile four ahead.
    // A band of fewer than four tiles is done entirely here.
    for (u32 tile = 0; tile < std::min(tiles, Ahead); ++tile) {
        compute(tile);
    }
    for (u32 tile = 0; tile < tiles; ++tile) {
        const u32 x = tile * 8;
        if (tile + Ahead < tiles) {
            compute(tile + Ahead);
        }
        const std::array<u32, 64>& bases = ring[tile % (Ahead + 1)];
        const bool whole = ring_whole[tile % (Ahead + 1)];
        bool inside = band_inside;
        for (u32 k = 0; k < num_splits && inside; ++k) {
            // Adding the largest spread to each base bounds the last element start in the tile. A
            // sum above 32 bits is refused too, because the checked path below wraps such an
            // address and this one would not.
            const u64 last = u64{bases[k]} + max_spread;
            inside = last <= 0xFFFFFFFFu && last + Bytes <= tiled_size;
        }
        if (dense && whole) {
            // The band holds the whole tile: it moves through a copy of the
            // tile, the tiled side in whole pieces.
            bool fits = band_inside;
            std::array<u32, 64> at;
            for (u32 p = 0; p < pieces && fits; ++p) {
                at[p] = bases[piece_slot[p]] + piece_spread[p];
                fits = u64{at[p]} + piece <= std::min<u64>(tiled_size, u64{1} << 32);
            }
            // If even one piece lies outside the tiled buffer, nothing has been copied yet, and
            // the tile falls through to the paths below, where elements can be moved or skipped
            // one by one.
            if (fits) {
                alignas(64) std::array<u8, 1024> buffer;
                // When detiling, the pieces have to be in the buffer before the rows are read out
                // of it; when tiling, the rows fill it first and the pieces are written
                // afterwards. The 64 local offsets cover every byte of the tile, so no unset
                // buffer bytes reach the output.
                if constexpr (!Tiler) {
                    for (u32 p = 0; p < pieces; ++p) {
                        std::memcpy(buffer.data() + p * piece, from + at[p], piece);
                    }
                }
                for (u32 r = 0; r < 8; ++r) {
                    const u64 linear = linear_band + r * row_bytes + u64{x} * Bytes;
                    for (u32 i = 0; i < 8; ++i) {
                        if constexpr (Tiler) {
                            std::memcpy(buffer.data() + rows[r].local[i], from + linear + i * Bytes,
                                        Bytes);
                        } else {
                            std::memcpy(to + linear + i * Bytes, buffer.data() + rows[r].local[i],
                                        Bytes);
                        }
                    }
                }
                if constexpr (Tiler) {
                    for (u32 p = 0; p < pieces; ++p) {
                        std::memcpy(to + at[p], buffer.data() + p * piece, piece);
                    }
                }
                continue;
            }
        }
        if (whole && inside) {
            for (u32 r = 0; r < 8; ++r) {
                const u64 linear = linear_band + r * row_bytes + u64{x} * Bytes;
                for (u32 i = 0; i < 8; ++i) {
                    const u64 tiled = bases[slot[r * 8 + i]] + rows[r].spread[i];
                    if constexpr (Tiler) {
                        std::memcpy(to + tiled, from + linear + i * Bytes, Bytes);
                    } else {
                        std::memcpy(to + linear + i * Bytes, from + tiled, Bytes);
                    }
                }
            }
            continue;
        }
        // The last resort, for a tile at the edge of a buffer or without a usable base: Move tests
        // each element and leaves out those that do not fit.
        for (u32 r = 0; r < 8; ++r) {
            u64 linear = linear_band + r * row_bytes + u64{x} * Bytes;
            for (u32 i = 0; i < 8; ++i, linear += Bytes) {
                const u64 tiled =
                    whole ? u64{static_cast<u32>(bases[slot[r * 8 + i]] + rows[r].spread[i])}
                          : u64{walk.offset + ComputeSurfaceAddrFromCoordMacroTiled(
                                                  params, bpp, info.bank_swizzle, x + i, y + r,
                                                  slice, sample, walk.pitch, walk.height)};
                Move<Tiler>(from, from_size, to, to_size, linear, tiled, Bytes);
            }
        }
    }
}

// Band by band where whole bands of eight rows are asked for, else row by
// row: the address work is done once per micro tile (row), the element's own
// part comes from a table.
template <bool Tiler, u32 Bytes>
void MoveTiles(const TilingParams& params, const TilingInfo& info, const u8* from,
               std::size_t from_size, u8* to, std::size_t to_size, u64 begin, u64 end) {
    constexpr u32 bpp = Bytes * 8;
    const u32 num_mips = std::min<u32>(info.num_mips, 16);
    u64 mip_begin = 0;
    u64 index = begin;
    for (u32 mip = 0; mip < num_mips && index < end; ++mip) {
        const MipInfo& entry = info.mips[mip];
        const u64 mip_end = mip_begin + entry.size / Bytes;
        // A mip that ends before the range starts is passed over. The mip_begin value must advance
        // even so, because positions within a mip are taken relative to it.
        if (index >= mip_end) {
            mip_begin = mip_end;
            continue;
        }
        // Gives up on the rest of the range, just as TiledOffset returns nothing for such a mip
        // and MoveTexels then stops.
        if (entry.pitch == 0 || entry.height == 0) {
            return;
        }
        const MipWalk walk = PlanMip(params, bpp, entry, (info.micro_tiled_mips >> mip) & 1);
        const u64 stop = std::min(end, mip_end);
        // MoveTexels takes indexes into the whole mip chain, so it gets index and stop unchanged.
        // Setting index to stop then skips the loop below.
        if (!walk.per_tile) {
            MoveTexels<Tiler>(params, info, bpp, from, from_size, to, to_size, index, stop);
            index = stop;
        }
        while (index < stop) {
            const u32 texel = static_cast<u32>(index - mip_begin);
            const u32 x = texel % walk.pitch;
            const u32 y = (texel / walk.pitch) % walk.height;
            const u32 plane = texel / (walk.pitch * walk.height);
            const u64 band = u64{walk.pitch} * 8;
            // A band must start at the first element of a row of micro tiles, and the mip and the
            // range must both hold all eight rows. At pitch 64, a range of 0 to 1000 in a tall
            // enough mip moves one band of 512 elements, then seven rows of 64 and a last one of
            // 40.
            if (x == 0 && y % 8 == 0 && y + 8 <= walk.height && walk.pitch % 8 == 0 &&
                stop - index >= band) {
                MoveBand<Tiler, Bytes>(params, info, walk, bpp, from, from_size, to, to_size, index,
                                       y, plane / params.num_samples, plane % params.num_samples);
                index += band;
                continue;
            }
            const u32 count = static_cast<u32>(std::min<u64>(walk.pitch - x, stop - index));
            MoveRow<Tiler, Bytes>(params, info, walk, bpp, from, from_size, to, to_size, index, x,
                                  y, plane / params.num_samples, plane % params.num_samples, count);
            index += count;
        }
        mip_begin = mip_end;
    }
}

template <bool Tiler>
void MoveElements(const TilingParams& params, const TilingInfo& info, u32 bpp, const u8* from,
                  std::size_t from_size, u8* to, std::size_t to_size, u64 begin, u64 end) {
    // Choosing the size here gives the inner copies a constant length. Other sizes, 96 bits among
    // them, go one element at a time; the size must be at least 8 bits, because that path divides
    // by bpp / 8.
    switch (bpp) {
    case 8:
        return MoveTiles<Tiler, 1>(params, info, from, from_size, to, to_size, begin, end);
    case 16:
        return MoveTiles<Tiler, 2>(params, info, from, from_size, to, to_size, begin, end);
    case 32:
        return MoveTiles<Tiler, 4>(params, info, from, from_size, to, to_size, begin, end);
    case 64:
        return MoveTiles<Tiler, 8>(params, info, from, from_size, to, to_size, begin, end);
    case 128:
        return MoveTiles<Tiler, 16>(params, info, from, from_size, to, to_size, begin, end);
    default:
        MoveTexels<Tiler>(params, info, bpp, from, from_size, to, to_size, begin, end);
    }
}

} // namespace

// The range counts elements of the linear layout across all mips and may begin or end in the
// middle of a row. Elements outside either span are skipped, and an end past the last mip does no
// harm to what was moved before it. The two spans must not overlap, since the copies use memcpy.
void TileElements(const TilingParams& params, const TilingInfo& info, u32 bpp,
                  std::span<const u8> linear, std::span<u8> tiled, u64 begin, u64 end) {
    MoveElements<true>(params, info, bpp, linear.data(), linear.size(), tiled.data(), tiled.size(),
                       begin, end);
}

// Uses the same address mapping as TileElements with source and destination exchanged, so an
// element goes back to the linear place it came from. The linear side has full pitch and padded
// height, so its rows are entry.pitch elements apart, not the image's width.
void DetileElements(const TilingParams& params, const TilingInfo& info, u32 bpp,
                    std::span<const u8> tiled, std::span<u8> linear, u64 begin, u64 end) {
    MoveElements<false>(params, info, bpp, tiled.data(), tiled.size(), linear.data(), linear.size(),
                        begin, end);
}

} // namespace VideoCore
