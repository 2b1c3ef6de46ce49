// A first-lane read inside a divergent if of a value every lane agrees on:
// the even lanes add in[9] (loaded from the input V#, s[4:7]) to their id;
// every lane stores to the output V# (s[0:3]), the odd ones 0.
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v7, 2, v0
v_mov_b32 v2, 0
v_and_b32 v1, 1, v0
v_cmp_eq_u32 vcc, 0, v1
s_and_saveexec_b64 s[8:9], vcc
s_cbranch_execz end
buffer_load_dword v3, off, s[4:7], 0 offset:36
s_waitcnt vmcnt(0)
v_readfirstlane_b32 s10, v3
v_add_i32 v2, vcc, s10, v0
end:
s_or_b64 exec, exec, s[8:9]
buffer_store_dword v2, v7, s[0:3], 0 offen
s_endpgm
