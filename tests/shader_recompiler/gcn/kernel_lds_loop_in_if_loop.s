// The tree reduction of kernel_lds_tree_in_if run twice by a loop that all
// lanes taking the if run alike, inside that if (the lower 32 lanes): the
// loop around it is not opened to the group, so the tree loop cannot run in
// step over it.
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
ds_write_b32 v1, v0
v_cmp_gt_u32 vcc, 32, v0
s_and_saveexec_b64 s[20:21], vcc
s_cbranch_execz done
s_mov_b32 s18, 0
twice:
v_mov_b32 v9, 16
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
s_add_u32 s18, s18, 1
s_cmp_lt_u32 s18, 2
s_cbranch_scc1 twice
done:
s_or_b64 exec, exec, s[20:21]
s_endpgm
