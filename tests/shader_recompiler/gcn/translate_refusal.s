// Instructions the translator reports or refuses, one per line.
s_sext_i32_i8 s1, s2
v_sad_u8 v1, v2, v3, v4
v_add_i32 v5, vcc, v6, v7
s_setreg_b32 hwreg(HW_REG_MODE), s0
s_setreg_imm32_b32 hwreg(HW_REG_MODE), 1
s_getreg_b32 s0, hwreg(HW_REG_MODE)
s_sendmsghalt sendmsg(MSG_INTERRUPT)
s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT_CUT, 0)
s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT, 0)
s_sendmsg sendmsg(MSG_GS, GS_OP_CUT, 0)
s_sendmsg sendmsg(MSG_INTERRUPT)
s_lshr_b64 s[2:3], s[4:5], s6
s_trap 2
s_setprio 1
v_cvt_off_f32_i4 v1, v2
v_cmp_class_f32_e64 s[4:5], v2, 5
v_interp_p2_f32 v1, v20, attr0.x
v_interp_p2_f32 v1, v3, attr33.x
v_interp_p2_f32 v1, v3, attr0.x
v_interp_mov_f32 v1, p10, attr1.x
s_mov_b64 s[2:3], s[4:5]
s_getpc_b64 s[2:3]
v_cvt_f64_f32 v[6:7], v8
v_add_f32_e64 v1, v2, v3
v_readlane_b32 s1, v2, s3
v_interp_p1_f32 v1, v2, attr33.x
