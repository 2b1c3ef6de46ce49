// Nested loops with break and continue, as a compiler lowers them:
//   for (i = 0; i < 3; ++i)            // uniform, counter in s20
//     for (j = 0;; ++j) {              // divergent, exit mask in s[10:11]
//       if (j == (id & 3) + i) break;
//       if (((j ^ id) & 1) != 0) continue;
//       acc += j * (i + 1);
//     }
// acc stored per lane to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
v_and_b32 v1, 3, v0
v_mov_b32 v2, 0
s_mov_b32 s20, 0
outer:
v_add_i32 v8, vcc, s20, v1
v_mov_b32 v3, 0
s_mov_b64 s[10:11], 0
inner:
v_cmp_ne_u32 vcc, v3, v8
s_andn2_b64 s[12:13], exec, vcc
s_or_b64 s[10:11], s[10:11], s[12:13]
s_and_saveexec_b64 s[14:15], vcc
s_cbranch_execz latch
v_xor_b32 v6, v3, v0
v_and_b32 v6, 1, v6
v_cmp_eq_u32 vcc, 0, v6
s_and_saveexec_b64 s[16:17], vcc
s_cbranch_execz next
s_add_u32 s21, s20, 1
v_mul_u32_u24 v7, s21, v3
v_add_i32 v2, vcc, v2, v7
next:
s_or_b64 exec, exec, s[16:17]
v_add_i32 v3, vcc, 1, v3
latch:
s_or_b64 exec, exec, s[14:15]
s_andn2_b64 exec, exec, s[10:11]
s_cbranch_execnz inner
s_or_b64 exec, exec, s[10:11]
s_add_u32 s20, s20, 1
s_cmp_lt_u32 s20, 3
s_cbranch_scc1 outer
v_lshlrev_b32 v5, 2, v0
buffer_store_dword v2, v5, s[0:3], 0 offen
s_endpgm
