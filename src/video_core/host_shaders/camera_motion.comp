#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Per render pixel: the offset, in render pixels, from where the surface is
// in this frame to where it was in the previous one, rebuilt from the scene
// depth and the two frames' cameras; an object's own captured motion wins
// where it belongs to the visible surface.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform texture2D depth_tex;
layout(set = 0, binding = 1, rg16f) uniform writeonly image2D motion_img;
layout(set = 0, binding = 2) uniform texture2D object_tex;

layout(push_constant) uniform Constants {
    vec4 reproject[3];
    vec4 proj;
    vec4 prev_proj;
    vec2 size;
    vec2 jitter;
    vec2 previous_jitter;
    uint mode;
};

bool Finite(float value) {
    return !isnan(value) && !isinf(value);
}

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
    vec2 result = (prev_uv - scene_uv) * size;
    if (mode == 1u) {
        const vec4 o = texelFetch(object_tex, p, 0);
        const float threshold = max(2e-7, (proj.z - depth) * 0.01);
        if (o.z > 0.99 && abs(o.w - depth) < threshold && Finite(o.x) && Finite(o.y)) {
            result = o.xy;
        }
    }
    imageStore(motion_img, p, vec4(result, 0.0, 0.0));
}
