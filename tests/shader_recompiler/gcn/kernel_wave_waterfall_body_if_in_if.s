// kernel_wave_waterfall_body_if inside an if that only the lanes below 48
// of each wave take; the others store 0.
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v5, 2, v0
buffer_load_dword v1, v5, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_lshrrev_b32 v6, 3, v0
v_xor_b32 v1, v1, v6
v_and_b32 v7, 1, v0
v_bfe_u32 v8, v0, 1, 2
v_cmp_ne_u32 s[24:25], 0, v7
v_mov_b32 v2, 0
v_and_b32 v9, 63, v0
v_cmp_gt_u32 vcc, 48, v9
s_and_saveexec_b64 s[26:27], vcc
s_cbranch_execz done
s_mov_b32 s16, 0
s_mov_b64 s[10:11], exec
loop:
v_mov_b32 v3, -1
v_cmp_eq_u32 vcc, 0, v7
s_and_saveexec_b64 s[18:19], vcc
s_cbranch_execz skip
v_readfirstlane_b32 s12, v1
v_mov_b32 v3, s12
skip:
s_or_b64 exec, exec, s[18:19]
v_cmp_le_u32 s[20:21], v8, s16
s_and_b64 s[20:21], s[20:21], s[24:25]
v_cmp_eq_u32 vcc, v3, v1
s_or_b64 vcc, vcc, s[20:21]
s_and_saveexec_b64 s[14:15], vcc
s_mul_i32 s13, s16, 100
v_lshlrev_b32 v4, 4, v3
v_add_i32 v4, vcc, s13, v4
v_add_i32 v2, vcc, v4, v0
s_xor_b64 exec, exec, s[14:15]
s_add_u32 s16, s16, 1
s_cbranch_execnz loop
s_mov_b64 exec, s[10:11]
done:
s_or_b64 exec, exec, s[26:27]
buffer_store_dword v2, v5, s[0:3], 0 offen
s_endpgm
