#version 450
// The device's ceiling for the tiling programs: the same bytes copied
// straight, with the tiling programs' bindings, group shape and per-tile
// moves (one invocation per 256 bytes, 32 moves of 8 bytes, the ranges
// checked once per tile), but no tile addressing.

#extension GL_EXT_scalar_block_layout : require
#ifdef COPY_INT64
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#define PIECE uint64_t
#else
#define PIECE uvec2
#endif

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(set = 0, binding = 0, std430) buffer Source {
    PIECE source[];
};

layout(set = 0, binding = 1, std430) buffer Destination {
    PIECE destination[];
};

void main() {
    const uint first = gl_GlobalInvocationID.x * 32u;
    if (first + 32u > uint(source.length()) || first + 32u > uint(destination.length())) {
        return;
    }
    for (uint n = 0u; n < 32u; ++n) {
        destination[first + n] = source[first + n];
    }
}
