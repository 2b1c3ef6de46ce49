#version 450
// The rect-list control shader as GLSL, for the generation benchmark.
layout(vertices = 4) out;
layout(location = 0) in vec4 in_attr[];
layout(location = 0) out vec4 out_attr[];

void main() {
    gl_TessLevelOuter[0] = 1.0;
    gl_TessLevelOuter[1] = 1.0;
    gl_TessLevelOuter[2] = 1.0;
    gl_TessLevelOuter[3] = 1.0;
    gl_TessLevelInner[0] = 1.0;
    gl_TessLevelInner[1] = 1.0;
    const vec4 p0 = gl_in[0].gl_Position;
    const vec4 p1 = gl_in[1].gl_Position;
    const vec4 p2 = gl_in[2].gl_Position;
    const bvec2 e0 = equal(p0.xy, p1.xy);
    const bvec2 e1 = equal(p1.xy, p2.xy);
    const bvec2 e2 = equal(p2.xy, p0.xy);
    const bool c0 = (e0.x && e2.y) || (e0.y && e2.x);
    const bool c1 = (e1.x && e0.y) || (e1.y && e0.x);
    const bool c2 = (e2.x && e1.y) || (e2.y && e1.x);
    const float w0 = c0 ? -1.0 : 1.0;
    const float w1 = c1 ? -1.0 : 1.0;
    const float w2 = c2 ? -1.0 : 1.0;
    const int start = c1 ? 1 : (c2 ? 2 : 0);
    const int inv = gl_InvocationID;
    const bool last = inv == 3;
    const int src = (start + inv) % 3;
    gl_out[gl_InvocationID].gl_Position = last ? p0 * w0 + (p1 * w1 + p2 * w2) : gl_in[src].gl_Position;
    out_attr[gl_InvocationID] =
        last ? in_attr[0] * w0 + (in_attr[1] * w1 + in_attr[2] * w2) : in_attr[src];
}
