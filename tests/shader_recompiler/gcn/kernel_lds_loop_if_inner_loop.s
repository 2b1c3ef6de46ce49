// A loop that lane l runs in[l] times (in the input V# s[4:7]), s[l] = 100 + l
// and v = l before it, v stored per lane after it; each round, for the lanes
// still in it:
//   if (l & 1) { s[l] = v; v = s[l ^ 8];
//                for (k = 0; k < 2; ++k) { s[l] = v; v += s[l ^ 8]; } }
//   v += 1;
// a loop over LDS in the if, after a write and a read that the if is
// opened between.
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v5, 2, v0
buffer_load_dword v10, v5, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_xor_b32 v6, 8, v0
v_lshlrev_b32 v6, 2, v6
v_and_b32 v7, 1, v0
v_and_b32 v9, 2, v0
v_add_i32 v3, vcc, 0x64, v0
ds_write_b32 v5, v3
v_mov_b32 v2, v0
v_mov_b32 v8, 0
s_mov_b64 s[20:21], exec
s_mov_b64 s[22:23], 0
loop:
v_cmp_le_u32 vcc, v10, v8
s_or_b64 s[22:23], vcc, s[22:23]
s_andn2_b64 exec, exec, s[22:23]
s_cbranch_execz exit
v_cmp_eq_u32 vcc, 1, v7
s_and_saveexec_b64 s[24:25], vcc
s_cbranch_execz skip
ds_write_b32 v5, v2
s_waitcnt lgkmcnt(0)
ds_read_b32 v2, v6
s_waitcnt lgkmcnt(0)
s_mov_b32 s30, 0
inner:
ds_write_b32 v5, v2
s_waitcnt lgkmcnt(0)
ds_read_b32 v11, v6
s_waitcnt lgkmcnt(0)
v_add_i32 v2, vcc, v2, v11
s_add_u32 s30, s30, 1
s_cmp_lt_u32 s30, 2
s_cbranch_scc1 inner
skip:
s_or_b64 exec, exec, s[24:25]
v_add_i32 v2, vcc, 1, v2
v_add_i32 v8, vcc, 1, v8
s_branch loop
exit:
s_mov_b64 exec, s[20:21]
buffer_store_dword v2, v5, s[0:3], 0 offen
s_endpgm
