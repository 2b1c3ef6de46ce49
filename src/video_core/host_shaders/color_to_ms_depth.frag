#version 450
// Writes a colour texel into a multisampled depth image: sample i takes
// component i of the texel at the fragment (samples past the fourth repeat
// the four components).

#extension GL_EXT_samplerless_texture_functions : require

layout(location = 0) in vec2 uv;

layout(set = 0, binding = 0) uniform texture2D color;

void main() {
    const ivec2 coord = ivec2(uv * vec2(textureSize(color, 0)));
    const vec4 texel = texelFetch(color, coord, 0);
    gl_FragDepth = texel[gl_SampleID & 3];
}
