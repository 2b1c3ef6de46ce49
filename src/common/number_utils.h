// Packed number formats of the guest GPU to 32-bit floats. Pure functions; the
// raw bits sit in the low bits of the argument. Normalised conversions take
// the argument whole (a signed 4-bit code must be sign-extended first) and do
// not clamp.
#pragma once

#include "common/types.h"

namespace NumberUtils {

f32 Uf11ToF32(u16 value);
f32 Uf10ToF32(u16 value);
// Exact, with signed zeros, subnormals, infinities and NaN payloads kept.
f32 Uf16ToF32(u16 value);

f32 U2ToUnorm(u8 value);
f32 S2ToSnorm(s8 value);
f32 U4ToUnorm(u8 value);
f32 S4ToSnorm(s8 value);
f32 U5ToUnorm(u8 value);
f32 S5ToSnorm(s8 value);
f32 U6ToUnorm(u8 value);
f32 S6ToSnorm(s8 value);
f32 U8ToUnorm(u8 value);
f32 S8ToSnorm(s8 value);
f32 U10ToUnorm(u16 value);
f32 S10ToSnorm(s16 value);
f32 U16ToUnorm(u16 value);
f32 S16ToSnorm(s16 value);

} // namespace NumberUtils
