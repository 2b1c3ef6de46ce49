// An LDS write and a read of another lane's word in one divergent if: the
// odd lanes write s[l] = 3 * l and read s[l ^ 8], a lane of another host
// subgroup; the value (0 in the even lanes) stored per lane to the output
// V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v1, 2, v0
v_mul_u32_u24 v2, 3, v0
v_mov_b32 v3, 0
v_and_b32 v4, 1, v0
v_cmp_ne_u32 vcc, 0, v4
s_and_saveexec_b64 s[12:13], vcc
s_cbranch_execz done
ds_write_b32 v1, v2
s_waitcnt lgkmcnt(0)
v_xor_b32 v5, 32, v1
ds_read_b32 v3, v5
s_waitcnt lgkmcnt(0)
done:
s_or_b64 exec, exec, s[12:13]
buffer_store_dword v3, v1, s[0:3], 0 offen
s_endpgm
