#version 450
// A model pass of the binding contract: out0[i] = in0[i] + in1[0].
layout(local_size_x = 64) in;

#ifdef UNIFORM_AT_0
layout(set = 0, binding = 0) uniform In0 { uvec4 v[4]; } in0;
#define IN0(i) in0.v[(i) & 3u].x
#else
layout(set = 0, binding = 0) buffer In0 { uint v[]; } in0;
#define IN0(i) in0.v[i]
#endif
layout(set = 0, binding = 1) readonly buffer In1 { uint v[]; } in1;
#if defined(SET_1)
layout(set = 1, binding = 2) buffer Out0 { uint v[]; } out0;
#elif defined(BINDING_44)
layout(set = 0, binding = 44) buffer Out0 { uint v[]; } out0;
#elif defined(BINDING_TWICE)
layout(set = 0, binding = 1) buffer Out0 { uint v[]; } out0;
#else
layout(set = 0, binding = 2) buffer Out0 { uint v[]; } out0;
#endif
layout(set = 0, binding = 3) buffer Out1 { uint v[]; } out1;

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i < out0.v.length()) {
        out0.v[i] = IN0(i) + in1.v[0];
    }
    if (i == 0xFFFFFFFFu) {
        out1.v[0] = 0u;
    }
}
