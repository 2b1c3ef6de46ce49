// FSR 1 edge-adaptive spatial upsampling: a 12-tap approximation of
// Lanczos 2, shaped by the local edge direction and length and deringed
// against the four nearest texels.
#include "fsr_common.glsl"

FP4 FsrEasuR(vec2 p) {
    return FP4(textureGather(sampler2D(InputTexture, InputSampler), p, 0));
}
FP4 FsrEasuG(vec2 p) {
    return FP4(textureGather(sampler2D(InputTexture, InputSampler), p, 1));
}
FP4 FsrEasuB(vec2 p) {
    return FP4(textureGather(sampler2D(InputTexture, InputSampler), p, 2));
}

// Accumulates one tap: rotate the offset into the edge frame, stretch it,
// then weight with the windowed lobe.
void FsrEasuTap(inout FP3 aC, inout FP aW, FP2 off, FP2 dir, FP2 len,
                 FP lob, FP clp, FP3 c) {
    FP2 v;
    v.x = (off.x * dir.x) + (off.y * dir.y);
    v.y = (off.x * (-dir.y)) + (off.y * dir.x);
    v *= len;
    FP d2 = v.x * v.x + v.y * v.y;
    d2 = min(d2, clp);
    // (25/16 * (2/5 * x^2 - 1)^2 - (25/16 - 1)) * (lob * x^2 - 1)^2
    FP wB = FP(2.0 / 5.0) * d2 + FP(-1.0);
    FP wA = lob * d2 + FP(-1.0);
    wB *= wB;
    wA *= wA;
    wB = FP(25.0 / 16.0) * wB + FP(-(25.0 / 16.0 - 1.0));
    FP w = wB * wA;
    aC += c * w;
    aW += w;
}

// Direction from the '+' of luma around 'c' and a length that turns gradient
// reversals into 0, both weighted bilinearly by w.
//    a
//  b c d
//    e
void FsrEasuSet(inout FP2 dir, inout FP len, FP w, FP lA, FP lB,
                 FP lC, FP lD, FP lE) {
    FP dc = lD - lC;
    FP cb = lC - lB;
    FP lenX = max(abs(dc), abs(cb));
    lenX = APrxLoRcp(lenX);
    FP dirX = lD - lB;
    dir.x += dirX * w;
    lenX = clamp(abs(dirX) * lenX, FP(0.0), FP(1.0));
    lenX *= lenX;
    len += lenX * w;

    FP ec = lE - lC;
    FP ca = lC - lA;
    FP lenY = max(abs(ec), abs(ca));
    lenY = APrxLoRcp(lenY);
    FP dirY = lE - lA;
    dir.y += dirY * w;
    lenY = clamp(abs(dirY) * lenY, FP(0.0), FP(1.0));
    lenY *= lenY;
    len += lenY * w;
}

FP3 FSR_EASU(uvec2 ip, uvec4 con0, uvec4 con1, uvec4 con2, uvec4 con3) {
    // Position of 'f' and the fraction within it.
    vec2 pp = vec2(ip) * uintBitsToFloat(con0.xy) + uintBitsToFloat(con0.zw);
    vec2 fp = floor(pp);
    FP2 ppp = FP2(pp - fp);

    // 12-tap kernel, gathered in four quads:
    //    b c
    //  e f g h
    //  i j k l
    //    n o
    vec2 p0 = fp * uintBitsToFloat(con1.xy) + uintBitsToFloat(con1.zw);
    vec2 p1 = p0 + uintBitsToFloat(con2.xy);
    vec2 p2 = p0 + uintBitsToFloat(con2.zw);
    vec2 p3 = p0 + uintBitsToFloat(con3.xy);
    FP4 bczzR = FsrEasuR(p0);
    FP4 bczzG = FsrEasuG(p0);
    FP4 bczzB = FsrEasuB(p0);
    FP4 ijfeR = FsrEasuR(p1);
    FP4 ijfeG = FsrEasuG(p1);
    FP4 ijfeB = FsrEasuB(p1);
    FP4 klhgR = FsrEasuR(p2);
    FP4 klhgG = FsrEasuG(p2);
    FP4 klhgB = FsrEasuB(p2);
    FP4 zzonR = FsrEasuR(p3);
    FP4 zzonG = FsrEasuG(p3);
    FP4 zzonB = FsrEasuB(p3);

    // Luma times 2, in two multiply-adds.
    FP4 bczzL = bczzB * FP(0.5) + (bczzR * FP(0.5) + bczzG);
    FP4 ijfeL = ijfeB * FP(0.5) + (ijfeR * FP(0.5) + ijfeG);
    FP4 klhgL = klhgB * FP(0.5) + (klhgR * FP(0.5) + klhgG);
    FP4 zzonL = zzonB * FP(0.5) + (zzonR * FP(0.5) + zzonG);
    FP bL = bczzL.x;
    FP cL = bczzL.y;
    FP iL = ijfeL.x;
    FP jL = ijfeL.y;
    FP fL = ijfeL.z;
    FP eL = ijfeL.w;
    FP kL = klhgL.x;
    FP lL = klhgL.y;
    FP hL = klhgL.z;
    FP gL = klhgL.w;
    FP oL = zzonL.z;
    FP nL = zzonL.w;

    // Direction and length at the four nearest texels, blended bilinearly.
    const FP one = FP(1.0);
    FP2 dir = FP2(0.0);
    FP len = FP(0.0);
    FsrEasuSet(dir, len, (one - ppp.x) * (one - ppp.y), bL, eL, fL, gL, jL);
    FsrEasuSet(dir, len, ppp.x * (one - ppp.y), cL, fL, gL, hL, kL);
    FsrEasuSet(dir, len, (one - ppp.x) * ppp.y, fL, iL, jL, kL, nL);
    FsrEasuSet(dir, len, ppp.x * ppp.y, gL, jL, kL, lL, oL);

    // Normalise the direction; a vanishing one becomes horizontal.
    FP2 dir2 = dir * dir;
    FP dirR = dir2.x + dir2.y;
    bool zro = dirR < FP(1.0 / 32768.0);
    dirR = APrxLoRsq(dirR);
    dirR = zro ? one : dirR;
    dir.x = zro ? one : dir.x;
    dir *= FP2(dirR);
    // From 0..2 to 0..1, shaped with a square.
    len = len * FP(0.5);
    len *= len;
    // Stretch 1.0 along the axes to sqrt(2) on the diagonal.
    FP stretch =
        (dir.x * dir.x + dir.y * dir.y) * APrxLoRcp(max(abs(dir.x), abs(dir.y)));
    // Anisotropic length: x from 1 to 'stretch', y from 1 to 0.5 on edges.
    FP2 len2 = FP2(one + (stretch - one) * len, one + FP(-0.5) * len);
    // The negative lobe and the window end, which moves out on edges.
    FP lob = FP(0.5) + FP((1.0 / 4.0 - 0.04) - 0.5) * len;
    FP clp = APrxLoRcp(lob);

    // Dering bounds from the four nearest texels f, g, j, k.
    FP3 fC = FP3(ijfeR.z, ijfeG.z, ijfeB.z);
    FP3 gC = FP3(klhgR.w, klhgG.w, klhgB.w);
    FP3 jC = FP3(ijfeR.y, ijfeG.y, ijfeB.y);
    FP3 kC = FP3(klhgR.x, klhgG.x, klhgB.x);
    FP3 min4 = min(AMin3(fC, gC, jC), kC);
    FP3 max4 = max(AMax3(fC, gC, jC), kC);

    FP3 aC = FP3(0.0);
    FP aW = FP(0.0);
    FsrEasuTap(aC, aW, FP2(0.0, -1.0) - ppp, dir, len2, lob, clp,
                FP3(bczzR.x, bczzG.x, bczzB.x)); // b
    FsrEasuTap(aC, aW, FP2(1.0, -1.0) - ppp, dir, len2, lob, clp,
                FP3(bczzR.y, bczzG.y, bczzB.y)); // c
    FsrEasuTap(aC, aW, FP2(-1.0, 1.0) - ppp, dir, len2, lob, clp,
                FP3(ijfeR.x, ijfeG.x, ijfeB.x)); // i
    FsrEasuTap(aC, aW, FP2(0.0, 1.0) - ppp, dir, len2, lob, clp, jC); // j
    FsrEasuTap(aC, aW, FP2(0.0, 0.0) - ppp, dir, len2, lob, clp, fC); // f
    FsrEasuTap(aC, aW, FP2(-1.0, 0.0) - ppp, dir, len2, lob, clp,
                FP3(ijfeR.w, ijfeG.w, ijfeB.w)); // e
    FsrEasuTap(aC, aW, FP2(1.0, 1.0) - ppp, dir, len2, lob, clp, kC); // k
    FsrEasuTap(aC, aW, FP2(2.0, 1.0) - ppp, dir, len2, lob, clp,
                FP3(klhgR.y, klhgG.y, klhgB.y)); // l
    FsrEasuTap(aC, aW, FP2(2.0, 0.0) - ppp, dir, len2, lob, clp,
                FP3(klhgR.z, klhgG.z, klhgB.z)); // h
    FsrEasuTap(aC, aW, FP2(1.0, 0.0) - ppp, dir, len2, lob, clp, gC); // g
    FsrEasuTap(aC, aW, FP2(1.0, 2.0) - ppp, dir, len2, lob, clp,
                FP3(zzonR.z, zzonG.z, zzonB.z)); // o
    FsrEasuTap(aC, aW, FP2(0.0, 2.0) - ppp, dir, len2, lob, clp,
                FP3(zzonR.w, zzonG.w, zzonB.w)); // n

    // Normalise and dering.
    return min(max4, max(min4, aC * (one / aW)));
}

FP3 FsrFilter(uvec2 pos) {
    return FSR_EASU(pos, Const0, Const1, Const2, Const3);
}
