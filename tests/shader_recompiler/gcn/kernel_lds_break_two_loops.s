// A break out of two loops from an if in the inner one: the outer loop runs
// two rounds, the inner one until its lanes' count passes l & 7, and the
// lanes with l & 8 set leave both loops from the inner one's second round.
// Each outer round then writes s[l] = 3 * l + round, reads s[l ^ 16] and adds
// it up; all lanes store their sum after the loops.
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
v_mul_u32_u24 v2, 3, v0
v_xor_b32 v5, 64, v1
v_mov_b32 v7, 0
v_and_b32 v8, 7, v0
v_and_b32 v4, 8, v0
v_cmp_ne_u32 s[16:17], 0, v4
s_mov_b64 s[18:19], exec
s_mov_b32 s20, 0
outer:
v_mov_b32 v9, 0
s_mov_b64 s[22:23], exec
inner:
v_cmp_eq_u32 vcc, 1, v9
s_and_b64 vcc, vcc, s[16:17]
s_andn2_b64 s[18:19], s[18:19], vcc
s_andn2_b64 exec, exec, vcc
s_andn2_b64 s[22:23], s[22:23], vcc
s_cbranch_execz out
v_add_i32 v9, vcc, 1, v9
v_cmp_le_u32 vcc, v9, v8
s_and_b64 exec, exec, vcc
s_cbranch_execnz inner
s_mov_b64 exec, s[22:23]
ds_write_b32 v1, v2
s_waitcnt lgkmcnt(0)
ds_read_b32 v3, v5
s_waitcnt lgkmcnt(0)
v_add_i32 v7, vcc, v7, v3
v_add_i32 v2, vcc, 1, v2
s_add_u32 s20, s20, 1
s_cmp_lt_u32 s20, 2
s_cbranch_scc1 outer
out:
s_mov_b64 exec, s[18:19]
s_or_b64 exec, exec, s[16:17]
buffer_store_dword v7, v1, s[0:3], 0 offen
s_endpgm
