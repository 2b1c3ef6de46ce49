// A first-lane read inside a divergent if of a value that differs per lane:
// the even lanes add the wave's first active lane's id to their own, stored
// per lane to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v7, 2, v0
v_and_b32 v1, 1, v0
v_cmp_eq_u32 vcc, 0, v1
s_and_saveexec_b64 s[8:9], vcc
s_cbranch_execz end
v_readfirstlane_b32 s10, v0
v_add_i32 v2, vcc, s10, v0
buffer_store_dword v2, v7, s[0:3], 0 offen
end:
s_or_b64 exec, exec, s[8:9]
s_endpgm
