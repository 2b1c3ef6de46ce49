// The frame shared by the two FSR 1 stages: bindings, constants, the 16x16
// tile each workgroup covers and the store. With FSR_HALF the colour math runs
// in 16-bit floats, otherwise in 32-bit ones for devices without them;
// positions stay 32-bit so large inputs keep sub-texel precision.
#ifdef FSR_HALF
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
#define FP float16_t
#define FP2 f16vec2
#define FP3 f16vec3
#define FP4 f16vec4
#define FSR_EASU FsrEasuH
#define FSR_RCAS FsrRcasH
#else
#define FP float
#define FP2 vec2
#define FP3 vec3
#define FP4 vec4
#define FSR_EASU FsrEasuF
#define FSR_RCAS FsrRcasF
#endif

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform texture2D InputTexture;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D OutputTexture;
layout(set = 0, binding = 2) uniform sampler InputSampler;

// Real constants arrive as their 32-bit float bit patterns.
layout(push_constant) uniform const_buffer {
    uvec4 Const0;
    uvec4 Const1;
    uvec4 Const2;
    uvec4 Const3;
    uvec4 Sample;
};

// Bit-trick approximations of 1/x and 1/sqrt(x) on the float encoding.
#ifdef FSR_HALF
FP APrxLoRcp(FP a) {
    return uint16BitsToFloat16(uint16_t(0x7784u) - float16BitsToUint16(a));
}
FP APrxMedRcp(FP a) {
    FP b = uint16BitsToFloat16(uint16_t(0x778du) - float16BitsToUint16(a));
    return b * (-b * a + FP(2.0));
}
FP APrxLoRsq(FP a) {
    return uint16BitsToFloat16(uint16_t(0x59a3u) - (float16BitsToUint16(a) >> uint16_t(1u)));
}
#else
FP APrxLoRcp(FP a) {
    return uintBitsToFloat(0x7ef07ebbu - floatBitsToUint(a));
}
FP APrxMedRcp(FP a) {
    FP b = uintBitsToFloat(0x7ef19fffu - floatBitsToUint(a));
    return b * (-b * a + FP(2.0));
}
FP APrxLoRsq(FP a) {
    return uintBitsToFloat(0x5f347d74u - (floatBitsToUint(a) >> 1u));
}
#endif

// The sharpening amount: as a 16-bit pair in Const0 y, as a float in x.
FP FsrRcasSharpness(uvec4 con) {
#ifdef FSR_HALF
    return unpackFloat2x16(con.y).x;
#else
    return uintBitsToFloat(con.x);
#endif
}

FP AMax3(FP x, FP y, FP z) {
    return max(x, max(y, z));
}
FP3 AMin3(FP3 x, FP3 y, FP3 z) {
    return min(x, min(y, z));
}
FP3 AMax3(FP3 x, FP3 y, FP3 z) {
    return max(x, max(y, z));
}

// Defined by the stage.
FP3 FsrFilter(uvec2 pos);

void CurrFilter(uvec2 pos) {
    // The last tiles of a row or column reach past the image.
    if (any(greaterThanEqual(pos, uvec2(imageSize(OutputTexture))))) {
        return;
    }
    FP3 c = FsrFilter(pos);
    if (Sample.x == 1u) {
        c *= c;
    }
    imageStore(OutputTexture, ivec2(pos), vec4(vec3(c), 1.0));
}

// Local index 0..63 to an 8x8 position in quad-friendly order.
uvec2 ARmp8x8(uint a) {
    return uvec2(bitfieldExtract(a, 1, 3), bitfieldInsert(bitfieldExtract(a, 3, 3), a, 0, 1));
}

void main() {
    uvec2 gxy = ARmp8x8(gl_LocalInvocationID.x) +
                uvec2(gl_WorkGroupID.x << 4u, gl_WorkGroupID.y << 4u);
    CurrFilter(gxy);
    gxy.x += 8u;
    CurrFilter(gxy);
    gxy.y += 8u;
    CurrFilter(gxy);
    gxy.x -= 8u;
    CurrFilter(gxy);
}
