// Vector float arithmetic against the guest's: the legacy rules where a
// zero wins and a NaN compare takes the second source, clamped and legacy
// reciprocals and logarithms, one rounding against two, denormal inputs.
#include <cmath>
#include <limits>
#include <numbers>

#include "translate_cases.h"

namespace TranslateCases {

namespace {

constexpr f32 Max = std::numeric_limits<f32>::max();
constexpr f32 Inf = std::numeric_limits<f32>::infinity();
constexpr u32 QuietNan = 0x7FC00000;
constexpr u32 Denormal = 0x00000001;

// The guest's legacy product: a zero factor gives +0.
f32 LegacyMul(f32 a, f32 b) {
    // Tested before multiplying, since 0 times infinity or NaN would give NaN. The comparison also
    // matches -0, and the result is +0 whatever the signs: -0 times 5 gives +0, not -0.
    return a == 0.0f || b == 0.0f ? 0.0f : a * b;
}

// The guest's sine and cosine take revolutions.
f32 SinRev(f32 x) {
    // Computed in double, as pi is a double, and rounded to f32 once at the end. A quarter
    // revolution gives 1.
    return static_cast<f32>(std::sin(2 * std::numbers::pi * x));
}
f32 CosRev(f32 x) {
    return static_cast<f32>(std::cos(2 * std::numbers::pi * x));
}

// Each lane is read before it is written, so dst may equal src. As a plain function pointer, `fn`
// cannot be a lambda with captures.
void ForEach(WaveState& w, u32 dst, u32 src, f32 (*fn)(f32)) {
    ForLanes([&](u32 l) { w.vgpr[dst][l] = F(fn(AsF(w.vgpr[src][l]))); });
}

const std::vector<Case> cases = {
    {"the legacy multiply takes +0 for a zero factor",
     {"v_mul_legacy_f32 v1, v2, v3"},
     {V(2, ByLane([](u32 l) {
            // Paired by lane with the second source: 0 by infinity, -0 by NaN, 2 by 3 and -0 by 5.
            // Both arrays need the same length to stay in step.
            constexpr u32 a[] = {F(0.0f), F(-0.0f), F(2.0f), F(-0.0f)};
            return a[l % 4];
        })),
      V(3, ByLane([](u32 l) {
            constexpr u32 b[] = {F(Inf), QuietNan, F(3.0f), F(5.0f)};
            return b[l % 4];
        }))},
     [](WaveState& w) {
         ForLanes(
             [&](u32 l) { w.vgpr[1][l] = F(LegacyMul(AsF(w.vgpr[2][l]), AsF(w.vgpr[3][l]))); });
     }},
    {"the legacy multiply-adds drop the zero product",
     {"v_mad_legacy_f32 v1, v2, v3, v4", "v_mac_legacy_f32 v5, v2, v3"},
     {V(2, F(0.0f)), V(3, QuietNan), V(4, F(1.0f)), V(5, F(-2.5f))},
     [](WaveState& w) { w.SetVector(1, F(1.0f)); }},
    {"the legacy minimum and maximum take the second source for a NaN",
     {"v_min_legacy_f32 v1, v2, v3", "v_max_legacy_f32 v4, v2, v3"},
     {V(2, ByLane([](u32 l) {
            constexpr u32 a[] = {QuietNan, F(1.0f), F(2.0f)};
            return a[l % 3];
        })),
      V(3, ByLane([](u32 l) {
            // The payload 5 marks this NaN, so the result shows whether the second source came
            // through with its own bits.
            constexpr u32 b[] = {F(1.0f), QuietNan | 5, F(-1.0f)};
            return b[l % 3];
        }))},
     [](WaveState& w) {
         ForLanes([&](u32 l) {
             const f32 a = AsF(w.vgpr[2][l]);
             const f32 b = AsF(w.vgpr[3][l]);
             // A comparison with NaN is false, so either operand being NaN selects b. The lanes
             // give 1.0, the marked NaN and -1.0; swapping the operands or the branches would
             // break the NaN lanes.
             w.vgpr[1][l] = F(a < b ? a : b);
             // Fails on NaN in the same way, giving 1.0, the marked NaN and 2.0.
             w.vgpr[4][l] = F(a >= b ? a : b);
         });
     }},
    {"the minimum of numbers",
     {"v_min_f32 v1, v2, v3"},
     {V(2, F(-0.5f)), V(3, F(0.25f))},
     [](WaveState& w) { w.SetVector(1, F(-0.5f)); }},
    {"the legacy reciprocal of a zero is that zero",
     {"v_rcp_legacy_f32 v1, v2"},
     {V(2, ByLane([](u32 l) {
            constexpr u32 a[] = {F(0.0f), F(-0.0f), F(2.0f)};
            return a[l % 3];
        }))},
     [](WaveState& w) {
         ForLanes([&](u32 l) {
             const f32 a = AsF(w.vgpr[2][l]);
             // Returning `a` itself keeps the sign, so -0 stays -0 where the division would give
             // negative infinity.
             w.vgpr[1][l] = F(a == 0.0f ? a : 1.0f / a);
         });
     }},
    {"the reciprocal and its clamped form",
     {"v_rcp_f32 v1, v2", "v_rcp_clamp_f32 v3, v2"},
     {V(2, ByMask(0xFF, F(-0.0f), F(3.0f)))},
     [](WaveState& w) {
         ForLanes([&](u32 l) {
             const bool zero = l < 8;
             // The input is -0, so the infinity is negative, and the clamped form below must keep
             // that sign while replacing it with the lowest finite number.
             w.vgpr[1][l] = F(zero ? -Inf : 1.0f / 3.0f);
             w.vgpr[3][l] = F(zero ? -Max : 1.0f / 3.0f);
         });
     }},
    {"the legacy and clamped reciprocal roots of 0",
     {"v_rsq_legacy_f32 v1, v2", "v_rsq_clamp_f32 v3, v2"},
     {V(2, F(0.0f))},
     [](WaveState& w) {
         w.SetVector(1, F(0.0f));
         // The reciprocal root of 0 is infinity, which the clamped form brings down to the largest
         // finite number.
         w.SetVector(3, F(Max));
     }},
    {"the clamped logarithm of 0 is the lowest finite number",
     {"v_log_clamp_f32 v1, v2", "v_log_f32 v3, v2"},
     {V(2, ByMask(0xFFFF, F(0.0f), F(8.0f)))},
     [](WaveState& w) {
         ForLanes([&](u32 l) {
             // The logarithm is to base 2, so 8 gives 3 in both forms; they differ only for 0.
             w.vgpr[1][l] = F(l < 16 ? -Max : 3.0f);
             w.vgpr[3][l] = F(l < 16 ? -Inf : 3.0f);
         });
     }},
    {"the exponential",
     {"v_exp_f32 v1, v2"},
     {V(2, F(-3.0f))},
     [](WaveState& w) { w.SetVector(1, F(0.125f)); }},
    {"v_madmk_f32 rounds the product",
     {"v_madmk_f32 v1, v2, 0x3f800800, v3"},
     {V(2, F(1.0f + 0x1p-12f)), V(3, F(-1.0f))},
     [](WaveState& w) {
         // These bits are 1 + 2^-12, the same number as v2.
         const f32 k = AsF(0x3f800800);
         // The exact product is 1 + 2^-11 + 2^-24. The last term is half a unit in the last place,
         // and the tie goes to even, so the f32 holds 1 + 2^-11 and the sum below is 2^-11.
         const f32 product = (1.0f + 0x1p-12f) * k;
         w.SetVector(1, F(product - 1.0f));
     }},
    {"v_madak_f32 rounds once: it is translated as a fused multiply-add",
     {"v_madak_f32 v1, v2, v3, 0xbf800000"},
     {V(2, F(1.0f + 0x1p-12f)), V(3, F(1.0f + 0x1p-12f))},
     [](WaveState& w) {
         const f32 a = 1.0f + 0x1p-12f;
         // With a single rounding the 2^-24 term survives, giving 2^-11 + 2^-24. Writing this as
         // `a * a - 1.0f` would lose what the case checks.
         w.SetVector(1, F(std::fma(a, a, -1.0f)));
     }},
    {"v_mad_f32 rounds the product, v_fma_f32 does not",
     {"v_mad_f32 v1, v2, v3, v4", "v_fma_f32 v5, v2, v3, v4"},
     {V(2, F(1.0f + 0x1p-12f)), V(3, F(1.0f + 0x1p-12f)), V(4, F(-1.0f))},
     [](WaveState& w) {
         const f32 a = 1.0f + 0x1p-12f;
         // Held in its own f32 so that it is rounded before the subtraction. v1 is then 2^-11, and
         // v5 is larger by 2^-24.
         const f32 product = a * a;
         w.SetVector(1, F(product - 1.0f));
         w.SetVector(5, F(std::fma(a, a, -1.0f)));
     }},
    {"v_mac_f32 adds to its destination",
     {"v_mac_f32 v1, v2, v3"},
     {V(1, F(10.0f)), V(2, F(2.0f)), V(3, F(3.0f))},
     [](WaveState& w) { w.SetVector(1, F(16.0f)); }},
    {"denormal inputs are kept",
     {"v_add_f32 v1, v2, v3", "v_mul_f32 v4, v5, v6"},
     {V(2, Denormal), V(3, Denormal), V(5, 0x00400000), V(6, F(2.0f))},
     [](WaveState& w) {
         // The sum has the bits 0x00000002; a unit that flushes denormals would give 0. The
         // reference does the sum on the host, which must keep denormals as well.
         w.SetVector(1, F(AsF(Denormal) + AsF(Denormal)));
         // Half the smallest normal number, doubled, is 0x00800000: a denormal input with a normal
         // result, so only flushing the input could spoil it.
         w.SetVector(4, F(AsF(0x00400000) * 2.0f));
     }},
    {"the reversed subtraction",
     {"v_sub_f32 v1, v2, v3", "v_subrev_f32 v4, v2, v3"},
     {V(2, F(1.0f)), V(3, F(0.25f))},
     [](WaveState& w) {
         w.SetVector(1, F(0.75f));
         // The reversed form takes the first source from the second: 0.25 - 1.0.
         w.SetVector(4, F(-0.75f));
     }},
    {"square root",
     {"v_sqrt_f32 v1, v2"},
     {V(2, F(2.0f))},
     [](WaveState& w) { w.SetVector(1, F(static_cast<f32>(std::sqrt(2.0)))); }},
    {"sine and cosine take revolutions",
     {"v_sin_f32 v1, v2", "v_cos_f32 v3, v4"},
     {V(2, ByMask(0xFFFF'FFFF, F(0.25f), F(0.0f))), V(4, ByMask(0xFFFF, F(0.5f), F(0.0f)))},
     [](WaveState& w) {
         // A quarter revolution gives 1 in lanes 0 to 31, and 0 gives 0 elsewhere.
         ForEach(w, 1, 2, SinRev);
         // Half a revolution gives -1 in lanes 0 to 15, and 0 gives 1 elsewhere.
         ForEach(w, 3, 4, CosRev);
     }},
    {"rounding",
     {"v_fract_f32 v1, v2", "v_floor_f32 v3, v2", "v_rndne_f32 v4, v2", "v_trunc_f32 v5, v2",
      "v_ceil_f32 v6, v2"},
     {V(2, ByMask(0xFFFF'FFFF, F(-1.25f), F(2.5f)))},
     [](WaveState& w) {
         ForLanes([&](u32 l) {
             const bool low = l < 32;
             // The fraction is x minus its floor, so it is not negative here: -1.25 - (-2) is
             // 0.75.
             w.vgpr[1][l] = F(low ? 0.75f : 0.5f);
             w.vgpr[3][l] = F(low ? -2.0f : 2.0f);
             // 2.5 is a tie and goes to the even 2, where rounding half up would give 3.
             w.vgpr[4][l] = F(low ? -1.0f : 2.0f);
             w.vgpr[5][l] = F(low ? -1.0f : 2.0f);
             w.vgpr[6][l] = F(low ? -1.0f : 3.0f);
         });
     }},
    {"frexp and ldexp",
     {"v_frexp_mant_f32 v1, v2", "v_frexp_exp_i32_f32 v3, v2", "v_ldexp_f32 v4, v5, v6"},
     {V(2, F(-8.0f)), V(5, F(1.5f)), V(6, static_cast<u32>(-3))},
     [](WaveState& w) {
         // The mantissa's magnitude lies in [0.5, 1) and keeps the sign: -8 is -0.5 times 2^4.
         w.SetVector(1, F(-0.5f));
         // A plain integer, not the bits of 4.0f.
         w.SetVector(3, 4);
         // 1.5 times 2^-3; the exponent in v6 is a signed integer.
         w.SetVector(4, F(0.1875f));
     }},
    {"three-operand median, minimum and maximum",
     {"v_med3_f32 v1, v2, v3, v4", "v_min3_f32 v5, v2, v3, v4", "v_max3_f32 v6, v2, v3, v4"},
     {V(2, F(5.0f)), V(3, F(1.0f)), V(4, F(3.0f))},
     [](WaveState& w) {
         // The sources are 5, 1 and 3, so the median, minimum and maximum each come from a
         // different register.
         w.SetVector(1, F(3.0f));
         w.SetVector(5, F(1.0f));
         w.SetVector(6, F(5.0f));
     }},
    {"cube-map face, coordinates and major axis",
     {"v_cubeid_f32 v1, v2, v3, v4", "v_cubema_f32 v5, v2, v3, v4", "v_cubesc_f32 v6, v2, v3, v4",
      "v_cubetc_f32 v7, v2, v3, v4"},
     {V(2, F(0.1f)), V(3, F(-0.8f)), V(4, F(0.3f))},
     [](WaveState& w) {
         // y has the largest magnitude and is negative, which is face 3. The face number is
         // returned as a float.
         w.SetVector(1, F(3.0f));
         // The major axis is returned doubled and with its sign.
         w.SetVector(5, F(2 * -0.8f));
         w.SetVector(6, F(0.1f));
         // On the negative y face the second coordinate is -z, while the first is x unchanged.
         w.SetVector(7, F(-0.3f));
     }},
    {"the cube face of a tie goes to z",
     {"v_cubeid_f32 v1, v2, v3, v4"},
     {V(2, F(0.5f)), V(3, F(-0.9f)), V(4, F(0.9f))},
     [](WaveState& w) { w.SetVector(1, F(4.0f)); }},
    {"64-bit multiply-add, product and maximum",
     {"v_fma_f64 v[1:2], v[3:4], v[5:6], v[7:8]", "v_mul_f64 v[9:10], v[3:4], v[5:6]",
      "v_max_f64 v[11:12], v[3:4], v[5:6]"},
     {V64(3, D(1.5)), V64(5, D(-2.0)), V64(7, D(0.25))},
     [](WaveState& w) {
         ForLanes([&](u32 l) {
             // 1.5 times -2.0 is -3.0, and adding 0.25 gives -2.75. All these numbers are exact in
             // a double, so rounding plays no part.
             SetVgpr64(w, 1, l, D(-2.75));
             SetVgpr64(w, 9, l, D(-3.0));
             SetVgpr64(w, 11, l, D(1.5));
         });
     }},
    {"64-bit reciprocal, floor and exponent",
     {"v_rcp_f64 v[1:2], v[3:4]", "v_floor_f64 v[5:6], v[3:4]", "v_frexp_exp_i32_f64 v7, v[3:4]"},
     {V64(3, D(-4.0))},
     [](WaveState& w) {
         ForLanes([&](u32 l) {
             SetVgpr64(w, 1, l, D(-0.25));
             // -4.0 is already whole, so the floor must not move it down to -5.
             SetVgpr64(w, 5, l, D(-4.0));
         });
         // -4 is -0.5 times 2^3. The exponent is a 32-bit integer in a single register, unlike the
         // pairs above.
         w.SetVector(7, 3);
     }},
};

} // namespace

std::span<const Case> FloatCases() {
    return cases;
}

} // namespace TranslateCases
