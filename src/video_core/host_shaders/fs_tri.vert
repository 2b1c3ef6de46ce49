#version 450
// One triangle covering the whole viewport; uv runs 0..1 over the viewport.

layout(location = 0) out vec2 uv;

void main() {
    vec2 pos = vec2(float((gl_VertexIndex & 1) << 2), float((gl_VertexIndex & 2) << 1));
    uv = pos * 0.5;
    gl_Position = vec4(pos - 1.0, 0.0, 1.0);
}
