#version 450
// Copies dword regions between two storage buffers: group g copies region g,
// its 64 invocations striding over the region's dwords.

layout(local_size_x = 64) in;

layout(std430, binding = 0) readonly buffer Source {
    uint source[];
};
layout(std430, binding = 1) writeonly buffer Destination {
    uint destination[];
};
// Source dword offset, destination dword offset, dword count, unused.
layout(std430, binding = 2) readonly buffer Regions {
    uvec4 regions[];
};
layout(push_constant) uniform Push {
    uint count;
};

void main() {
    const uint group = gl_WorkGroupID.x;
    if (group >= count) {
        return;
    }
    const uvec4 region = regions[group];
    for (uint i = gl_LocalInvocationID.x; i < region.z; i += 64) {
        destination[region.y + i] = source[region.x + i];
    }
}
