// kernel_lds_after_return whose one s_endpgm sits where the ending lanes
// go, before the work of the others, which branch back to it: every exit
// of the structured shader is a return inside a loop, and nothing falls
// off its end.
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
v_mul_u32_u24 v2, 3, v0
v_and_b32 v4, 4, v0
v_cmp_eq_u32 vcc, 0, v4
s_and_saveexec_b64 s[12:13], vcc
s_cbranch_execnz work
end:
s_endpgm
work:
ds_write_b32 v1, v2
s_waitcnt lgkmcnt(0)
v_xor_b32 v5, 64, v1
ds_read_b32 v3, v5
s_waitcnt lgkmcnt(0)
buffer_store_dword v3, v1, s[0:3], 0 offen
s_branch end
