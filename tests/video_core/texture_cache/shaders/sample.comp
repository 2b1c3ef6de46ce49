#version 450
// Samples a texture at the coordinates of the input list and writes the
// results, as raw words, in order; z of each coordinate is the level of
// detail. SAMPLE_UINT and SAMPLE_SINT read integer
// formats.

layout(local_size_x = 1) in;

#if defined(SAMPLE_UINT)
layout(set = 0, binding = 0) uniform usampler2D tex;
#elif defined(SAMPLE_SINT)
layout(set = 0, binding = 0) uniform isampler2D tex;
#else
layout(set = 0, binding = 0) uniform sampler2D tex;
#endif

layout(set = 0, binding = 1, std430) buffer Io {
    vec4 coordinates[4];
    uvec4 results[4];
};

void main() {
    for (int i = 0; i < 4; ++i) {
#if defined(SAMPLE_UINT)
        results[i] = textureLod(tex, coordinates[i].xy, coordinates[i].z);
#elif defined(SAMPLE_SINT)
        results[i] = uvec4(textureLod(tex, coordinates[i].xy, coordinates[i].z));
#else
        results[i] = floatBitsToUint(textureLod(tex, coordinates[i].xy, coordinates[i].z));
#endif
    }
}
