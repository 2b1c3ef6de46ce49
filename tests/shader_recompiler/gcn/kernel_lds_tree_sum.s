// A tree reduction as a compiler lowers it: s[l] = in[64 * group + l], then
// for (st = 32; st > 0; st >>= 1) { if (l < st) s[l] += s[l + st]; } with the
// if under s_and_saveexec_b64, and lane 0 stores s[0] as the group's sum to
// out[group] (the output V# s[0:3], the input V# s[4:7], the group id s8).
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
s_lshl_b32 s9, s8, 8
v_add_i32 v2, vcc, s9, v1
buffer_load_dword v3, v2, s[4:7], 0 offen
s_waitcnt vmcnt(0)
ds_write_b32 v1, v3
s_mov_b32 s10, 32
loop:
v_cmp_gt_u32 vcc, s10, v0
s_and_saveexec_b64 s[12:13], vcc
s_cbranch_execz skip
s_lshl_b32 s11, s10, 2
v_add_i32 v4, vcc, s11, v1
ds_read_b32 v5, v1
ds_read_b32 v6, v4
s_waitcnt lgkmcnt(0)
v_add_i32 v5, vcc, v5, v6
ds_write_b32 v1, v5
skip:
s_or_b64 exec, exec, s[12:13]
s_lshr_b32 s10, s10, 1
s_cmp_lg_u32 s10, 0
s_cbranch_scc1 loop
v_cmp_eq_u32 vcc, 0, v0
s_and_saveexec_b64 s[12:13], vcc
s_cbranch_execz end
v_mov_b32 v1, 0
ds_read_b32 v7, v1
s_waitcnt lgkmcnt(0)
s_lshl_b32 s9, s8, 2
v_mov_b32 v8, s9
buffer_store_dword v7, v8, s[0:3], 0 offen
end:
s_endpgm
