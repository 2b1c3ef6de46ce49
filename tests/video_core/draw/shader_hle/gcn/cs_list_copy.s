// A list copy of dword elements: group g reads record g of the table V# in
// s[0:3] (destination element, source element, count - 1) and thread t
// copies element t of it, when t is below the count, from the source V# in
// s[4:7] to the destination V# in s[8:11].
s_mov_b32 vcc_hi, 0x1234
s_mul_i32 s13, s12, 12
v_mov_b32 v1, s13
buffer_load_dwordx3 v[2:4], v1, s[0:3], 0 offen
s_waitcnt vmcnt(0)
v_cmp_ge_u32 vcc, v4, v0
s_and_saveexec_b64 s[14:15], vcc
s_cbranch_execz done
v_add_i32 v5, vcc, v3, v0
v_lshlrev_b32 v5, 2, v5
v_add_i32 v6, vcc, v2, v0
v_lshlrev_b32 v6, 2, v6
buffer_load_dword v7, v5, s[4:7], 0 offen
s_waitcnt vmcnt(0)
buffer_store_dword v7, v6, s[8:11], 0 offen
done:
s_endpgm
