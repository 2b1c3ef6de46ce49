// A loop of three rounds that every lane taking the if (the lanes below 48)
// runs alike, inside that if: each round writes v to s[l] and reads
// v = s[l ^ 8] + 1, a lane of another host subgroup; v = l before the loop,
// stored per lane after it (0 by the lanes not in the if).
s_mov_b32 vcc_hi, 0x1234
s_mov_b32 m0, -1
v_lshlrev_b32 v5, 2, v0
v_xor_b32 v6, 8, v0
v_lshlrev_b32 v6, 2, v6
v_mov_b32 v2, 0
v_cmp_gt_u32 vcc, 48, v0
s_and_saveexec_b64 s[20:21], vcc
s_cbranch_execz done
v_mov_b32 v2, v0
s_mov_b32 s18, 0
rounds:
ds_write_b32 v5, v2
s_waitcnt lgkmcnt(0)
ds_read_b32 v2, v6
s_waitcnt lgkmcnt(0)
v_add_i32 v2, vcc, 1, v2
s_add_u32 s18, s18, 1
s_cmp_lt_u32 s18, 3
s_cbranch_scc1 rounds
done:
s_or_b64 exec, exec, s[20:21]
buffer_store_dword v2, v5, s[0:3], 0 offen
s_endpgm
