// The waterfall of kernel_wave_waterfall_rounds inside an if that only the
// lanes of each wave whose place is not 3 mod 4 take, inside one that only
// the lanes below 48 take: between the two ifs the outer one's lanes set
// acc = 5, after the inner one they add 1000; the others store 0.
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v5, 2, v0
buffer_load_dword v1, v5, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_lshrrev_b32 v6, 3, v0
v_xor_b32 v1, v1, v6
v_mov_b32 v2, 0
v_and_b32 v7, 63, v0
v_cmp_gt_u32 vcc, 48, v7
s_and_saveexec_b64 s[20:21], vcc
s_cbranch_execz skip
v_mov_b32 v2, 5
v_and_b32 v8, 3, v0
v_cmp_ne_u32 vcc, 3, v8
s_and_saveexec_b64 s[22:23], vcc
s_cbranch_execz inner
s_mov_b32 s16, 0
s_mov_b64 s[10:11], exec
loop:
v_readfirstlane_b32 s12, v1
v_cmp_eq_u32 vcc, s12, v1
s_and_saveexec_b64 s[14:15], vcc
s_mul_i32 s13, s16, 100
s_mul_i32 s17, s12, 10
s_add_u32 s13, s13, s17
v_add_i32 v2, vcc, s13, v0
s_xor_b64 exec, exec, s[14:15]
s_add_u32 s16, s16, 1
s_cbranch_execnz loop
s_mov_b64 exec, s[10:11]
inner:
s_or_b64 exec, exec, s[22:23]
v_add_i32 v2, vcc, 0x3e8, v2
skip:
s_or_b64 exec, exec, s[20:21]
buffer_store_dword v2, v5, s[0:3], 0 offen
s_endpgm
