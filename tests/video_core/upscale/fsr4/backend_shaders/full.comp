#version 450
// A full pass of the binding contract: output = input 0 x constants. The
// pre-pass form also reads constant buffer 1 and writes the scratch buffer;
// the sharpening form writes texture output 11 (binding 32).
layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D input0;
layout(set = 0, binding = 35) uniform sampler linear_sampler;
#ifdef SHARPEN
layout(set = 0, binding = 32, rgba16f) uniform writeonly image2D output0;
#else
layout(set = 0, binding = 21, rgba16f) uniform writeonly image2D output0;
#endif
#ifdef PRE
layout(set = 0, binding = 32) buffer Scratch { uint v[]; } scratch;
layout(set = 0, binding = 34) uniform Cb1 { vec4 scale; } cb1;
#endif
layout(set = 0, binding = 43) uniform Cb0 { vec4 scale; } cb0;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(output0);
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    vec2 uv = (vec2(p) + 0.5) / vec2(size);
    vec4 c = textureLod(sampler2D(input0, linear_sampler), uv, 0.0) * cb0.scale;
#ifdef PRE
    c *= cb1.scale;
    scratch.v[p.y * size.x + p.x] = 100u;
#endif
    imageStore(output0, p, c);
}
