#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Writes the reconstruction back into the guest's scene colour, keeping the
// guest's alpha; the debug modes show the reactive mask or the motion.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, rgba16f) uniform readonly image2D upscaled;
layout(set = 0, binding = 1, rgba16f) uniform image2D scene;
layout(set = 0, binding = 2, r8) uniform readonly image2D reactive;
layout(set = 0, binding = 3) uniform texture2D motion;
layout(set = 0, binding = 4) uniform texture2D objects;

layout(push_constant) uniform Params {
    uint mode;
};

// p scaled from the scene's size to another image's, kept inside it.
ivec2 Scaled(ivec2 p, ivec2 scene_size, ivec2 other) {
    return min(p * other / scene_size, other - 1);
}

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 scene_size = imageSize(scene);
    if (p.x >= scene_size.x || p.y >= scene_size.y) {
        return;
    }
    const vec4 s = imageLoad(scene, p);
    vec3 color = imageLoad(upscaled, p).rgb;
    if (mode == 1u) {
        const float m = imageLoad(reactive, Scaled(p, scene_size, imageSize(reactive))).r;
        color = mix(color * 0.25, vec3(4.0, 0.0, 0.0), m);
    } else if (mode == 2u) {
        const ivec2 motion_size = textureSize(motion, 0);
        const ivec2 q = Scaled(p, scene_size, motion_size);
        const vec2 mv = texelFetch(motion, q, 0).xy;
        const bool object = textureSize(objects, 0) == motion_size && texelFetch(objects, q, 0).z > 0.99;
        const float luma = dot(min(color, vec3(1.0)), vec3(0.3, 0.6, 0.1));
        color = vec3(luma * 0.3) + vec3(clamp(abs(mv.x) / 8.0, 0.0, 1.0), clamp(abs(mv.y) / 8.0, 0.0, 1.0),
                                         object ? 0.6 : 0.0);
    }
    imageStore(scene, p, vec4(color, s.a));
}
