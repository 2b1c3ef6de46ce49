// Vector conversions and packing against the guest's: rounding of the
// float-to-integer forms, the 4-bit offsets, half precision in both profile
// forms, packing toward zero, and the clamped byte insert.
#include <cmath>
#include <iterator>
#include <limits>

#include "translate_cases.h"

namespace TranslateCases {

namespace {

constexpr u32 QuietNan = 0x7FC00000;

u32 H(f32 value) {
    return std::bit_cast<u16>(static_cast<_Float16>(value));
}
f32 FromH(u32 bits) {
    return static_cast<f32>(std::bit_cast<_Float16>(static_cast<u16>(bits)));
}

// The half of largest magnitude not above the input's, by search; a NaN
// gives the quiet NaN with the input's sign.
u32 HalfTowardZero(f32 value) {
    const u32 sign = std::signbit(value) ? 0x8000 : 0;
    if (std::isnan(value)) return sign | 0x7E00;
    u32 best = 0;
    for (u32 bits = 0; bits <= 0x7C00; ++bits) {
        if (FromH(bits) <= std::fabs(value)) best = bits;
    }
    return sign | best;
}

u32 PackU8(f32 value, u32 byte, u32 base) {
    const f32 clamped = std::isnan(value) ? 0.0f : std::min(std::max(value, 0.0f), 255.0f);
    const u32 number = static_cast<u32>(std::nearbyint(clamped));
    const u32 shift = (byte & 3) * 8;
    return (base & ~(0xFFu << shift)) | (number << shift);
}

const auto RoundingInputs = ByLane([](u32 l) {
    constexpr f32 a[] = {2.5f, -2.5f, -0.5f, 1e9f};
    return F(a[l % 4]);
});

const auto HalfInputs = ByLane([](u32 l) {
    constexpr f32 a[] = {1.0f, 65520.0f, 1e-5f, -0.0f, 0.1f};
    return F(a[l % 5]);
});

// Where rounding toward zero parts from the other roundings, by their bits:
// either side of a midpoint and on it with an even and an odd kept bit, the
// largest half and the overflow past it, the half denormals and the octave
// below the smallest normal half, NaNs whose payload lies only in the bits a
// half drops, zeros and float denormals.
constexpr u32 PackEdges[] = {
    0x3F801000, 0x3F801001, 0x3F800FFF, 0x3F803000, 0x3F802FFF, 0x477FE000, 0x477FEFFF,
    0x477FF000, 0x477FFFFF, 0x47800000, 0x7F7FFFFF, 0x7F800000, 0x337FFFFF, 0x33800000,
    0x33C00000, 0x38000000, 0x387FE001, 0x387FFFFF, 0x38800000, 0x7FC00000, 0x7F800001,
    0x7FFFFFFF, 0x00000000, 0x00000001, 0x007FFFFF, 0x3DCCCCCD,
};
constexpr u32 NumPackEdges = static_cast<u32>(std::size(PackEdges));

// Every edge in both signs in each half, the two halves in opposite orders.
const auto PackLow = ByLane([](u32 l) {
    return PackEdges[l % NumPackEdges] | ((l / NumPackEdges) % 2 == 0 ? 0 : 0x80000000u);
});
const auto PackHigh = ByLane([](u32 l) {
    return PackEdges[NumPackEdges - 1 - l % NumPackEdges] |
           ((l / NumPackEdges) % 2 == 0 ? 0x80000000u : 0);
});

const std::vector<Case> cases = {
    {"float to integer: round half up, floor and truncation",
     {"v_cvt_rpi_i32_f32 v1, v2", "v_cvt_flr_i32_f32 v3, v2", "v_cvt_i32_f32 v4, v2"},
     {V(2, RoundingInputs)},
     [](WaveState& w) {
         ForLanes([&](u32 l) {
             const f32 a = AsF(w.vgpr[2][l]);
             w.vgpr[1][l] = static_cast<u32>(static_cast<s32>(std::floor(a + 0.5f)));
             w.vgpr[3][l] = static_cast<u32>(static_cast<s32>(std::floor(a)));
             w.vgpr[4][l] = static_cast<u32>(static_cast<s32>(std::trunc(a)));
         });
     }},
    {"float to unsigned truncates -0.5 to 0",
     {"v_cvt_u32_f32 v5, v6"},
     {V(6, ByMask(0xFFFF, F(-0.5f), F(3.75f)))},
     [](WaveState& w) { ForLanes([&](u32 l) { w.vgpr[5][l] = l < 16 ? 0 : 3; }); }},
    {"integer to float",
     {"v_cvt_f32_i32 v1, v2", "v_cvt_f32_u32 v3, v2"},
     {V(2, 0xFFFFFFF9)},
     [](WaveState& w) {
         w.SetVector(1, F(-7.0f));
         w.SetVector(3, F(static_cast<f32>(0xFFFFFFF9u)));
     }},
    {"bytes to float",
     {"v_cvt_f32_ubyte2 v1, v2", "v_cvt_f32_ubyte0 v3, v2"},
     {V(2, 0x11223344)},
     [](WaveState& w) {
         w.SetVector(1, F(34.0f));
         w.SetVector(3, F(68.0f));
     }},
    {"v_cvt_off_f32_i4 of 7, 8, 0x1F and -16",
     {"v_cvt_off_f32_i4 v1, 7", "v_cvt_off_f32_i4 v2, 8", "v_cvt_off_f32_i4 v3, 0x1f",
      "v_cvt_off_f32_i4 v4, -16"},
     {},
     [](WaveState& w) {
         // The low four bits as a signed number of sixteenths.
         const auto offset = [](u32 value) {
             const s32 nibble = static_cast<s32>(value & 0xF);
             return F(static_cast<f32>(nibble >= 8 ? nibble - 16 : nibble) / 16.0f);
         };
         w.SetVector(1, offset(7));
         w.SetVector(2, offset(8));
         w.SetVector(3, offset(0x1F));
         w.SetVector(4, offset(static_cast<u32>(-16)));
     }},
    {"v_cvt_f16_f32 with native half floats",
     {"v_cvt_f16_f32 v1, v2", "v_cvt_f32_f16 v3, v4"},
     {V(2, HalfInputs), V(4, 0xABCD3C00)},
     [](WaveState& w) {
         ForLanes([&](u32 l) { w.vgpr[1][l] = H(AsF(w.vgpr[2][l])); });
         w.SetVector(3, F(1.0f));
     },
     {.float16 = true}},
    {"v_cvt_f16_f32 through the packing of halves",
     {"v_cvt_f16_f32 v1, v2", "v_cvt_f32_f16 v3, v4"},
     {V(2, HalfInputs), V(4, 0xABCD3C00)},
     [](WaveState& w) {
         ForLanes([&](u32 l) { w.vgpr[1][l] = H(AsF(w.vgpr[2][l])); });
         w.SetVector(3, F(1.0f));
     }},
    {"v_cvt_pk_u8_f32 of 300.0, NaN and 2.5",
     {"v_cvt_pk_u8_f32 v1, v2, v3, v4"},
     {V(2, ByLane([](u32 l) {
            constexpr u32 a[] = {F(300.0f), QuietNan, F(2.5f), F(-3.0f)};
            return a[l % 4];
        })),
      V(3, ByLane([](u32 l) { return l / 4 % 5; })), V(4, 0x11223344)},
     [](WaveState& w) {
         ForLanes(
             [&](u32 l) { w.vgpr[1][l] = PackU8(AsF(w.vgpr[2][l]), w.vgpr[3][l], 0x11223344); });
     }},
    {"normalised packing",
     {"v_cvt_pknorm_u16_f32 v1, v2, v3", "v_cvt_pknorm_i16_f32 v4, v2, v3"},
     {V(2, ByMask(0xFFFF'FFFF, F(1.0f), F(-1.0f))), V(3, ByMask(0xFFFF'FFFF, F(0.0f), F(0.25f)))},
     [](WaveState& w) {
         ForLanes([&](u32 l) {
             const bool low = l < 32;
             w.vgpr[1][l] = low ? 0x0000FFFF : 0x40000000;
             w.vgpr[4][l] = low ? 0x00007FFF : 0x20008001;
         });
     }},
    {"v_cvt_pkrtz_f16_f32 rounds toward zero",
     {"v_cvt_pkrtz_f16_f32 v1, v2, v3"},
     {V(2, PackLow), V(3, PackHigh)},
     [](WaveState& w) {
         ForLanes([&](u32 l) {
             w.vgpr[1][l] =
                 HalfTowardZero(AsF(w.vgpr[2][l])) | (HalfTowardZero(AsF(w.vgpr[3][l])) << 16);
         });
     }},
    {"v_cvt_pkrtz_f16_f32 takes the sources' modifiers",
     {"v_cvt_pkrtz_f16_f32_e64 v1, -v2, |v3|"},
     {V(2, PackLow), V(3, PackHigh)},
     [](WaveState& w) {
         ForLanes([&](u32 l) {
             w.vgpr[1][l] = HalfTowardZero(-AsF(w.vgpr[2][l])) |
                            (HalfTowardZero(std::fabs(AsF(w.vgpr[3][l]))) << 16);
         });
     }},
    {"integer packing takes the low halves",
     {"v_cvt_pk_u16_u32 v1, v2, v3", "v_cvt_pk_i16_i32 v4, v2, v3"},
     {V(2, 0x12345), V(3, 0xFFF6789A)},
     [](WaveState& w) {
         w.SetVector(1, 0x789A2345);
         w.SetVector(4, 0x789A2345);
     }},
    {"conversions to and from doubles",
     {"v_cvt_f64_i32 v[1:2], v3", "v_cvt_f64_u32 v[4:5], v3", "v_cvt_f64_f32 v[6:7], v8",
      "v_cvt_f32_f64 v9, v[10:11]", "v_cvt_i32_f64 v12, v[10:11]"},
     {V(3, 0xFFFFFFFD), V(8, F(0.1f)), V64(10, D(-2.0 / 3.0))},
     [](WaveState& w) {
         ForLanes([&](u32 l) {
             SetVgpr64(w, 1, l, D(-3.0));
             SetVgpr64(w, 4, l, D(4294967293.0));
             SetVgpr64(w, 6, l, D(static_cast<f64>(0.1f)));
         });
         w.SetVector(9, F(static_cast<f32>(-2.0 / 3.0)));
         w.SetVector(12, 0);
     }},
};

} // namespace

std::span<const Case> ConversionCases() {
    return cases;
}

} // namespace TranslateCases
