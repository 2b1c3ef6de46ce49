// "All lanes equal" votes as a compiler lowers them: the first lane's value
// compared in every lane, the mask of equal lanes against exec word by
// word. Per lane, two dwords to the output V# (s[0:3]): the vote over a
// value the wave shares (1) and over the lane id (0).
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v7, 3, v0
s_mov_b32 s8, 7
v_mov_b32 v1, s8
v_readfirstlane_b32 s9, v1
v_cmp_eq_u32 vcc, s9, v1
s_cmp_eq_u32 vcc_lo, exec_lo
s_cselect_b32 s12, 1, 0
s_cmp_eq_u32 vcc_hi, exec_hi
s_cselect_b32 s13, 1, 0
s_and_b32 s12, s12, s13
v_mov_b32 v2, s12
v_readfirstlane_b32 s9, v0
v_cmp_eq_u32 vcc, s9, v0
s_cmp_eq_u32 vcc_lo, exec_lo
s_cselect_b32 s12, 1, 0
s_cmp_eq_u32 vcc_hi, exec_hi
s_cselect_b32 s13, 1, 0
s_and_b32 s12, s12, s13
v_mov_b32 v3, s12
buffer_store_dword v2, v7, s[0:3], 0 offen
buffer_store_dword v3, v7, s[0:3], 0 offen offset:4
s_endpgm
