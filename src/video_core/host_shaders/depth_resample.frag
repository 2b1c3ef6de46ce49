#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Copies depth texel for texel at nearest: the destination pixel's centre
// picks the source texel it falls in.

layout(location = 0) in vec2 uv;
layout(set = 0, binding = 0) uniform texture2D src_depth;
layout(depth_any) out float gl_FragDepth;

void main() {
    ivec2 size = textureSize(src_depth, 0);
    ivec2 coord = min(ivec2(uv * vec2(size)), size - 1);
    gl_FragDepth = texelFetch(src_depth, coord, 0).x;
}
