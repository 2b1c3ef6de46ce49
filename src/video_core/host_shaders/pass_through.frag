#version 450
// The sampled colour, unchanged: the presenter's pass when the output curve
// gives back the stored values.

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

layout(binding = 0) uniform sampler2D texSampler;

void main() {
    color = texture(texSampler, uv);
}
