#version 450
// Temporal anti-aliasing at output size = render size: the jittered frame is
// blended into a history reprojected through the motion vectors, the history
// clamped to the current neighbourhood and accepted only where its stored
// depth says it is the same surface.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D color_tex;
layout(set = 0, binding = 1) uniform sampler2D depth_tex;
layout(set = 0, binding = 2) uniform sampler2D motion_tex;
layout(set = 0, binding = 3) uniform sampler2D history_tex;
layout(set = 0, binding = 4, rgba16f) uniform writeonly image2D result_img;
layout(set = 0, binding = 5, rgba32f) uniform writeonly image2D next_history;
layout(set = 0, binding = 6, rgba16f) uniform writeonly image2D diagnostic_img;

layout(push_constant) uniform Params {
    vec2 jitter;
    uint reset_history;
    // Bits 0-7 the diagnostic mode, 8-12 the variant.
    uint pad;
    vec4 proj;
    vec4 prev_proj;
    vec4 previous_z;
};

const vec3 LumaWeights = vec3(0.2126, 0.7152, 0.0722);

float Luma(vec3 c) {
    return dot(c, LumaWeights);
}

vec3 Tonemap(vec3 c) {
    const vec3 positive = max(c, vec3(0.0));
    return positive / (1.0 + Luma(positive));
}

vec3 Untonemap(vec3 c) {
    return c / max(1.0 - Luma(c), 1e-4);
}

vec3 ToYCoCg(vec3 c) {
    return vec3(dot(c, vec3(0.25, 0.5, 0.25)), dot(c, vec3(0.5, 0.0, -0.5)),
                dot(c, vec3(-0.25, 0.5, -0.25)));
}

vec3 FromYCoCg(vec3 c) {
    return vec3(c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z);
}

vec3 Clip(vec3 h, vec3 lo, vec3 hi) {
    const vec3 centre = (lo + hi) * 0.5;
    const vec3 extent = max((hi - lo) * 0.5, vec3(1e-5));
    const vec3 units = abs(h - centre) / extent;
    const float m = max(units.x, max(units.y, units.z));
    return m > 1.0 ? centre + (h - centre) / m : h;
}

bool Finite(vec3 v) {
    return !any(isnan(v)) && !any(isinf(v));
}

bool Finite(vec4 v) {
    return !any(isnan(v)) && !any(isinf(v));
}

vec4 Fetch(sampler2D tex, ivec2 q) {
    return texelFetch(tex, clamp(q, ivec2(0), textureSize(tex, 0) - 1), 0);
}

float Depth(ivec2 q) {
    return Fetch(depth_tex, q).r;
}

// The smaller of the backward and forward differences, dropped when it
// jumps further than a surface's own slope could.
float Slope(ivec2 q, ivec2 step, float depth) {
    const float backward = depth - Depth(q - step);
    const float forward = Depth(q + step) - depth;
    const float slope = abs(backward) < abs(forward) ? backward : forward;
    const float limit = max(2e-7, 0.1 * abs(proj.z - depth));
    return abs(slope) > limit ? 0.0 : slope;
}

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 size = imageSize(result_img);
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    const uint diag = pad & 255u;
    const uint variant = pad >> 8;

    const vec2 position = vec2(p) + jitter;
    const ivec2 color_last = textureSize(color_tex, 0) - 1;
    ivec2 source = clamp(ivec2(floor(position + 0.5)), ivec2(0), color_last);

    vec3 rgb_lo = vec3(1e30);
    vec3 rgb_hi = vec3(-1e30);
    vec3 lo = vec3(1e30);
    vec3 hi = vec3(-1e30);
    vec3 moment1 = vec3(0.0);
    vec3 moment2 = vec3(0.0);
    vec3 filtered = vec3(0.0);
    float filter_weight = 0.0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const ivec2 q = clamp(source + ivec2(dx, dy), ivec2(0), color_last);
            vec3 c = texelFetch(color_tex, q, 0).rgb;
            if (!Finite(c)) {
                c = vec3(0.0);
            }
            rgb_lo = min(rgb_lo, c);
            rgb_hi = max(rgb_hi, c);
            const vec3 t = Tonemap(c);
            const vec3 y = ToYCoCg(t);
            lo = min(lo, y);
            hi = max(hi, y);
            moment1 += y;
            moment2 += y * y;
            const vec2 d = vec2(source + ivec2(dx, dy)) - position;
            const float w = exp(-2.29 * dot(d, d));
            filtered += t * w;
            filter_weight += w;
        }
    }

    vec3 current;
    if ((variant & 8u) != 0u) {
        current = Untonemap(filtered / filter_weight);
    } else {
        const vec2 base = floor(position);
        const vec2 f = position - base;
        const ivec2 b = ivec2(base);
        const vec3 c00 = Fetch(color_tex, b).rgb;
        const vec3 c10 = Fetch(color_tex, b + ivec2(1, 0)).rgb;
        const vec3 c01 = Fetch(color_tex, b + ivec2(0, 1)).rgb;
        const vec3 c11 = Fetch(color_tex, b + ivec2(1, 1)).rgb;
        current = mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y);
    }
    rgb_lo = min(rgb_lo, current);
    rgb_hi = max(rgb_hi, current);
    const vec3 current_y = ToYCoCg(Tonemap(current));
    lo = min(lo, current_y);
    hi = max(hi, current_y);

    // The nearest depth of the neighbourhood carries the motion, so that a
    // foreground edge drags its own history along.
    float depth = Depth(source);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const ivec2 q = clamp(source + ivec2(dx, dy), ivec2(0), textureSize(depth_tex, 0) - 1);
            const float d = Depth(q);
            if (d < depth) {
                depth = d;
                source = q;
            }
        }
    }
    if (depth < 1.0) {
        const vec2 slope = vec2(Slope(source, ivec2(1, 0), depth), Slope(source, ivec2(0, 1), depth));
        depth = clamp(depth + dot(position - vec2(source), slope), 0.0, 0.99999988);
    }

    vec3 clipped = current;
    vec3 direct = current;
    float weight = 0.0;
    float displacement = 0.0;
    vec3 result = current;
    if (reset_history == 0u) {
        const vec2 motion = Fetch(motion_tex, source).xy;
        const vec2 previous = vec2(p) + motion;
        const vec2 history_last = vec2(textureSize(history_tex, 0) - 1);
        if (!any(isnan(motion)) && !any(isinf(motion)) && all(greaterThanEqual(previous, vec2(0.0))) &&
            all(lessThanEqual(previous, history_last))) {
            direct = Fetch(history_tex, p).rgb;
            displacement = length(previous - vec2(p));
            float expected = 1.0;
            if (depth < 1.0) {
                const vec2 uv = (vec2(p) + 0.5) / vec2(size);
                const vec2 ndc = vec2(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y);
                const float z = proj.w / min(depth - proj.z, -1e-8);
                const vec4 view = vec4(ndc * z / proj.xy, z, 1.0);
                const float previous_view_z = dot(previous_z, view);
                expected = previous_view_z <= 0.0 ? -1.0 : prev_proj.z + prev_proj.w / previous_view_z;
            }
            const float threshold = max(2e-7, 0.02 * abs(prev_proj.z - expected));
            const vec2 tap_base = floor(previous);
            const vec2 f = previous - tap_base;
            const bool slow = length(motion) < 1.0;
            vec3 history = vec3(0.0);
            float coverage = 0.0;
            for (int i = 0; i < 4; ++i) {
                const ivec2 offset = ivec2(i & 1, i >> 1);
                const float w = (offset.x == 1 ? f.x : 1.0 - f.x) * (offset.y == 1 ? f.y : 1.0 - f.y);
                const vec4 tap = Fetch(history_tex, ivec2(tap_base) + offset);
                if (!Finite(tap)) {
                    continue;
                }
                bool same;
                if (depth >= 1.0) {
                    same = tap.w >= 1.0;
                } else {
                    same = tap.w < 1.0 && abs(tap.w - expected) <= threshold;
                }
                if ((variant & 16u) != 0u && slow && tap.w < expected && expected < 1.0) {
                    same = true;
                }
                if (same) {
                    history += tap.rgb * w;
                    coverage += w;
                }
            }
            if (expected >= 0.0 && coverage > 0.01) {
                const vec3 sampled = history / coverage;
                const float moving = clamp(length(motion) / 8.0, 0.0, 1.0);
                if ((variant & 2u) == 0u) {
                    clipped = clamp(sampled, rgb_lo, rgb_hi);
                } else {
                    vec3 box_lo = lo;
                    vec3 box_hi = hi;
                    if ((variant & 4u) != 0u) {
                        const vec3 mean = moment1 / 9.0;
                        const vec3 sigma = sqrt(max(moment2 / 9.0 - mean * mean, vec3(0.0)));
                        const float gamma = mix(1.25, 0.9, moving);
                        box_lo = max(lo, mean - gamma * sigma);
                        box_hi = min(hi, mean + gamma * sigma);
                    }
                    clipped = Untonemap(FromYCoCg(Clip(ToYCoCg(Tonemap(sampled)), box_lo, box_hi)));
                }
                weight = mix(0.98, 0.85, moving) * coverage;
                if ((variant & 1u) != 0u) {
                    result = Untonemap(mix(Tonemap(current), Tonemap(clipped), weight));
                } else {
                    result = mix(current, clipped, weight);
                }
            }
        }
    }

    const vec3 shown = diag == 2u ? current : (diag == 3u ? clipped : result);
    imageStore(result_img, p, vec4(shown, diag != 0u ? weight : 1.0));
    imageStore(next_history, p, vec4(result, depth));
    if (diag != 0u) {
        imageStore(diagnostic_img, p,
                   diag == 2u ? vec4(direct, displacement) : vec4(clipped, weight));
    }
}
