// An early end in the middle of a divergent if's body with code after it:
// in the if of the odd lanes, those with l & 2 set leave exec and end at an
// s_endpgm (each host invocation on its own exec), and are taken out of the
// mask the if restores. The odd lanes left write s[l] = 3 * l and read
// s[l ^ 16]; after the if every lane left writes s[l] = that read + 1
// (the even lanes 0 + 1), reads s[l ^ 8] and stores it.
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
v_mul_u32_u24 v2, 3, v0
v_xor_b32 v5, 64, v1
v_xor_b32 v6, 32, v1
v_mov_b32 v3, 0
v_and_b32 v4, 1, v0
v_cmp_ne_u32 vcc, 0, v4
s_and_saveexec_b64 s[12:13], vcc
s_cbranch_execz join
v_and_b32 v4, 2, v0
v_cmp_eq_u32 vcc, 0, v4
s_mov_b64 s[14:15], exec
s_and_b64 exec, exec, vcc
s_andn2_b64 s[14:15], s[14:15], exec
s_andn2_b64 s[12:13], s[12:13], s[14:15]
s_cbranch_execnz keep
s_endpgm
keep:
ds_write_b32 v1, v2
s_waitcnt lgkmcnt(0)
ds_read_b32 v3, v5
s_waitcnt lgkmcnt(0)
join:
s_mov_b64 exec, s[12:13]
v_add_i32 v3, vcc, 1, v3
ds_write_b32 v1, v3
s_waitcnt lgkmcnt(0)
ds_read_b32 v7, v6
s_waitcnt lgkmcnt(0)
buffer_store_dword v7, v1, s[0:3], 0 offen
s_endpgm
