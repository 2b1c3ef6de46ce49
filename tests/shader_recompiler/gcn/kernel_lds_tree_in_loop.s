// A tree reduction over LDS in each round r of a loop that lane l runs in[l]
// times (in the input V# s[4:7]): the lanes still in the loop set s[l] =
// 3 * l + r, then while (l < st) { s[l] += s[l + st]; st >>= 1; } from
// st = 32, and add s[l] to their sum, stored per lane to the output V#
// (s[0:3]). Lanes out of the loop keep their s[l] from their last round.
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v5, 2, v0
buffer_load_dword v10, v5, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_mov_b32 v3, 0
ds_write_b32 v5, v3
v_mov_b32 v2, 0
v_mov_b32 v8, 0
s_mov_b64 s[20:21], exec
s_mov_b64 s[22:23], 0
outer:
v_cmp_le_u32 vcc, v10, v8
s_or_b64 s[22:23], vcc, s[22:23]
s_andn2_b64 exec, exec, s[22:23]
s_cbranch_execz outer_exit
v_mul_u32_u24 v3, 3, v0
v_add_i32 v3, vcc, v3, v8
ds_write_b32 v5, v3
v_mov_b32 v9, 32
s_mov_b64 s[14:15], exec
s_mov_b64 s[16:17], 0
loop:
v_cmp_le_u32 vcc, v9, v0
s_or_b64 s[16:17], vcc, s[16:17]
s_andn2_b64 exec, exec, s[16:17]
s_cbranch_execz exit
v_lshlrev_b32 v4, 2, v9
v_add_i32 v4, vcc, v4, v5
ds_read_b32 v6, v5
ds_read_b32 v7, v4
s_waitcnt lgkmcnt(0)
v_add_i32 v6, vcc, v6, v7
ds_write_b32 v5, v6
v_lshrrev_b32 v9, 1, v9
s_branch loop
exit:
s_mov_b64 exec, s[14:15]
ds_read_b32 v6, v5
s_waitcnt lgkmcnt(0)
v_add_i32 v2, vcc, v2, v6
v_add_i32 v8, vcc, 1, v8
s_branch outer
outer_exit:
s_mov_b64 exec, s[20:21]
buffer_store_dword v2, v5, s[0:3], 0 offen
s_endpgm
