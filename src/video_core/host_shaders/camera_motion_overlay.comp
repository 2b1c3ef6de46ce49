#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The camera motion drawn over the display image: a motion tint, the depth,
// the linear view depth, the previous frame reprojected, or the error of
// that reprojection. Each overlay keeps the colours it found for the next.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform texture2D depth_tex;
layout(set = 0, binding = 1, rgba8) uniform image2D color_img;
layout(set = 0, binding = 2, std430) readonly buffer PrevFrame {
    uint prev_frame[];
};
layout(set = 0, binding = 3, std430) writeonly buffer NextFrame {
    uint next_frame[];
};

layout(push_constant) uniform Constants {
    vec4 reproject[3];
    vec4 proj;
    vec4 prev_proj;
    vec2 size;
    vec2 jitter;
    vec2 previous_jitter;
    uint mode;
};

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= int(size.x) || p.y >= int(size.y)) {
        return;
    }
    const float depth = texelFetch(depth_tex, p, 0).r;
    const vec2 uv = (vec2(p) + 0.5) / size;
    const vec2 scene_uv = uv - jitter / size;
    const vec2 ndc = vec2(scene_uv.x * 2.0 - 1.0, 1.0 - scene_uv.y * 2.0);
    const bool sky = depth >= 1.0;
    const float denom = min(depth - proj.z, -1e-8);
    const float z = sky ? 1.0 : proj.w / denom;
    const vec4 view = vec4(ndc.x * z / proj.x, ndc.y * z / proj.y, z, sky ? 0.0 : 1.0);
    const vec3 prev = vec3(dot(reproject[0], view), dot(reproject[1], view),
                           dot(reproject[2], view));
    const vec2 prev_ndc = vec2(prev.x * prev_proj.x, prev.y * prev_proj.y) / max(prev.z, 1e-4);
    const vec2 prev_uv = vec2(prev_ndc.x * 0.5 + 0.5, 0.5 - prev_ndc.y * 0.5);
    const vec2 motion = (prev_uv - scene_uv) * size;

    const vec4 current = imageLoad(color_img, p);
    const int width = int(size.x);
    next_frame[p.y * width + p.x] = packUnorm4x8(current);
    if (mode == 3u || mode == 4u) {
        const ivec2 prev_pixel = ivec2(floor(uv * size + motion + previous_jitter - jitter));
        vec4 seen = vec4(0.0, 0.0, 0.0, 1.0);
        if (all(greaterThanEqual(prev_pixel, ivec2(0))) && all(lessThan(prev_pixel, ivec2(size)))) {
            seen = unpackUnorm4x8(prev_frame[prev_pixel.y * width + prev_pixel.x]);
        }
        const vec3 colour = mode == 3u ? seen.rgb : abs(seen.rgb - current.rgb) * 4.0;
        imageStore(color_img, p, vec4(colour, current.a));
    } else if (mode == 1u) {
        imageStore(color_img, p, vec4(fract(depth * 4.0), depth, depth < 0.0 ? 1.0 : 0.0, 1.0));
    } else if (mode == 2u) {
        const float v = z / 50.0;
        imageStore(color_img, p, vec4(fract(v * 4.0), v, v < 0.0 ? 1.0 : 0.0, 1.0));
    } else {
        const vec3 tint = sky ? vec3(0.0, 0.0, 0.3)
                              : vec3(0.5, 0.5, 0.5) + vec3(motion.x / 128.0, motion.y / 128.0, 0.0);
        imageStore(color_img, p, vec4(mix(current.rgb, tint, 0.75), current.a));
    }
}
