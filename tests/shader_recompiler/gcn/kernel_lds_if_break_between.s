// kernel_lds_if_loop_between whose loop between the write and the read is
// left through a break: each round adds 1 to v, and after its third the
// loop breaks before a second add; the odd lanes store s[l ^ 16] + 5.
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
v_mul_u32_u24 v2, 3, v0
v_mov_b32 v3, 0
v_and_b32 v4, 1, v0
v_xor_b32 v5, 64, v1
v_mov_b32 v6, 0
v_cmp_ne_u32 vcc, 0, v4
s_and_saveexec_b64 s[12:13], vcc
s_cbranch_execz done
ds_write_b32 v1, v2
s_waitcnt lgkmcnt(0)
s_mov_b32 s20, 0
count:
v_add_i32 v6, vcc, 1, v6
s_add_u32 s20, s20, 1
s_cmp_eq_u32 s20, 3
s_cbranch_scc1 read
v_add_i32 v6, vcc, 1, v6
s_branch count
read:
ds_read_b32 v3, v5
s_waitcnt lgkmcnt(0)
v_add_i32 v3, vcc, v3, v6
done:
s_or_b64 exec, exec, s[12:13]
buffer_store_dword v3, v1, s[0:3], 0 offen
s_endpgm
