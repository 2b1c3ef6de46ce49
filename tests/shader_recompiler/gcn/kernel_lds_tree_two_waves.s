// A tree reduction over two guest waves of 128 lanes: each lane writes its
// input, the waves meet at the guest's barrier, the lower wave adds the
// upper one's words to its own and then reduces them in lockstep, with no
// barrier, as kernel_lds_tree_loop does.
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
s_lshl_b32 s9, s8, 9
v_add_i32 v2, vcc, s9, v1
buffer_load_dword v3, v2, s[4:7], 0 offen
s_waitcnt vmcnt(0)
ds_write_b32 v1, v3
s_waitcnt lgkmcnt(0)
s_barrier
v_cmp_gt_u32 vcc, 64, v0
s_and_saveexec_b64 s[12:13], vcc
s_cbranch_execz upper
ds_read_b32 v5, v1
ds_read_b32 v6, v1 offset:256
s_waitcnt lgkmcnt(0)
v_add_i32 v5, vcc, v5, v6
ds_write_b32 v1, v5
upper:
s_or_b64 exec, exec, s[12:13]
v_mov_b32 v9, 32
s_mov_b64 s[14:15], exec
s_mov_b64 s[16:17], 0
loop:
v_cmp_le_u32 vcc, v9, v0
s_or_b64 s[16:17], vcc, s[16:17]
s_andn2_b64 exec, exec, s[16:17]
s_cbranch_execz exit
v_lshlrev_b32 v4, 2, v9
v_add_i32 v4, vcc, v4, v1
ds_read_b32 v5, v1
ds_read_b32 v6, v4
s_waitcnt lgkmcnt(0)
v_add_i32 v5, vcc, v5, v6
ds_write_b32 v1, v5
v_lshrrev_b32 v9, 1, v9
s_branch loop
exit:
s_mov_b64 exec, s[14:15]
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
