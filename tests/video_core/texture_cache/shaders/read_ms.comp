#version 450
// Copies every sample of a multisampled image, pixel by pixel, into a
// buffer: entry ((y * width + x) * samples + s).

#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2DMS image;
layout(set = 0, binding = 1, std430) buffer Out {
    vec4 texels[];
};

void main() {
    const ivec2 size = textureSize(image);
    const ivec2 coord = ivec2(gl_GlobalInvocationID.xy);
    if (coord.x >= size.x || coord.y >= size.y) {
        return;
    }
    const int samples = textureSamples(image);
    for (int s = 0; s < samples; ++s) {
        texels[(coord.y * size.x + coord.x) * samples + s] = texelFetch(image, coord, s);
    }
}
