#version 460
// Reads guest word i of a range twice, through the buffer it was bound at
// and through the buffer cache's page table, and writes both into a range
// bound for writing: word 2i the first, word 2i + 1 the second (0xDEAD when
// the block has no entry).
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

layout(local_size_x = 64) in;

layout(buffer_reference, std430, buffer_reference_align = 8) readonly buffer PageTable {
    uint64_t entries[];
};
layout(buffer_reference, std430, buffer_reference_align = 4) readonly buffer Word {
    uint value;
};

layout(std430, binding = 0) readonly buffer Source {
    uint words[];
} source;
layout(std430, binding = 1) writeonly buffer Target {
    uint words[];
} target;

layout(push_constant) uniform Constants {
    uint64_t page_table;
    uint64_t guest;
    uint count;
    uint block_shift;
} pc;

void main() {
    const uint i = gl_GlobalInvocationID.x;
    if (i >= pc.count) {
        return;
    }
    const uint64_t address = pc.guest + uint64_t(i) * 4ul;
    const uint64_t entry = PageTable(pc.page_table).entries[uint(address >> pc.block_shift)];
    const uint64_t within = address & ((1ul << pc.block_shift) - 1ul);
    target.words[2u * i] = source.words[i];
    target.words[2u * i + 1u] = entry == 0ul ? 0xDEADu : Word(entry + within).value;
}
