// A waterfall loop whose first-lane read sits in an if inside the body (the
// even lanes only): no point the whole group reaches has that exec.
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v5, 2, v0
v_and_b32 v1, 7, v0
v_and_b32 v7, 1, v0
v_mov_b32 v2, 0
v_mov_b32 v3, 0
s_mov_b64 s[10:11], exec
loop:
v_cmp_eq_u32 vcc, 0, v7
s_and_saveexec_b64 s[18:19], vcc
s_cbranch_execz skip
v_readfirstlane_b32 s12, v1
v_mov_b32 v3, s12
skip:
s_or_b64 exec, exec, s[18:19]
v_cmp_eq_u32 vcc, v3, v1
s_and_saveexec_b64 s[14:15], vcc
v_add_i32 v2, vcc, v3, v0
s_xor_b64 exec, exec, s[14:15]
s_cbranch_execnz loop
s_mov_b64 exec, s[10:11]
buffer_store_dword v2, v5, s[0:3], 0 offen
s_endpgm
