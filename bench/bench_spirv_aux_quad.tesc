#version 450
// The quad-list control shader as GLSL, for the generation benchmark.
layout(vertices = 4) out;
layout(location = 0) in vec4 in_attr[];
layout(location = 0) out vec4 out_attr[];

void main() {
    const int order[4] = int[](1, 2, 0, 3);
    gl_TessLevelOuter[0] = 1.0;
    gl_TessLevelOuter[1] = 1.0;
    gl_TessLevelOuter[2] = 1.0;
    gl_TessLevelOuter[3] = 1.0;
    gl_TessLevelInner[0] = 1.0;
    gl_TessLevelInner[1] = 1.0;
    const int src = order[gl_InvocationID];
    gl_out[gl_InvocationID].gl_Position = gl_in[src].gl_Position;
    out_attr[gl_InvocationID] = in_attr[src];
}
