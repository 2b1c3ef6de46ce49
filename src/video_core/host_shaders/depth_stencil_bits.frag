#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_EXT_demote_to_helper_invocation : require
// Depth at nearest, and stencil one bit per draw without stencil export: a
// draw for a bit writes only where the source texel has that bit, with the
// reference and write mask set to it. Bit 0 writes depth alone.

layout(location = 0) in vec2 uv;
layout(set = 0, binding = 0) uniform texture2D src_depth;
layout(set = 0, binding = 1) uniform utexture2D src_stencil;
layout(push_constant) uniform StencilBit {
    uint bit;
} pc;
layout(depth_any) out float gl_FragDepth;

void main() {
    ivec2 size = textureSize(src_depth, 0);
    ivec2 coord = min(ivec2(uv * vec2(size)), size - 1);
    if (pc.bit != 0u && (texelFetch(src_stencil, coord, 0).x & pc.bit) == 0u) {
        demote;
    }
    gl_FragDepth = texelFetch(src_depth, coord, 0).x;
}
