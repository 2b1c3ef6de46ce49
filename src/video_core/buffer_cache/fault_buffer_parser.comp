#version 450
// One invocation per 32-bit word of the fault buffer: every set bit becomes
// the guest address of its block in the download slot, after the slot's
// count, and the word is cleared. The count counts every bit found, also
// those past the entries the slot holds.
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require

layout(local_size_x = 64) in;
layout(constant_id = 0) const uint CACHING_PAGEBITS = 14;
layout(constant_id = 1) const uint MAX_PAGE_FAULTS = 1024;

layout(std430, binding = 0) buffer FaultBuffer {
    uint fault_words[];
};
layout(std430, binding = 1) buffer DownloadSlot {
    uint fault_count;
    uint pad;
    uint64_t entries[];
};

void main() {
    const uint id = gl_GlobalInvocationID.x;
    if (id >= fault_words.length()) {
        return;
    }
    uint word = fault_words[id];
    fault_words[id] = 0u;
    const uint64_t base_bit = uint64_t(id) * 32ul;
    while (word != 0u) {
        const uint store_index = atomicAdd(fault_count, 1u) + 1u;
        if (store_index >= MAX_PAGE_FAULTS) {
            return;
        }
        const uint bit = findLSB(word);
        word &= word - 1u;
        entries[store_index - 1u] = (base_bit + uint64_t(bit)) << CACHING_PAGEBITS;
    }
}
