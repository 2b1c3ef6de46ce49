// A uniform loop back to the first instruction, counting s4 (user data, 0)
// up to 4; then each lane stores the count to the V# s[0:3].
start:
s_add_u32 s4, s4, 1
s_cmp_lt_u32 s4, 4
s_cbranch_scc1 start
v_lshlrev_b32 v1, 2, v0
v_mov_b32 v2, s4
buffer_store_dword v2, v1, s[0:3], 0 offen
s_endpgm
