// FSR 1 robust contrast-adaptive sharpening: a negative lobe on the '+' ring
// of neighbours, as strong as the ring allows without clipping.
#include "fsr_common.glsl"

// The lobe never exceeds this, so the filter stays well-conditioned.
#define FSR_RCAS_LIMIT (0.25 - (1.0 / 16.0))

FP3 FsrRcasLoad(ivec2 p) {
    // Clamped: texel fetches past the edge have no defined result.
    ivec2 last = textureSize(sampler2D(InputTexture, InputSampler), 0) - ivec2(1);
    return FP3(texelFetch(sampler2D(InputTexture, InputSampler), clamp(p, ivec2(0), last), 0).rgb);
}

FP3 FSR_RCAS(uvec2 ip, uvec4 con) {
    //    b
    //  d e f
    //    h
    ivec2 sp = ivec2(ip);
    FP3 b = FsrRcasLoad(sp + ivec2(0, -1));
    FP3 d = FsrRcasLoad(sp + ivec2(-1, 0));
    FP3 e = FsrRcasLoad(sp);
    FP3 f = FsrRcasLoad(sp + ivec2(1, 0));
    FP3 h = FsrRcasLoad(sp + ivec2(0, 1));

    // Min and max of the ring.
    FP3 mn4 = min(AMin3(b, d, f), h);
    FP3 mx4 = max(AMax3(b, d, f), h);
    // Limiters. The denominators are kept off zero: a black or a saturated
    // ring would give 0 * inf here, and a NaN lobe would spread to the pixel.
    const FP tiny = FP(1.0 / 16384.0);
    FP3 hitMin = min(mn4, e) / max(FP(4.0) * mx4, FP3(tiny));
    FP3 hitMax =
        (FP(1.0) - max(mx4, e)) / min(FP(4.0) * mn4 - FP(4.0), FP3(-tiny));
    FP3 lobeRGB = max(-hitMin, hitMax);
    FP lobe = max(FP(-FSR_RCAS_LIMIT),
                         min(AMax3(lobeRGB.r, lobeRGB.g, lobeRGB.b), FP(0.0))) *
                     FsrRcasSharpness(con);
    // Resolve with the medium-precision reciprocal: the low one shifts tones.
    FP rcpL = APrxMedRcp(FP(4.0) * lobe + FP(1.0));
    return (lobe * b + lobe * d + lobe * h + lobe * f + e) * rcpL;
}

FP3 FsrFilter(uvec2 pos) {
    return FSR_RCAS(pos, Const0);
}
