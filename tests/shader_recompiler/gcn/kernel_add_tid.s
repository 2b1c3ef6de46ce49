// Each lane stores three times its lane id at index 0 of the output V#
// (s[0:3]), which adds the thread id to the index.
s_mov_b32 vcc_hi, 0x1234
v_mul_u32_u24 v1, 3, v0
v_mov_b32 v2, 0
buffer_store_dword v1, v2, s[0:3], 0 idxen
s_endpgm
