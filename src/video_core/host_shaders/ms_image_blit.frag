#version 450
// Copies a colour image into one with another sample count, texel for texel.
// From a multisampled source (SOURCE_MSAA) every sample takes its own sample;
// from a single-sampled one every sample takes the texel.

#extension GL_EXT_samplerless_texture_functions : require

layout(location = 0) out vec4 out_color;

#ifdef SOURCE_MSAA
layout(set = 0, binding = 0) uniform texture2DMS in_tex;
#else
layout(set = 0, binding = 0) uniform texture2D in_tex;
#endif

void main() {
#ifdef SOURCE_MSAA
    out_color = texelFetch(in_tex, ivec2(gl_FragCoord.xy), gl_SampleID);
#else
    out_color = texelFetch(in_tex, ivec2(gl_FragCoord.xy), 0);
#endif
}
