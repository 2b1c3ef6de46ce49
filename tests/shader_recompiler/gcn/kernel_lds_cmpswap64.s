// A 64-bit counter at LDS byte 0x3000 that every lane advances by one with
// a compare-and-swap loop, starting 32 below a carry into the high dword.
// Lane i stores the value it claimed at 8 * i and the final count at
// 512 + 8 * i of the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_mov_b32 v1, 0x3000
v_mov_b32 v2, 0xFFFFFFE0
v_mov_b32 v3, 0
ds_write_b64 v1, v[2:3]
s_waitcnt lgkmcnt(0)
s_barrier
ds_read_b64 v[2:3], v1
s_waitcnt lgkmcnt(0)
s_mov_b64 s[10:11], exec
loop:
v_add_i32 v4, vcc, 1, v2
v_addc_u32 v5, vcc, 0, v3, vcc
ds_cmpst_rtn_b64 v[6:7], v1, v[2:3], v[4:5]
s_waitcnt lgkmcnt(0)
v_cmp_eq_u64 vcc, v[6:7], v[2:3]
v_mov_b32 v2, v6
v_mov_b32 v3, v7
s_andn2_b64 exec, exec, vcc
s_cbranch_execnz loop
s_mov_b64 exec, s[10:11]
v_lshlrev_b32 v8, 3, v0
buffer_store_dwordx2 v[2:3], v8, s[0:3], 0 offen
s_barrier
ds_read_b64 v[4:5], v1
s_waitcnt lgkmcnt(0)
buffer_store_dwordx2 v[4:5], v8, s[0:3], 0 offen offset:512
s_endpgm
