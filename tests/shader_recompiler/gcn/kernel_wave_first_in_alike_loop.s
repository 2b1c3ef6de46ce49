// A loop of two rounds that all lanes run alike, inside a loop that lane id
// runs in[id] times (in the input V# s[4:7]): each inner round k adds the
// wave's first active lane's 3 * id, plus k, to the lane's sum, stored per
// lane to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v5, 2, v0
buffer_load_dword v10, v5, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_and_b32 v1, 63, v0
v_mul_u32_u24 v1, 3, v1
v_mov_b32 v2, 0
v_mov_b32 v8, 0
s_mov_b64 s[20:21], exec
s_mov_b64 s[22:23], 0
outer:
v_cmp_le_u32 vcc, v10, v8
s_or_b64 s[22:23], vcc, s[22:23]
s_andn2_b64 exec, exec, s[22:23]
s_cbranch_execz exit
s_mov_b32 s16, 0
inner:
v_readfirstlane_b32 s12, v1
s_add_u32 s12, s12, s16
v_add_i32 v2, vcc, s12, v2
s_add_u32 s16, s16, 1
s_cmp_lt_u32 s16, 2
s_cbranch_scc1 inner
v_add_i32 v8, vcc, 1, v8
s_branch outer
exit:
s_mov_b64 exec, s[20:21]
buffer_store_dword v2, v5, s[0:3], 0 offen
s_endpgm
