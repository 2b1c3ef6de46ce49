// A divergent if whose odd lanes end inside it, and LDS traffic of the
// lanes left after it: the odd lanes write s[l] = 3 * l, read s[l ^ 16] and
// store it; then exec holds the even lanes of the saved mask, and with none
// left the wave ends there. The even lanes write s[l] = 3 * l + 1 and store
// s[l ^ 16], another even lane's word.
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
v_mul_u32_u24 v2, 3, v0
v_xor_b32 v5, 64, v1
v_and_b32 v4, 1, v0
v_cmp_ne_u32 vcc, 0, v4
s_and_saveexec_b64 s[12:13], vcc
s_cbranch_execz even
ds_write_b32 v1, v2
s_waitcnt lgkmcnt(0)
ds_read_b32 v3, v5
s_waitcnt lgkmcnt(0)
buffer_store_dword v3, v1, s[0:3], 0 offen
s_andn2_b64 exec, s[12:13], exec
s_cbranch_execnz rest
s_endpgm
even:
s_mov_b64 exec, s[12:13]
rest:
v_add_i32 v2, vcc, 1, v2
ds_write_b32 v1, v2
s_waitcnt lgkmcnt(0)
ds_read_b32 v3, v5
s_waitcnt lgkmcnt(0)
buffer_store_dword v3, v1, s[0:3], 0 offen
s_endpgm
