// A loop over LDS that lanes leave at different rounds, inside an if that
// only the even lanes take inside one that only the lower 32 lanes take:
// no rebuilt loop there reaches the group.
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
ds_write_b32 v1, v0
v_cmp_gt_u32 vcc, 32, v0
s_and_saveexec_b64 s[20:21], vcc
s_cbranch_execz done
v_and_b32 v2, 1, v0
v_cmp_eq_u32 vcc, 0, v2
s_and_saveexec_b64 s[22:23], vcc
s_cbranch_execz inner
v_mov_b32 v9, 16
s_mov_b64 s[14:15], exec
s_mov_b64 s[16:17], 0
loop:
v_cmp_le_u32 vcc, v9, v0
s_or_b64 s[16:17], vcc, s[16:17]
s_andn2_b64 exec, exec, s[16:17]
s_cbranch_execz exit
ds_read_b32 v5, v1
s_waitcnt lgkmcnt(0)
v_add_i32 v5, vcc, 1, v5
ds_write_b32 v1, v5
v_lshrrev_b32 v9, 1, v9
s_branch loop
exit:
s_mov_b64 exec, s[14:15]
inner:
s_or_b64 exec, exec, s[22:23]
done:
s_or_b64 exec, exec, s[20:21]
s_endpgm
