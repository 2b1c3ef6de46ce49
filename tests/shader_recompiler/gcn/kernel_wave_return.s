// An early return from a divergent if, then a loop over the lanes left:
//   if ((id & 4) != 0) { out[id] = 2 * id; return; }
//   for (i = id & 3; i < 6; ++i) acc += i;   // divergent exit
//   out[id] = acc + 1000;
// The returning lanes leave exec through s_xor_b64 of the saved mask.
s_mov_b32 vcc_hi, 0x1234
v_lshlrev_b32 v5, 2, v0
v_and_b32 v1, 4, v0
v_cmp_ne_u32 vcc, 0, v1
s_and_saveexec_b64 s[4:5], vcc
s_xor_b64 s[4:5], exec, s[4:5]
s_cbranch_execz rest
v_lshlrev_b32 v6, 1, v0
buffer_store_dword v6, v5, s[0:3], 0 offen
rest:
s_mov_b64 exec, s[4:5]
s_cbranch_execz end
v_and_b32 v3, 3, v0
v_mov_b32 v2, 1000
s_mov_b64 s[8:9], 0
loop:
v_add_i32 v2, vcc, v2, v3
v_add_i32 v3, vcc, 1, v3
v_cmp_le_u32 vcc, 6, v3
s_or_b64 s[8:9], vcc, s[8:9]
s_andn2_b64 exec, exec, s[8:9]
s_cbranch_execnz loop
s_or_b64 exec, exec, s[8:9]
buffer_store_dword v2, v5, s[0:3], 0 offen
end:
s_endpgm
