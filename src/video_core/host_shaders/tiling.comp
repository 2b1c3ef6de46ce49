#version 450
// Moves the elements of micro tiles between a guest surface's tiled layout
// and its dense linear layout. Built once per element size
// (ELEMENT_BITS) and tiling class (TILING_MACRO or not); the tiling
// parameters are specialisation constants,
// the per-mip layout comes from the parameter block. The address arithmetic
// is the CPU reference's, with a tile's shared part done once per tile.

#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_8bit_storage : require
#extension GL_EXT_shader_16bit_storage : require
#ifdef TILING_INT64
// The device's cost is per access and per component: 8-byte pieces move as
// one 64-bit scalar.
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#endif

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#if ELEMENT_BITS == 8
#define ELEMENT uint8_t
#define UNIT_BYTES 1
#elif ELEMENT_BITS == 16
#define ELEMENT uint16_t
#define UNIT_BYTES 2
#elif ELEMENT_BITS == 32
#define ELEMENT uint
#define UNIT_BYTES 4
#elif ELEMENT_BITS == 64
#ifdef TILING_INT64
#define ELEMENT uint64_t
#else
#define ELEMENT uvec2
#endif
#define UNIT_BYTES 8
#elif ELEMENT_BITS == 96
// Twelve-byte elements move one dword at a time: a dword never straddles a
// 256-byte interleave, a whole element may.
#define ELEMENT uint
#define UNIT_BYTES 4
#elif ELEMENT_BITS == 128
#ifdef TILING_INT64
#define ELEMENT u64vec2
#else
#define ELEMENT uvec4
#endif
#define UNIT_BYTES 16
#else
#error "ELEMENT_BITS must be 8, 16, 32, 64, 96 or 128"
#endif

#define ELEMENT_BYTES (ELEMENT_BITS / 8)
#define UNITS (ELEMENT_BYTES / UNIT_BYTES)

layout(set = 0, binding = 0, std430) buffer InputBuf {
    ELEMENT tiled_data[];
};

layout(set = 0, binding = 1, std430) buffer OutputBuf {
    ELEMENT linear_data[];
};

// Elements of up to four bytes also move two at a time where the pair sits
// side by side in both layouts: the device's cost is per access, not per
// byte.
#if ELEMENT_BITS == 8
#define PAIR uint16_t
#elif ELEMENT_BITS == 16
#define PAIR uint
#elif ELEMENT_BITS == 32
#ifdef TILING_INT64
#define PAIR uint64_t
#else
#define PAIR uvec2
#endif
#endif
#ifdef PAIR
#define PAIR_BYTES (2 * ELEMENT_BYTES)
layout(set = 0, binding = 0, std430) buffer InputPairs {
    PAIR tiled_pairs[];
};

layout(set = 0, binding = 1, std430) buffer OutputPairs {
    PAIR linear_pairs[];
};
#endif

#if (ELEMENT_BITS == 8 || ELEMENT_BITS == 16) && defined(TILING_INT64)
// A whole tile of one- or two-byte elements also moves in 8-byte words, a
// row at a time, with the bytes of each word rearranged in registers: the
// device moves eight bytes in one access as cheaply as one or two.
#define TILING_WORDS
#define WORD_ELEMENTS (8 / ELEMENT_BYTES)
#define TILE_WORDS (8 * ELEMENT_BYTES)
layout(set = 0, binding = 0, std430) buffer InputWords {
    uint64_t tiled_words[];
};

layout(set = 0, binding = 1, std430) buffer OutputWords {
    uint64_t linear_words[];
};
#endif

// A one-byte tile is 64 bytes, eight words: an invocation for each spent
// more on finding its tile and on the element path it did not take than on
// moving it. The tile manager dispatches to match.
#if ELEMENT_BITS == 8 && defined(TILING_WORDS)
#define TILES_PER_INVOCATION 16
#else
#define TILES_PER_INVOCATION 1
#endif

#ifdef TILING_TEXEL_SOURCE
// The side read (linear for the tiler, tiled for the detiler) also comes
// through texel views of the same ranges, in units and in pairs: the device
// fetches texels far cheaper than it loads storage buffers. The storage
// bindings stay for the writes and for the ranges' lengths.
layout(set = 0, binding = 3) uniform usamplerBuffer source_units;
#ifdef PAIR
layout(set = 0, binding = 4) uniform usamplerBuffer source_pairs;
#endif

ELEMENT FetchUnit(uint index) {
    const uvec4 v = texelFetch(source_units, int(index));
#if ELEMENT_BITS == 8
    return uint8_t(v.x);
#elif ELEMENT_BITS == 16
    return uint16_t(v.x);
#elif ELEMENT_BITS == 32 || ELEMENT_BITS == 96
    return v.x;
#elif ELEMENT_BITS == 64 && defined(TILING_INT64)
    return packUint2x32(v.xy);
#elif ELEMENT_BITS == 64
    return v.xy;
#elif defined(TILING_INT64)
    return u64vec2(packUint2x32(v.xy), packUint2x32(v.zw));
#else
    return v;
#endif
}

#ifdef PAIR
PAIR FetchPair(uint index) {
    const uvec4 v = texelFetch(source_pairs, int(index));
#if ELEMENT_BITS == 8
    return uint16_t(v.x);
#elif ELEMENT_BITS == 16
    return v.x;
#elif defined(TILING_INT64)
    return packUint2x32(v.xy);
#else
    return v.xy;
#endif
}
#endif
#ifdef TILING_WORDS
// And in 8-byte words, for the whole tiles that move in them.
layout(set = 0, binding = 5) uniform usamplerBuffer source_words;

uint64_t FetchWord(uint index) {
    return packUint2x32(texelFetch(source_words, int(index)).xy);
}
#define READ_WORD(buffer, index) FetchWord(index)
#define READ_WORD_HALVES(buffer, index) texelFetch(source_words, int(index)).xy
#endif
#define READ_UNIT(buffer, index) FetchUnit(index)
#define READ_PAIR(buffer, index) FetchPair(index)
#else
#define READ_UNIT(buffer, index) buffer[index]
#define READ_PAIR(buffer, index) buffer[index]
#define READ_WORD(buffer, index) buffer[index]
#define READ_WORD_HALVES(buffer, index) unpackUint2x32(buffer[index])
#endif

// pitch in the low 16 bits, height in the high 16 bits.
struct MipInfo {
    uint size;
    uint pitch_height;
    uint offset;
};

layout(set = 0, binding = 2, scalar) uniform TilingInfo {
    uint bank_swizzle;
    uint micro_tiled_mips;
    uint num_mips;
    MipInfo mips[16];
    // Where the two bindings start when a surface is converted in windows.
    uint linear_base;
    uint tiled_base;
} info;

layout(constant_id = 0) const uint NUM_SAMPLES = 1;
layout(constant_id = 1) const uint MICRO_TILE_MODE = 1;
layout(constant_id = 2) const uint MICRO_TILE_THICKNESS = 1;
layout(constant_id = 3) const uint IS_TILER = 0;
#ifdef TILING_MACRO
layout(constant_id = 4) const uint ARRAY_MODE = 4;
layout(constant_id = 5) const uint PIPE_CONFIG = 12;
layout(constant_id = 6) const uint BANK_WIDTH = 1;
layout(constant_id = 7) const uint BANK_HEIGHT = 1;
layout(constant_id = 8) const uint NUM_BANKS = 16;
layout(constant_id = 9) const uint NUM_BANK_BITS = 4;
layout(constant_id = 10) const uint TILE_SPLIT_BYTES = 512;
layout(constant_id = 11) const uint MACRO_TILE_ASPECT = 2;
#endif

const uint DISPLAY = 0;
const uint ROTATED = 3;
const uint THICK = 4;
const uint DEPTH = 2;

uint Bit(uint value, uint bit) {
    return (value >> bit) & 1u;
}

// Nibble k of an order names the coordinate bit (x0-x2, y0-y2, z0-z2 as 0-8)
// that becomes bit k of the index.
uint PixelOrder() {
    if (MICRO_TILE_MODE == THICK) {
        return ELEMENT_BITS <= 16 ? 0x52764130u : ELEMENT_BITS == 32 ? 0x52746130u : 0x52741630u;
    }
    if (MICRO_TILE_MODE == DISPLAY) {
        switch (ELEMENT_BITS) {
        case 8: return 0x76534210u;
        case 16: return 0x76543210u;
        case 32: return 0x76542310u;
        case 64: return 0x76542130u;
        case 128: return 0x76542103u;
        }
    } else if (MICRO_TILE_MODE == ROTATED) {
        switch (ELEMENT_BITS) {
        case 8: return 0x76201543u;
        case 16: return 0x76210543u;
        case 32: return 0x76215043u;
        case 64: return 0x76521403u;
        }
    }
    return 0x76524130u;
}

uint ComputePixelIndexWithinMicroTile(uint x, uint y, uint z, uint thickness) {
    const uint coordinates = (x & 7u) | (y & 7u) << 3 | (z & 7u) << 6;
    const uint order = PixelOrder();
    const uint bits = thickness == 1u ? 6u : 8u;
    uint index = 0u;
    for (uint k = 0u; k < bits; ++k) {
        index |= Bit(coordinates, (order >> (4u * k)) & 0xFu) << k;
    }
    if (thickness == 8u) {
        index |= Bit(z, 2u) << 8;
    }
    return index;
}

uint ElementOffset(uint pixel_index, uint sample_index, uint micro_tile_bytes) {
    if (MICRO_TILE_MODE == DEPTH) {
        return sample_index * ELEMENT_BYTES + pixel_index * ELEMENT_BYTES * NUM_SAMPLES;
    }
    return sample_index * (micro_tile_bytes / NUM_SAMPLES) + pixel_index * ELEMENT_BYTES;
}

// What the elements of one micro tile (one slice and sample of it) share.
// An element's address is its tile's base plus its own byte offset in the
// tile: the pipe and the bank are the tile's (the bank per split slice), so
// the coordinate work is done once per tile, not per element.
struct TileBase {
    uint total;       // the tile's bytes before the pipe and bank bits go in
    uint pipe;        // the pipe, in place
    uint bank;        // the bank before the split rotation and the wrap
    uint slice_bytes; // bytes between split slices
    uint thickness;
    uint micro_tile_bytes; // before the split
    bool macro;
};

TileBase MicroTileBase(uint x, uint y, uint slice, uint pitch, uint height, uint thickness) {
    TileBase base;
    base.micro_tile_bytes = 64u * thickness * ELEMENT_BYTES * NUM_SAMPLES;
    const uint slice_bytes = pitch * height * thickness * ELEMENT_BYTES * NUM_SAMPLES;
    const uint tiles_per_row = pitch / 8u;
    base.total = (slice / thickness) * slice_bytes +
                 ((y / 8u) * tiles_per_row + x / 8u) * base.micro_tile_bytes;
    base.pipe = 0u;
    base.bank = 0u;
    base.slice_bytes = 0u;
    base.thickness = thickness;
    base.macro = false;
    return base;
}

#ifdef TILING_MACRO
uint PipeCount() {
    return PIPE_CONFIG == 0u ? 2u : 8u;
}

uint PipeBits() {
    return PIPE_CONFIG == 0u ? 1u : 3u;
}

bool Is3DTiled() {
    return ARRAY_MODE == 12u || ARRAY_MODE == 13u || ARRAY_MODE == 14u;
}

// Only thin tiles split: a thick or extra-thick tile stays whole.
bool SplitsTiles() {
    return MICRO_TILE_THICKNESS == 1u &&
           64u * ELEMENT_BYTES * NUM_SAMPLES > TILE_SPLIT_BYTES;
}

bool SplitRotates() {
    return ARRAY_MODE == 4u || ARRAY_MODE == 6u || ARRAY_MODE == 11u || ARRAY_MODE == 12u;
}

uint ComputePipeFromCoord(uint x, uint y, uint slice) {
    uint pipe = 0u;
    if (PIPE_CONFIG == 0u) {
        pipe = Bit(x, 3u) ^ Bit(y, 3u);
    } else if (PIPE_CONFIG == 10u) {
        pipe = (Bit(x, 4u) ^ Bit(y, 3u) ^ Bit(x, 5u)) | (Bit(x, 3u) ^ Bit(y, 4u)) << 1 |
               (Bit(x, 5u) ^ Bit(y, 5u)) << 2;
    } else if (PIPE_CONFIG == 12u) {
        pipe = (Bit(x, 3u) ^ Bit(y, 3u) ^ Bit(x, 4u)) | (Bit(x, 4u) ^ Bit(y, 4u)) << 1 |
               (Bit(x, 5u) ^ Bit(y, 5u)) << 2;
    }
    const uint pipes = PipeCount();
    if (Is3DTiled()) {
        const uint rotation = max(1u, pipes / 2u - 1u) * (slice / MICRO_TILE_THICKNESS);
        pipe ^= rotation & (pipes - 1u);
    }
    return pipe;
}

// The bank with the slice rotation and the swizzle, before the split
// rotation and the wrap to the bank count.
uint ComputeBankFromCoord(uint x, uint y, uint slice) {
    const uint pipes = PipeCount();
    const uint tx = x / (8u * BANK_WIDTH * pipes);
    const uint ty = y / (8u * BANK_HEIGHT);
    uint bank = 0u;
    if (NUM_BANKS == 16u) {
        bank = (Bit(tx, 0u) ^ Bit(ty, 3u)) | (Bit(tx, 1u) ^ Bit(ty, 2u) ^ Bit(ty, 3u)) << 1 |
               (Bit(tx, 2u) ^ Bit(ty, 1u)) << 2 | (Bit(tx, 3u) ^ Bit(ty, 0u)) << 3;
    } else if (NUM_BANKS == 8u) {
        bank = (Bit(tx, 0u) ^ Bit(ty, 2u)) | (Bit(tx, 1u) ^ Bit(ty, 1u) ^ Bit(ty, 2u)) << 1 |
               (Bit(tx, 2u) ^ Bit(ty, 0u)) << 2;
    } else if (NUM_BANKS == 4u) {
        bank = (Bit(tx, 0u) ^ Bit(ty, 1u)) | (Bit(tx, 1u) ^ Bit(ty, 0u)) << 1;
    } else {
        bank = Bit(tx, 0u) ^ Bit(ty, 0u);
    }
    const uint thick_slice = slice / MICRO_TILE_THICKNESS;
    uint slice_rotation = 0u;
    if (ARRAY_MODE == 4u || ARRAY_MODE == 7u || ARRAY_MODE == 8u) {
        slice_rotation = (NUM_BANKS / 2u - 1u) * thick_slice;
    } else if (Is3DTiled()) {
        slice_rotation = max(1u, pipes / 2u - 1u) * thick_slice / pipes;
    }
    return bank ^ (info.bank_swizzle + slice_rotation);
}

TileBase MacroTileBase(uint x, uint y, uint slice, uint pitch, uint height) {
    TileBase base;
    const uint thickness = MICRO_TILE_THICKNESS;
    base.thickness = thickness;
    base.micro_tile_bytes = 64u * thickness * ELEMENT_BYTES * NUM_SAMPLES;
    const uint slices_per_tile = SplitsTiles() ? base.micro_tile_bytes / TILE_SPLIT_BYTES : 1u;
    const uint stored_tile_bytes = SplitsTiles() ? TILE_SPLIT_BYTES : base.micro_tile_bytes;

    const uint pipes = PipeCount();
    const uint macro_tile_pitch = 8u * BANK_WIDTH * pipes * MACRO_TILE_ASPECT;
    const uint macro_tile_height = 8u * BANK_HEIGHT * NUM_BANKS / MACRO_TILE_ASPECT;
    const uint macro_tile_bytes = stored_tile_bytes * (macro_tile_pitch / 8u) *
                                  (macro_tile_height / 8u) / (pipes * NUM_BANKS);
    const uint macro_tiles_per_row = pitch / macro_tile_pitch;
    const uint macro_tile_offset =
        ((y / macro_tile_height) * macro_tiles_per_row + x / macro_tile_pitch) * macro_tile_bytes;
    base.slice_bytes = macro_tiles_per_row * (height / macro_tile_height) * macro_tile_bytes;
    const uint slice_offset = base.slice_bytes * slices_per_tile * (slice / thickness);
    const uint tile_row = (y / 8u) % BANK_HEIGHT;
    const uint tile_column = (x / 8u / pipes) % BANK_WIDTH;
    const uint tile_offset = (tile_row * BANK_WIDTH + tile_column) * stored_tile_bytes;
    base.total = slice_offset + macro_tile_offset + tile_offset;

    if (ARRAY_MODE == 5u || ARRAY_MODE == 6u || ARRAY_MODE == 9u || ARRAY_MODE == 10u ||
        ARRAY_MODE == 11u || ARRAY_MODE == 15u) {
        x %= macro_tile_pitch;
        y %= macro_tile_height;
    }
    base.pipe = ComputePipeFromCoord(x, y, slice) << 8;
    base.bank = ComputeBankFromCoord(x, y, slice);
    base.macro = true;
    return base;
}
#endif

// The address of the byte `element_offset` bytes into the tile.
uint TiledAddress(TileBase base, uint element_offset) {
#ifdef TILING_MACRO
    if (base.macro) {
        uint split = 0u;
        uint offset = element_offset;
        if (SplitsTiles()) {
            split = offset / TILE_SPLIT_BYTES;
            offset %= TILE_SPLIT_BYTES;
        }
        const uint split_rotation = SplitRotates() ? (NUM_BANKS / 2u + 1u) * split : 0u;
        const uint bank = (base.bank ^ split_rotation) & (NUM_BANKS - 1u);
        const uint total = base.total + base.slice_bytes * split + offset;
        return (total % 256u) | base.pipe | bank << (8u + PipeBits()) |
               (total / 256u) << (8u + PipeBits() + NUM_BANK_BITS);
    }
#endif
    return base.total + element_offset;
}

// The tile's bytes follow each other from its first: no split, and a macro
// tile's pipe and bank bits sit above the whole of it (it stays within one
// 256-byte interleave).
bool TileIsContiguous(TileBase base) {
#ifdef TILING_MACRO
    if (base.macro) {
        return !SplitsTiles() && (base.total & 255u) + base.micro_tile_bytes <= 256u;
    }
#endif
    return true;
}

// The elements one micro tile holds in one slice and sample plane.
uint MipTiles(uint mip) {
    const uint pitch = info.mips[mip].pitch_height & 0xFFFFu;
    const uint height = info.mips[mip].pitch_height >> 16;
    if (pitch == 0u || height == 0u) {
        return 0u;
    }
    const uint elements = info.mips[mip].size / ELEMENT_BYTES;
    const uint plane = pitch * height;
    const uint planes = elements / plane + (elements % plane != 0u ? 1u : 0u);
    return planes * ((pitch + 7u) / 8u) * ((height + 7u) / 8u);
}

// Unit j of a linear element to or from its tiled byte.
void MoveUnit(uint linear_element, uint j, uint tiled_at) {
    // Elements of another window are that window's dispatch's.
    if (tiled_at < info.tiled_base) {
        return;
    }
    const uint tiled_index = (tiled_at - info.tiled_base) / UNIT_BYTES;
    const uint linear_index = (linear_element - info.linear_base) * UNITS + j;
    // Nothing outside the bound ranges is touched, whatever the block says.
    if (tiled_index >= uint(tiled_data.length()) || linear_index >= uint(linear_data.length())) {
        return;
    }
    if (IS_TILER != 0u) {
        tiled_data[tiled_index] = READ_UNIT(linear_data, linear_index);
    } else {
        linear_data[linear_index] = READ_UNIT(tiled_data, tiled_index);
    }
}

#if ELEMENT_BITS == 32
// A whole thin tile whose 256 bytes lie in one piece, in the display order
// (index bits x0 x1 y0 x2 y1 y2) or the thin order (x0 y0 x1 y1 x2 y2):
// pair n of the tile (its elements side by side in a row) goes to its row
// and column by bit moves alone, 32 loads and 32 stores with no address
// work per element. `tiled_pair` and `row_pair` count pairs; rows are
// `pitch_pairs` apart.
void MoveWholeTile(bool display, uint tiled_pair, uint row_pair, uint pitch_pairs) {
    for (uint n = 0u; n < 32u; ++n) {
        // Display: n = x1 | y0 << 1 | x2 << 2 | y1 << 3 | y2 << 4.
        // Thin: n = y0 | x1 << 1 | y1 << 2 | x2 << 3 | y2 << 4.
        const uint y = display ? ((n >> 1) & 1u) | ((n >> 2) & 2u) | ((n >> 2) & 4u)
                               : (n & 1u) | ((n >> 1) & 2u) | ((n >> 2) & 4u);
        const uint column = display ? (n & 1u) | ((n >> 1) & 2u) : ((n >> 1) & 1u) | ((n >> 2) & 2u);
        const uint linear_pair = row_pair + y * pitch_pairs + column;
        if (IS_TILER != 0u) {
            tiled_pairs[tiled_pair + n] = READ_PAIR(linear_pairs, linear_pair);
        } else {
            linear_pairs[linear_pair] = READ_PAIR(tiled_pairs, tiled_pair + n);
        }
    }
}
#endif

#ifdef TILING_WORDS
void MoveWord(uint tiled_word, uint linear_word) {
    if (IS_TILER != 0u) {
        tiled_words[tiled_word] = READ_WORD(linear_words, linear_word);
    } else {
        linear_words[linear_word] = READ_WORD(tiled_words, tiled_word);
    }
}

#if ELEMENT_BITS == 8
// Thin one-byte tiles hold 2 x 2 blocks of bytes: bytes x0 | y0 << 1 |
// x1 << 2 of a word. The four bytes of row y0 from the word's halves (x1 = 0
// and 1), in 32-bit pieces, which the device shifts and masks at half the
// cost of 64-bit ones; and back.
uint RowBytes(uvec2 word, uint y0) {
    return y0 == 0u ? (word.x & 0xFFFFu) | (word.y << 16) : (word.x >> 16) | (word.y & 0xFFFF0000u);
}

uint64_t SpreadBytes(uint64_t row_half) {
    return (row_half & 0xFFFFul) | ((row_half & 0xFFFF0000ul) << 16);
}
#endif

// A whole thin tile of one- or two-byte elements whose bytes lie in one
// piece, in the display order (x0 x1 x2 in the low bits) or the thin order
// (x0 y0 x1 y1 x2 y2): `tiled_word` and `row_word` count words; rows are
// `pitch_words` apart.
void MoveTileInWords(bool display, uint tiled_word, uint row_word, uint pitch_words) {
    if (display) {
#if ELEMENT_BITS == 8
        // Word w = y1 | y0 << 1 | y2 << 2 is row y whole.
        for (uint w = 0u; w < 8u; ++w) {
            const uint y = ((w >> 1) & 1u) | ((w & 1u) << 1) | (w & 4u);
            MoveWord(tiled_word + w, row_word + y * pitch_words);
        }
#else
        // Word w = x2 | y << 1 is half of row y.
        for (uint w = 0u; w < 16u; ++w) {
            MoveWord(tiled_word + w, row_word + (w >> 1) * pitch_words + (w & 1u));
        }
#endif
        return;
    }
#if ELEMENT_BITS == 8
    // Word w = y1 | x2 << 1 | y2 << 2 holds four bytes of each of rows
    // y0 = 0 and 1: word `left` (x2 = 0) and the one two on (x2 = 1) make
    // those rows whole (m = y1 | y2 << 1).
    for (uint m = 0u; m < 4u; ++m) {
        const uint left = (m & 1u) | ((m & 2u) << 1);
        const uint row = row_word + (((m & 1u) << 1) | ((m & 2u) << 1)) * pitch_words;
        if (IS_TILER != 0u) {
            const uint64_t top = READ_WORD(linear_words, row);
            const uint64_t bottom = READ_WORD(linear_words, row + pitch_words);
            tiled_words[tiled_word + left] = SpreadBytes(top) | SpreadBytes(bottom) << 16;
            tiled_words[tiled_word + left + 2u] =
                SpreadBytes(top >> 32) | SpreadBytes(bottom >> 32) << 16;
        } else {
            const uvec2 low = READ_WORD_HALVES(tiled_words, tiled_word + left);
            const uvec2 high = READ_WORD_HALVES(tiled_words, tiled_word + left + 2u);
            linear_words[row] = packUint2x32(uvec2(RowBytes(low, 0u), RowBytes(high, 0u)));
            linear_words[row + pitch_words] =
                packUint2x32(uvec2(RowBytes(low, 1u), RowBytes(high, 1u)));
        }
    }
#else
    // Word w = x1 | y1 << 1 | x2 << 2 | y2 << 3 is a 2 x 2 block, a pair of
    // each of two rows; words 2m and 2m + 1 make four elements of each row
    // (m = y1 | x2 << 1 | y2 << 2).
    for (uint m = 0u; m < 8u; ++m) {
        const uint y = ((m & 1u) << 1) | (m & 4u);
        const uint row = row_word + y * pitch_words + ((m >> 1) & 1u);
        if (IS_TILER != 0u) {
            const uint64_t top = READ_WORD(linear_words, row);
            const uint64_t bottom = READ_WORD(linear_words, row + pitch_words);
            tiled_words[tiled_word + 2u * m] = (top & 0xFFFFFFFFul) | bottom << 32;
            tiled_words[tiled_word + 2u * m + 1u] = (top >> 32) | (bottom & ~0xFFFFFFFFul);
        } else {
            const uint64_t left = READ_WORD(tiled_words, tiled_word + 2u * m);
            const uint64_t right = READ_WORD(tiled_words, tiled_word + 2u * m + 1u);
            linear_words[row] = (left & 0xFFFFFFFFul) | right << 32;
            linear_words[row + pitch_words] = (left >> 32) | (right & ~0xFFFFFFFFul);
        }
    }
#endif
}
#endif

// Whether the program moves whole tiles at once (thin, one sample, unsplit,
// in the thin or display order), from the specialisation alone.
bool MovesWholeTiles() {
#if ELEMENT_BITS == 32 || defined(TILING_WORDS)
    const uint order = PixelOrder() & 0xFFFFFFu;
#if ELEMENT_BITS == 32
    const uint display = 0x542310u;
#elif ELEMENT_BITS == 16
    const uint display = 0x543210u;
#else
    const uint display = 0x534210u;
#endif
#ifdef TILING_MACRO
    const bool splits = SplitsTiles();
#else
    const bool splits = false;
#endif
    return (order == display || order == 0x524130u) && MICRO_TILE_THICKNESS == 1u &&
           NUM_SAMPLES == 1u && !splits;
#else
    return false;
#endif
}

// Where tile `tile` of the dispatch sits: its mip, the mip's first linear
// element, and the tile's plane (slice and sample), column and row there.
// False past the last mip.
struct TileSpot {
    uint mip;
    uint first_element;
    uint plane;
    uint column;
    uint row;
};

bool FindTile(uint tile, out TileSpot spot) {
    const uint num_mips = min(info.num_mips, 16u);
    spot.mip = 0u;
    spot.first_element = 0u;
    while (spot.mip < num_mips && tile >= MipTiles(spot.mip)) {
        tile -= MipTiles(spot.mip);
        spot.first_element += info.mips[spot.mip].size / ELEMENT_BYTES;
        ++spot.mip;
    }
    if (spot.mip >= num_mips) {
        return false;
    }
    const uint pitch = info.mips[spot.mip].pitch_height & 0xFFFFu;
    const uint height = info.mips[spot.mip].pitch_height >> 16;
    const uint tiles_x = (pitch + 7u) / 8u;
    const uint tiles_y = (height + 7u) / 8u;
    spot.plane = tile / (tiles_x * tiles_y);
    spot.column = tile % tiles_x;
    spot.row = (tile / tiles_x) % tiles_y;
    return true;
}

// The tile's shared address part, with the thickness its mip is tiled in.
TileBase TileBaseOf(uint mip, uint x0, uint y0, uint slice, uint pitch, uint height,
                    out uint thickness) {
#ifdef TILING_MACRO
    const bool micro_tiled = Bit(info.micro_tiled_mips, mip) != 0u;
    thickness = micro_tiled ? min(MICRO_TILE_THICKNESS, 4u) : MICRO_TILE_THICKNESS;
    return micro_tiled ? MicroTileBase(x0, y0, slice, pitch, height, thickness)
                       : MacroTileBase(x0, y0, slice, pitch, height);
#else
    thickness = MICRO_TILE_THICKNESS;
    return MicroTileBase(x0, y0, slice, pitch, height, thickness);
#endif
}

#ifdef TILING_WORDS
// Moves a whole tile in words where the program moves whole tiles and the
// tile lies in one piece, on words, within the mip and both ranges; false,
// with nothing moved, where it does not.
bool MoveTileWhole(TileSpot spot) {
    const uint pitch = info.mips[spot.mip].pitch_height & 0xFFFFu;
    const uint height = info.mips[spot.mip].pitch_height >> 16;
    const uint elements = info.mips[spot.mip].size / ELEMENT_BYTES;
    const uint x0 = spot.column * 8u;
    const uint y0 = spot.row * 8u;
    uint thickness;
    const TileBase base =
        TileBaseOf(spot.mip, x0, y0, spot.plane / NUM_SAMPLES, pitch, height, thickness);
    const bool display = (PixelOrder() & 0xFFFFFFu) == (ELEMENT_BITS == 8 ? 0x534210u : 0x543210u);
    const uint row0 = spot.first_element + spot.plane * pitch * height + y0 * pitch + x0;
    if (MovesWholeTiles() && thickness == 1u && y0 + 8u <= height && x0 + 8u <= pitch &&
        spot.plane * pitch * height + (y0 + 7u) * pitch + x0 + 8u <= elements &&
        info.linear_base == 0u && info.tiled_base == 0u && pitch % WORD_ELEMENTS == 0u &&
        row0 % WORD_ELEMENTS == 0u &&
        (row0 + 7u * pitch + 8u) / WORD_ELEMENTS <= uint(linear_words.length()) &&
        TileIsContiguous(base)) {
        const uint first = info.mips[spot.mip].offset + TiledAddress(base, 0u);
        if ((first & 7u) == 0u && first / 8u + TILE_WORDS <= uint(tiled_words.length())) {
            MoveTileInWords(display, first / 8u, row0 / WORD_ELEMENTS, pitch / WORD_ELEMENTS);
            return true;
        }
    }
    return false;
}
#endif

// One micro tile and plane (slice and sample): whole in words where
// `whole` lets it and it can, else its elements one after the other, the
// tile's address work done once.
void MoveTile(uint tile, bool whole) {
    TileSpot spot;
    if (!FindTile(tile, spot)) {
        return;
    }
#ifdef TILING_WORDS
    if (whole && MoveTileWhole(spot)) {
        return;
    }
#endif
    const uint mip = spot.mip;
    const uint first_element = spot.first_element;
    const uint plane = spot.plane;
    const uint pitch = info.mips[mip].pitch_height & 0xFFFFu;
    const uint height = info.mips[mip].pitch_height >> 16;
    const uint elements = info.mips[mip].size / ELEMENT_BYTES;
    const uint x0 = spot.column * 8u;
    const uint y0 = spot.row * 8u;
    const uint sample_index = plane % NUM_SAMPLES;
    const uint slice = plane / NUM_SAMPLES;
    const uint mip_offset = info.mips[mip].offset;
    uint thickness;
    const TileBase base = TileBaseOf(mip, x0, y0, slice, pitch, height, thickness);
    const uint row_end = min(8u, height - y0);
    const uint column_end = min(8u, pitch - x0);
    const uint plane_first = first_element + plane * pitch * height;
#ifdef PAIR
    // Pixel index bit 0 is x0 and the samples of an element are not
    // interleaved: elements 2k and 2k + 1 of a row are neighbours in the
    // tile as they are in the row. Programs that move whole tiles at once
    // leave the pairs out: the tiles left are partial, and every lane pays
    // for the pairs' accesses, whether it moved its tile whole or not.
    const bool pairs = (PixelOrder() & 0xFu) == 0u &&
                       (MICRO_TILE_MODE != DEPTH || NUM_SAMPLES == 1u) &&
                       !MovesWholeTiles() && info.linear_base == 0u && info.tiled_base == 0u;
#endif
#if ELEMENT_BITS == 32
    {
        const uint order = PixelOrder() & 0xFFFFFFu;
        const bool display = order == 0x542310u;
        const uint row0 = plane_first + y0 * pitch + x0;
        if ((display || order == 0x524130u) && thickness == 1u && NUM_SAMPLES == 1u &&
            row_end == 8u && column_end == 8u &&
            plane * pitch * height + (y0 + 7u) * pitch + x0 + 8u <= elements &&
            info.linear_base == 0u && info.tiled_base == 0u && (pitch & 1u) == 0u &&
            (row0 & 1u) == 0u && (row0 + 7u * pitch + 8u) / 2u <= uint(linear_pairs.length()) &&
            TileIsContiguous(base)) {
            const uint first = mip_offset + TiledAddress(base, 0u);
            if ((first & 7u) == 0u && first / 8u + 32u <= uint(tiled_pairs.length())) {
                MoveWholeTile(display, first / 8u, row0 / 2u, pitch / 2u);
                return;
            }
        }
    }
#endif
    for (uint yi = 0u; yi < row_end; ++yi) {
        const uint row_first = plane * pitch * height + (y0 + yi) * pitch + x0;
        const uint row_linear = plane_first + (y0 + yi) * pitch + x0;
#ifdef PAIR
        // A pair off its alignment or past the bound range sends the whole
        // row on element by element (a pair moved twice writes the same
        // bytes): every access the device runs, even for lanes that moved
        // their tile whole, costs it a pass over the lanes.
        bool row_in_pairs = pairs && column_end == 8u && row_first + 8u <= elements &&
                            (row_linear & 1u) == 0u &&
                            (row_linear + 8u) / 2u <= uint(linear_pairs.length());
        if (row_in_pairs) {
            for (uint xi = 0u; xi < 8u; xi += 2u) {
                const uint pixel_index = ComputePixelIndexWithinMicroTile(xi, yi, slice, thickness);
                const uint element_offset =
                    ElementOffset(pixel_index, sample_index, base.micro_tile_bytes);
                const uint tiled_at = mip_offset + TiledAddress(base, element_offset);
                const uint tiled_pair = tiled_at / PAIR_BYTES;
                const uint linear_pair = (row_linear + xi) / 2u;
                if (tiled_at % PAIR_BYTES != 0u || tiled_pair >= uint(tiled_pairs.length())) {
                    row_in_pairs = false;
                    break;
                }
                if (IS_TILER != 0u) {
                    tiled_pairs[tiled_pair] = READ_PAIR(linear_pairs, linear_pair);
                } else {
                    linear_pairs[linear_pair] = READ_PAIR(tiled_pairs, tiled_pair);
                }
            }
        }
        if (row_in_pairs) {
            continue;
        }
#endif
        for (uint xi = 0u; xi < column_end; ++xi) {
            // Elements past the mip's size belong to no plane.
            if (row_first + xi >= elements) {
                break;
            }
            const uint linear_element = row_linear + xi;
            // Elements of another window are that window's dispatch's.
            if (linear_element < info.linear_base) {
                continue;
            }
            const uint pixel_index = ComputePixelIndexWithinMicroTile(xi, yi, slice, thickness);
            const uint element_offset =
                ElementOffset(pixel_index, sample_index, base.micro_tile_bytes);
            for (uint j = 0u; j < UNITS; ++j) {
                const uint tiled_at =
                    mip_offset + TiledAddress(base, element_offset + j * UNIT_BYTES);
                MoveUnit(linear_element, j, tiled_at);
            }
        }
    }
}

void main() {
#if TILES_PER_INVOCATION > 1
    // The invocation's tiles follow each other along rows, then planes: the
    // first is found with divisions, the others by stepping on from it. Each
    // moves whole where it can; the rest, partial tiles and those past the
    // first's mip, then move element by element. The device runs every path
    // for a lane group whichever its lanes take, so the element path is
    // there once per invocation, not once per tile.
    const uint first_tile = gl_GlobalInvocationID.x * uint(TILES_PER_INVOCATION);
    TileSpot spot;
    if (!FindTile(first_tile, spot)) {
        return;
    }
    const uint pitch = info.mips[spot.mip].pitch_height & 0xFFFFu;
    const uint height = info.mips[spot.mip].pitch_height >> 16;
    const uint tiles_x = (pitch + 7u) / 8u;
    const uint tiles_y = (height + 7u) / 8u;
    uint left = 0u;
    for (uint k = 0u; k < uint(TILES_PER_INVOCATION); ++k) {
        if (!MoveTileWhole(spot)) {
            left |= 1u << k;
        }
        ++spot.column;
        if (spot.column == tiles_x) {
            spot.column = 0u;
            ++spot.row;
            if (spot.row == tiles_y) {
                spot.row = 0u;
                ++spot.plane;
            }
        }
    }
    while (left != 0u) {
        const uint k = findLSB(left);
        left &= left - 1u;
        MoveTile(first_tile + k, false);
    }
#else
    MoveTile(gl_GlobalInvocationID.x, true);
#endif
}
