#version 450
// The corners (0, 0), (4, 0), (4, 2), (0, 2) of a 4 by 2 rectangle, scaled
// to the whole target, each carrying its own coordinates as an attribute.
layout(location = 0) out vec4 corner;

const vec2 corners[4] = vec2[](vec2(0.0, 0.0), vec2(4.0, 0.0), vec2(4.0, 2.0), vec2(0.0, 2.0));

void main() {
    const vec2 c = corners[gl_VertexIndex];
    gl_Position = vec4(c.x * 0.5 - 1.0, c.y - 1.0, 0.0, 1.0);
    corner = vec4(c, 0.0, 1.0);
}
