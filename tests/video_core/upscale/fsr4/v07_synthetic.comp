// Stand-in passes for the v07 network, one per V07_PASS value: they declare
// exactly the bindings their job fills, touch every one of them, and leave the
// output a bilinear copy of the input colour (the post pass samples colour at
// output pixel centres; sharpening copies its input through unchanged).
#version 450

#if V07_PASS >= 1 && V07_PASS <= 12
// Model pass: scratch in, initializer, scratch out twice.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer ScratchIn { uint words[]; } scratch_in;
layout(set = 0, binding = 1) buffer Initializer { uint words[]; } initializer;
layout(set = 0, binding = 2) buffer ScratchOut0 { uint words[]; } scratch_out0;
layout(set = 0, binding = 3) buffer ScratchOut1 { uint words[]; } scratch_out1;

void main() {
    if (gl_GlobalInvocationID != uvec3(0)) {
        return;
    }
    uint word = scratch_in.words[V07_PASS] + initializer.words[V07_PASS];
    scratch_out0.words[V07_PASS] = word;
    scratch_out1.words[16 + V07_PASS] = word;
}

#else
// The full passes are dispatched in 16 x 16 tiles.
layout(local_size_x = 16, local_size_y = 16) in;
layout(set = 0, binding = 35) uniform sampler linear_clamp;

#if V07_PASS == 0
layout(set = 0, binding = 0) uniform texture2D history_color;
layout(set = 0, binding = 1) uniform texture2D motion;
layout(set = 0, binding = 2) uniform texture2D depth;
layout(set = 0, binding = 3) uniform texture2D color;
layout(set = 0, binding = 4) uniform texture2D feedback;
layout(set = 0, binding = 6) uniform texture2D exposure;
layout(set = 0, binding = 24, rgba16f) uniform writeonly image2D prepass_output;
layout(set = 0, binding = 32) buffer Scratch { uint words[]; } scratch;
layout(set = 0, binding = 34) uniform Weights { uvec4 words[64]; } weights;
layout(set = 0, binding = 43) uniform Constants { vec4 words[6]; vec2 tail; } constants;

void main() {
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, imageSize(prepass_output)))) {
        return;
    }
    vec2 uv = (vec2(pixel) + 0.5) * constants.words[0].xy;
    vec4 value = texture(sampler2D(color, linear_clamp), uv);
    value.a += 0.0 * (texture(sampler2D(history_color, linear_clamp), uv).a +
                      texture(sampler2D(motion, linear_clamp), uv).x +
                      texture(sampler2D(depth, linear_clamp), uv).x +
                      texture(sampler2D(feedback, linear_clamp), uv).x +
                      texelFetch(sampler2D(exposure, linear_clamp), ivec2(0), 0).x);
    imageStore(prepass_output, pixel, value);
    if (pixel == ivec2(0)) {
        scratch.words[0] = weights.words[0].x;
    }
}

#elif V07_PASS == 13
layout(set = 0, binding = 3) uniform texture2D color;
layout(set = 0, binding = 6) uniform texture2D exposure;
layout(set = 0, binding = 9) uniform texture2D prepass_output;
layout(set = 0, binding = 22, rgba16f) uniform writeonly image2D history_color;
layout(set = 0, binding = 23, rgba16f) uniform writeonly image2D output_color;
layout(set = 0, binding = 27, rgba8) uniform writeonly image2D feedback;
layout(set = 0, binding = 32) buffer Scratch { uint words[]; } scratch;
layout(set = 0, binding = 43) uniform Constants { vec4 words[6]; vec2 tail; } constants;

void main() {
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(output_color);
    if (any(greaterThanEqual(pixel, size))) {
        return;
    }
    vec2 uv = (vec2(pixel) + 0.5) / vec2(size);
    vec4 value = texture(sampler2D(color, linear_clamp), uv);
    float unused = texelFetch(sampler2D(exposure, linear_clamp), ivec2(0), 0).x +
                   texture(sampler2D(prepass_output, linear_clamp), uv).x +
                   constants.words[0].x;
    imageStore(output_color, pixel, value);
    imageStore(history_color, pixel, value);
    imageStore(feedback, pixel, vec4(0.0 * unused));
    if (pixel == ivec2(0)) {
        scratch.words[1] = scratch.words[0];
    }
}

#elif V07_PASS == 14
// Sharpening: the post pass's result copied to the output.
layout(set = 0, binding = 6) uniform texture2D exposure;
layout(set = 0, binding = 18) uniform texture2D sharpen_input;
layout(set = 0, binding = 32, rgba16f) uniform writeonly image2D output_color;
layout(set = 0, binding = 43) uniform Constants { vec4 words[2]; } constants;

void main() {
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, imageSize(output_color)))) {
        return;
    }
    vec4 value = texelFetch(sampler2D(sharpen_input, linear_clamp), pixel, 0);
    value.a += 0.0 * (constants.words[0].x +
                      texelFetch(sampler2D(exposure, linear_clamp), ivec2(0), 0).x);
    imageStore(output_color, pixel, value);
}

#elif V07_PASS == 15
// Auto-exposure: a constant exposure of 1.
layout(set = 0, binding = 0) uniform texture2D color;
layout(set = 0, binding = 21, r32ui) uniform uimage2D counter;
layout(set = 0, binding = 22, r32f) uniform writeonly image2D luminance;
layout(set = 0, binding = 23, r32f) uniform writeonly image2D exposure;
layout(set = 0, binding = 43) uniform Constants { uvec4 words[2]; } constants;

void main() {
    if (gl_GlobalInvocationID.xy != uvec2(0)) {
        return;
    }
    float level = texelFetch(sampler2D(color, linear_clamp), ivec2(0), 0).x;
    imageStore(luminance, ivec2(0), vec4(level));
    imageAtomicAdd(counter, ivec2(0), constants.words[0].x);
    imageStore(exposure, ivec2(0), vec4(1.0));
    imageStore(exposure, ivec2(1, 0), vec4(1.0));
}
#endif
#endif
