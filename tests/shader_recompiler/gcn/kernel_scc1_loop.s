// A uniform loop closed by s_cbranch_scc1 that doubles each lane's value and
// adds the counter eight times, then stores it per lane to the V# s[0:3].
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 s8, 0
v_mov_b32 v1, v0
loop:
s_add_u32 s8, s8, 1
v_lshlrev_b32 v1, 1, v1
v_add_i32 v1, vcc, s8, v1
s_cmp_lt_u32 s8, 8
s_cbranch_scc1 loop
v_lshlrev_b32 v2, 2, v0
buffer_store_dword v1, v2, s[0:3], 0 offen
s_endpgm
