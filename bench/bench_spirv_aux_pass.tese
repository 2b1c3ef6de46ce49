#version 450
// The pass-through evaluation shader as GLSL, for the generation benchmark.
layout(quads, equal_spacing, cw) in;
layout(location = 0) in vec4 in_attr[];
layout(location = 0) out vec4 out_attr;

void main() {
    const int index = int(gl_TessCoord.y) * 2 + int(gl_TessCoord.x);
    gl_Position = gl_in[index].gl_Position;
    out_attr = in_attr[index];
}
