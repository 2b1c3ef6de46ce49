// An LDS read in an if on loaded data: s[l] = 3 * l, then the lanes whose
// in[l] (the input V# s[4:7]) is not 0 read s[l ^ 1]; the value (0 in the
// others) stored per lane to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
buffer_load_dword v4, v1, s[4:7], 0 offen
v_mul_u32_u24 v2, 3, v0
ds_write_b32 v1, v2
v_mov_b32 v3, 0
s_waitcnt vmcnt(0)
v_cmp_ne_u32 vcc, 0, v4
s_and_saveexec_b64 s[12:13], vcc
s_cbranch_execz done
v_xor_b32 v5, 4, v1
ds_read_b32 v3, v5
s_waitcnt lgkmcnt(0)
done:
s_or_b64 exec, exec, s[12:13]
buffer_store_dword v3, v1, s[0:3], 0 offen
s_endpgm
