// A swizzle inside a divergent if: the even lanes read lane id ^ 16's value
// (ds_swizzle_b32 xor 16), stored per lane to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v7, 2, v0
v_and_b32 v1, 1, v0
v_cmp_eq_u32 vcc, 0, v1
s_and_saveexec_b64 s[4:5], vcc
s_cbranch_execz end
ds_swizzle_b32 v2, v0 offset:0x401F
s_waitcnt lgkmcnt(0)
buffer_store_dword v2, v7, s[0:3], 0 offen
end:
s_or_b64 exec, exec, s[4:5]
s_endpgm
