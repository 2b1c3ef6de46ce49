#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_ARB_shader_stencil_export : require
// Depth and stencil at nearest, stencil through the exported reference.

layout(location = 0) in vec2 uv;
layout(set = 0, binding = 0) uniform texture2D src_depth;
layout(set = 0, binding = 1) uniform utexture2D src_stencil;
layout(depth_any) out float gl_FragDepth;

void main() {
    ivec2 size = textureSize(src_depth, 0);
    ivec2 coord = min(ivec2(uv * vec2(size)), size - 1);
    gl_FragDepth = texelFetch(src_depth, coord, 0).x;
    gl_FragStencilRefARB = int(texelFetch(src_stencil, coord, 0).x);
}
