// Scalar ALU and flow control, one instruction per line: the translator's
// case tables name these lines.
s_add_u32 s1, s2, s3
s_addc_u32 s1, s2, s3
s_subb_u32 s1, s2, s3
s_sub_i32 s1, s2, s3
s_add_i32 s1, s2, s3
s_min_u32 s1, s2, s3
s_max_i32 s1, s2, s3
s_cmpk_lt_u32 s1, 0x8000
s_cmpk_lt_i32 s1, 0x8000
s_addk_i32 s1, 0x8000
s_cmovk_i32 s1, 0x1234
s_cmp_lt_i32 s1, s2
s_bitcmp1_b64 s[2:3], s4
s_flbit_i32_b32 s1, s2
s_flbit_i32_b64 s1, s[2:3]
s_ff1_i32_b64 s1, s[2:3]
s_ff1_i32_b64 s4, s[6:7]
s_bfe_u32 s1, s2, s3
s_bfe_i32 s1, s2, s3
s_lshl_b64 s[2:3], s[4:5], s6
s_ashr_i32 s1, s2, s3
s_bfm_b32 s1, s2, s3
s_bitset1_b32 s1, s2
s_cselect_b64 s[2:3], s[4:5], s[6:7]
s_and_saveexec_b64 s[2:3], s[2:3]
s_orn2_saveexec_b64 s[2:3], s[4:5]
s_and_b64 exec, s[2:3], s[4:5]
s_xnor_b64 s[2:3], s[4:5], exec
s_mov_b64 s[2:3], exec
s_mov_b32 s1, scc
s_getpc_b64 s[2:3]
s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT, 0)
s_sendmsg sendmsg(MSG_GS, GS_OP_CUT, 0)
s_sendmsg 0x2
s_sendmsg sendmsg(MSG_GS_DONE, GS_OP_NOP)
s_sleep 2
s_icache_inv
s_wqm_b64 s[2:3], s[4:5]
s_mov_b32 s1, 5
s_add_u32 s2, s1, s1
s_mov_b32 s1, 7
s_mov_b32 s1, s4
