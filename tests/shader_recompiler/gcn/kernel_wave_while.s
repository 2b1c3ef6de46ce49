// A while loop whose trip count differs per lane, as a compiler lowers it:
// n = in[id] (the input V# s[4:7]) rounds of acc += i + id, the exit mask
// kept in s[8:9]; acc stored per lane to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v5, 2, v0
buffer_load_dword v1, v5, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_mov_b32 v2, 0
v_mov_b32 v3, 0
v_cmp_ne_u32 vcc, 0, v1
s_and_saveexec_b64 s[10:11], vcc
s_cbranch_execz done
s_mov_b64 s[8:9], 0
loop:
v_add_i32 v4, vcc, v3, v0
v_add_i32 v2, vcc, v2, v4
v_add_i32 v3, vcc, 1, v3
v_cmp_ge_u32 vcc, v3, v1
s_or_b64 s[8:9], vcc, s[8:9]
s_andn2_b64 exec, exec, s[8:9]
s_cbranch_execnz loop
s_or_b64 exec, exec, s[8:9]
done:
s_or_b64 exec, exec, s[10:11]
buffer_store_dword v2, v5, s[0:3], 0 offen
s_endpgm
