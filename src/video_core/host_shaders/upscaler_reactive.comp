#version 450
// Per scene pixel: how much the composed scene differs from the copy taken
// before the first blended draw, relative to the brighter of the two. Pixels
// that transparent effects changed are trusted less in the history.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, rgba16f) uniform readonly image2D opaque_img;
layout(set = 0, binding = 1, rgba16f) uniform readonly image2D scene_img;
layout(set = 0, binding = 2, r8) uniform writeonly image2D reactive_img;

layout(push_constant) uniform Constants {
    float scale;
    float max_value;
    float threshold;
};

float MaxComponent(vec3 v) {
    return max(v.r, max(v.g, v.b));
}

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 size = min(imageSize(scene_img), imageSize(reactive_img));
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    const vec3 before = max(imageLoad(opaque_img, p).rgb, vec3(0.0));
    const vec3 after = max(imageLoad(scene_img, p).rgb, vec3(0.0));
    const float change = MaxComponent(abs(after - before)) /
                         max(max(MaxComponent(after), MaxComponent(before)), 0.001);
    const float value = change * scale;
    imageStore(reactive_img, p, vec4(value < threshold ? 0.0 : min(value, max_value)));
}
