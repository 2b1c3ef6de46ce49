#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The synthetic stand-in of one captured replay pass, chosen by KIND:
// every pass notes the work groups it was dispatched with in the scratch
// buffer (pass PASS at words 2*PASS and 2*PASS+1); the spd pass measures a
// fixed exposure of 0.5, the pre-pass takes a bilinear copy of the input
// colour, the post-pass scales it by the exposure it is given and the
// sharpening pass by 1 + its strength.
#define KIND_SPD 0
#define KIND_PREPASS 1
#define KIND_MODEL 2
#define KIND_POSTPASS 3
#define KIND_RCAS 4
#define KIND_PROBE 5

#if KIND == KIND_PREPASS || KIND == KIND_RCAS || KIND == KIND_PROBE
layout(local_size_x = 16, local_size_y = 16) in;
#elif KIND == KIND_POSTPASS
layout(local_size_x = 8, local_size_y = 8) in;
#else
layout(local_size_x = 64) in;
#endif

layout(set = 0, binding = 0, std430) buffer ScratchBlock {
    uint groups[];
} ScratchBuffer;

void NoteGroups() {
    if (gl_LocalInvocationIndex == 0) {
        atomicMax(ScratchBuffer.groups[2 * PASS], gl_WorkGroupID.x + 1);
        atomicMax(ScratchBuffer.groups[2 * PASS + 1], gl_WorkGroupID.y + 1);
    }
}

#if KIND == KIND_SPD
layout(set = 0, binding = 1, std140) uniform SpdBlock {
    uvec4 mips_groups;
    vec4 inverse_size_exposure;
} AutoExposureSPDConstants;
layout(set = 0, binding = 2) uniform texture2D r_input_color;
layout(set = 0, binding = 3, r32f) uniform image2D rw_auto_exposure_texture;
layout(set = 0, binding = 4, r32ui) uniform uimage2D rw_spd_global_atomic;
layout(set = 0, binding = 5, r32f) uniform image2D rw_autoexp_mip_5;
void main() {
    NoteGroups();
    if (gl_GlobalInvocationID.xy == uvec2(0)) {
        imageStore(rw_auto_exposure_texture, ivec2(0, 0), vec4(0.5));
        imageAtomicAdd(rw_spd_global_atomic, ivec2(0, 0), 1u);
        imageStore(rw_autoexp_mip_5, ivec2(0, 0), vec4(AutoExposureSPDConstants.mips_groups.x));
    }
}
#elif KIND == KIND_PREPASS
layout(set = 0, binding = 1, std140) uniform ModelBlock {
    vec4 inverse_output_scale;
} MLSR_Optimized_Constants;
layout(set = 0, binding = 2) uniform texture2D r_input_color_1;
layout(set = 0, binding = 3) uniform texture2D r_depth;
layout(set = 0, binding = 4) uniform texture2D r_velocity;
layout(set = 0, binding = 5) uniform sampler linear_clamp;
layout(set = 0, binding = 6, rgba16f) uniform image2D rw_reprojected_color;
layout(set = 0, binding = 7, rgba8) uniform image2D rw_recurrent_0;
layout(set = 0, binding = 8, rgba16f) uniform image2D rw_history_color;
layout(set = 0, binding = 9, std430) readonly buffer InitializerBlock {
    uint words[];
} InitializerBuffer;
void main() {
    NoteGroups();
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, imageSize(rw_reprojected_color)))) {
        return;
    }
    const vec2 uv = (vec2(pixel) + 0.5) * MLSR_Optimized_Constants.inverse_output_scale.xy;
    const vec4 color = texture(sampler2D(r_input_color_1, linear_clamp), uv);
    imageStore(rw_reprojected_color, pixel, color);
    imageStore(rw_history_color, pixel, color);
    imageStore(rw_recurrent_0, pixel, vec4(0.0));
}
#elif KIND == KIND_MODEL
layout(set = 0, binding = 1, std430) readonly buffer InitializerBlock {
    uint words[];
} InitializerBuffer;
#ifdef WRONG_TYPE
layout(set = 0, binding = 2) uniform texture2D CsTensorSizes;
#else
layout(set = 0, binding = 2, std140) uniform TensorBlock {
    uvec4 sizes[17];
} CsTensorSizes;
#endif
#ifdef UNKNOWN_RESOURCE
layout(set = 0, binding = 3, r32f) uniform image2D rw_not_a_resource;
#endif
void main() {
    NoteGroups();
#ifdef UNKNOWN_RESOURCE
    imageStore(rw_not_a_resource, ivec2(0), vec4(InitializerBuffer.words[0]));
#endif
#ifdef WRONG_TYPE
    ScratchBuffer.groups[64] = uint(texelFetch(CsTensorSizes, ivec2(0), 0).x);
#endif
}
#elif KIND == KIND_POSTPASS
layout(set = 0, binding = 1) uniform texture2D r_reprojected_color;
layout(set = 0, binding = 2) uniform texture2D r_auto_exposure_texture;
layout(set = 0, binding = 3, rgba16f) uniform image2D rw_mlsr_output_color;
layout(set = 0, binding = 4, std140) uniform ModelBlock {
    vec4 inverse_output_scale;
} MLSR_Optimized_Constants;
void main() {
    NoteGroups();
    const float exposure = texelFetch(r_auto_exposure_texture, ivec2(0, 0), 0).x;
    const ivec2 size = imageSize(rw_mlsr_output_color);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy) * 4 + ivec2(x, y);
            if (all(lessThan(pixel, size))) {
                const vec4 color = texelFetch(r_reprojected_color, pixel, 0);
                imageStore(rw_mlsr_output_color, pixel, vec4(color.rgb * exposure, color.a));
            }
        }
    }
}
#elif KIND == KIND_RCAS
layout(set = 0, binding = 1, std140) uniform RcasBlock {
    vec4 strength;
} cbRCAS;
layout(set = 0, binding = 2) uniform texture2D r_rcas_input;
layout(set = 0, binding = 3, rgba16f) uniform image2D rw_rcas_output;
void main() {
    NoteGroups();
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (all(lessThan(pixel, imageSize(rw_rcas_output)))) {
        const vec4 color = texelFetch(r_rcas_input, pixel, 0);
        imageStore(rw_rcas_output, pixel, vec4(color.rgb * (1.0 + cbRCAS.strength.x), color.a));
    }
}
#elif KIND == KIND_PROBE
// In place of the sharpening pass: what the other passes were given, as
// floats in the first rows of a 32-bit float output. Row 0: the work groups
// of pass i in pixel i; row 1: the tensor sizes; row 2: the model constants;
// row 3: the first initializer words.
layout(set = 0, binding = 1, std140) uniform TensorBlock {
    uvec4 sizes[17];
} CsTensorSizes;
layout(set = 0, binding = 3, std140) uniform ModelBlock {
    vec4 words[4];
} MLSR_Optimized_Constants;
layout(set = 0, binding = 4, std430) readonly buffer InitializerBlock {
    uint words[];
} InitializerBuffer;
layout(set = 0, binding = 5, rgba32f) uniform image2D rw_rcas_output;
void main() {
    if (gl_WorkGroupID.xy != uvec2(0)) {
        return;
    }
    const uint i = gl_LocalInvocationIndex;
    if (i < 29) {
        const uint x = ScratchBuffer.groups[2 * i], y = ScratchBuffer.groups[2 * i + 1];
        imageStore(rw_rcas_output, ivec2(i, 0), vec4(x, y, 0.0, 1.0));
    }
    if (i < 17) {
        imageStore(rw_rcas_output, ivec2(i, 1), vec4(CsTensorSizes.sizes[i]));
    }
    if (i < 4) {
        imageStore(rw_rcas_output, ivec2(i, 2), MLSR_Optimized_Constants.words[i]);
    }
    if (i < 4) {
        imageStore(rw_rcas_output, ivec2(i, 3), vec4(InitializerBuffer.words[i]));
    }
}
#endif
