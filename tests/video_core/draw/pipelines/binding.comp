#version 450
// dst[i] = the sum of the first words of the INPUTS input buffers plus i
// plus the push block's motion word.
#ifndef INPUTS
#define INPUTS 1
#endif
layout(local_size_x = 64) in;
layout(push_constant) uniform Push {
    vec4 viewport;
    uint offsets[14];
    uint motion;
    uint scene;
} push;
layout(std430, binding = 0) readonly buffer Input {
    uint value;
} inputs[INPUTS];
layout(std430, binding = INPUTS) buffer Output {
    uint dst[];
};
void main() {
    uint sum = 0;
    for (int k = 0; k < INPUTS; ++k) {
        sum += inputs[k].value;
    }
    uint i = gl_GlobalInvocationID.x;
    dst[i] = sum + i + push.motion;
}
