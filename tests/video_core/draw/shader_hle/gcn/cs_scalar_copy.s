// A scalar copy: dword i of the source V# in s[0:3] goes to dword i of the
// destination V# in s[8:11] for i below the count in s6, where i is the
// group id (s12) times the dwords per group in s4 plus the thread id.
s_mov_b32 vcc_hi, 0x1234
s_mul_i32 s13, s12, s4
v_add_i32 v1, vcc, s13, v0
v_cmp_gt_u32 vcc, s6, v1
s_and_saveexec_b64 s[14:15], vcc
s_cbranch_execz done
v_lshlrev_b32 v2, 2, v1
buffer_load_dword v3, v2, s[0:3], 0 offen
s_waitcnt vmcnt(0)
buffer_store_dword v3, v2, s[8:11], 0 offen
done:
s_endpgm
