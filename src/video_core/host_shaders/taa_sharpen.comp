#version 450
// Contrast-adaptive sharpening (FSR 1's RCAS with its noise detection and
// lobe limit) of a float image, written as 16-bit float or, with LDR_OUTPUT,
// 8-bit unorm. Values above 1 are sharpened in units of the neighbourhood's
// brightest channel so that HDR input keeps its range.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, rgba32f) uniform readonly image2D resolved_img;
#ifdef LDR_OUTPUT
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D result_img;
#else
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D result_img;
#endif

layout(push_constant) uniform Params {
    float strength;
};

// The lobe never exceeds this, so the filter stays well-conditioned.
const float RcasLimit = 0.25 - 1.0 / 16.0;
// Keeps the limiters' denominators off zero: a black or saturated ring
// would otherwise give a NaN lobe.
const float Tiny = 1.0 / 16384.0;

vec3 Load(ivec2 q) {
    const ivec2 last = imageSize(resolved_img) - 1;
    return max(imageLoad(resolved_img, clamp(q, ivec2(0), last)).rgb, vec3(0.0));
}

float Max3(vec3 v) {
    return max(v.x, max(v.y, v.z));
}

float Min3(vec3 v) {
    return min(v.x, min(v.y, v.z));
}

float RcasLuma(vec3 c) {
    return c.b * 0.5 + (c.r * 0.5 + c.g);
}

//    b
//  d e f
//    h
vec3 Rcas(vec3 b, vec3 d, vec3 e, vec3 f, vec3 h, float sharpness) {
    const vec3 mn4 = min(min(b, d), min(f, h));
    const vec3 mx4 = max(max(b, d), max(f, h));
    const vec3 hit_min = min(mn4, e) / max(4.0 * mx4, vec3(Tiny));
    const vec3 hit_max = (1.0 - max(mx4, e)) / min(4.0 * mn4 - 4.0, vec3(-Tiny));
    const vec3 lobe_rgb = max(-hit_min, hit_max);
    float lobe = max(-RcasLimit, min(Max3(lobe_rgb), 0.0)) * sharpness;

    // Noise: a centre that stands alone against a flat ring is grain, not
    // an edge, and gets half the lobe.
    const float bl = RcasLuma(b);
    const float dl = RcasLuma(d);
    const float el = RcasLuma(e);
    const float fl = RcasLuma(f);
    const float hl = RcasLuma(h);
    const float range = max(max(max(bl, dl), max(el, fl)), hl) - min(min(min(bl, dl), min(el, fl)), hl);
    float noise = 0.25 * (bl + dl + fl + hl) - el;
    noise = clamp(abs(noise) / max(range, Tiny), 0.0, 1.0);
    lobe *= -0.5 * noise + 1.0;

    return (lobe * (b + d + f + h) + e) / (4.0 * lobe + 1.0);
}

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(result_img)))) {
        return;
    }
    const float amount = clamp(strength, 0.0, 2.0);
    const vec3 e = Load(p);
    if (amount == 0.0) {
        imageStore(result_img, p, vec4(e, 1.0));
        return;
    }
    const vec3 b = Load(p + ivec2(0, -1));
    const vec3 d = Load(p + ivec2(-1, 0));
    const vec3 f = Load(p + ivec2(1, 0));
    const vec3 h = Load(p + ivec2(0, 1));
    const vec3 mx = max(max(max(b, d), max(f, h)), e);
    const vec3 mn = min(min(min(b, d), min(f, h)), e);
    const float color_scale = max(1.0, Max3(mx));
    if (all(lessThanEqual(mx - mn, vec3(1e-6 * color_scale)))) {
        imageStore(result_img, p, vec4(e, 1.0));
        return;
    }
    const float sharpness = exp2(-2.0 * (1.0 - min(amount, 1.0)));
    const float s = 1.0 / color_scale;
    const vec3 sharpened = Rcas(b * s, d * s, e * s, f * s, h * s, sharpness) * color_scale;
    imageStore(result_img, p, vec4(clamp(mix(e, sharpened, amount), vec3(0.0), vec3(color_scale)), 1.0));
}
