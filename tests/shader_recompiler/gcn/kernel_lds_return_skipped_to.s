// An s_endpgm in the middle of a divergent if's body that a uniform branch
// before it can jump past: in the if of the odd lanes, an s_cmp of zero
// never skips; the lanes write s[l] = 3 * l, read s[l ^ 16]
// and store it, and end there. Past the end, code no lane reaches writes
// and stores 0. The even lanes then write s[l] = 3 * l + 1, read s[l ^ 16]
// and store it.
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
v_mul_u32_u24 v2, 3, v0
v_xor_b32 v5, 64, v1
v_and_b32 v4, 1, v0
v_cmp_ne_u32 vcc, 0, v4
s_and_saveexec_b64 s[12:13], vcc
s_cbranch_execz even
s_mov_b32 s20, 0
s_cmp_gt_u32 s20, 100
s_cbranch_scc1 skip
ds_write_b32 v1, v2
s_waitcnt lgkmcnt(0)
ds_read_b32 v3, v5
s_waitcnt lgkmcnt(0)
buffer_store_dword v3, v1, s[0:3], 0 offen
s_endpgm
skip:
v_mov_b32 v3, 0
ds_write_b32 v1, v3
buffer_store_dword v3, v1, s[0:3], 0 offen
even:
s_andn2_b64 exec, s[12:13], exec
s_cbranch_execz end
v_add_i32 v2, vcc, 1, v2
ds_write_b32 v1, v2
s_waitcnt lgkmcnt(0)
ds_read_b32 v3, v5
s_waitcnt lgkmcnt(0)
buffer_store_dword v3, v1, s[0:3], 0 offen
end:
s_endpgm
