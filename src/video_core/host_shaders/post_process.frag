#version 450
// The output transfer curve: sRGB-shaped encoding with an adjustable gamma,
// optionally after decoding sRGB input; HDR content passes unchanged.

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

layout(binding = 0) uniform sampler2D texSampler;

layout(push_constant) uniform settings {
    float gamma;
    uint hdr;
    uint srgb_input;
} pp;

vec3 Gamma(vec3 x) {
    vec3 below = x * 12.92 / pp.gamma;
    vec3 above = 1.055 * pow(max(x, vec3(0.0031308)), vec3(1.0 / (3.4 - pp.gamma))) - 0.055;
    return mix(above, below, lessThan(x, vec3(0.0031308)));
}

vec3 Degamma(vec3 x) {
    vec3 below = x / 12.92;
    vec3 above = pow(max(x + 0.055, vec3(0.0)) / 1.055, vec3(2.4));
    return mix(above, below, lessThan(x, vec3(0.04044994)));
}

void main() {
    vec4 c = texture(texSampler, uv);
    if (pp.hdr != 0u) {
        color = c;
        return;
    }
    if (pp.srgb_input != 0u) {
        c.rgb = Degamma(c.rgb);
    }
    color = vec4(Gamma(c.rgb), c.a);
}
