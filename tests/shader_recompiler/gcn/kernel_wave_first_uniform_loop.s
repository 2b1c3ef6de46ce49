// First-lane reads of a per-lane value in a loop every lane runs alike
// (three rounds counted in s16): each round adds the wave's first lane's
// value to every lane's, x = id + 1 growing to id + 1 + 7 * (wave + 1);
// x stored per lane to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v5, 2, v0
v_add_i32 v1, vcc, 1, v0
s_mov_b32 s16, 0
loop:
v_readfirstlane_b32 s12, v1
v_add_i32 v1, vcc, s12, v1
s_add_u32 s16, s16, 1
s_cmp_lt_u32 s16, 3
s_cbranch_scc1 loop
buffer_store_dword v1, v5, s[0:3], 0 offen
s_endpgm
