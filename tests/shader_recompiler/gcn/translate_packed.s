// llvm-mc -mcpu=gfx1010
// Packed and 16-bit operations, whose encodings (VOP3P, the 16-bit VOP2
// forms) this generation shares with the guest's.
v_add_f16 v1, v2, v3
v_mul_f16 v1, 2.0, v2
v_pk_add_u16 v1, 1, v2
v_pk_add_u16 v1, 1, v2 op_sel:[1,0] op_sel_hi:[0,1]
v_pk_add_i16 v1, v2, v3 clamp
v_pk_add_u16 v1, v2, v3 clamp
v_pk_sub_i16 v1, v2, v3 neg_lo:[0,1] neg_hi:[1,0]
v_pk_add_u16 v1, v2, v3 op_sel:[1,0] op_sel_hi:[0,1]
v_pk_lshlrev_b16 v1, v2, v3
v_pk_lshrrev_b16 v4, v2, v3
v_pk_mad_u16 v1, v2, v3, v4
v_pk_max_u16 v5, v2, v3
v_pk_fma_f16 v1, v2, v3, v4
v_pk_add_f16 v1, v2, v3 clamp
v_pk_mul_f16 v5, v2, v3
v_fma_mix_f32 v1, v2, v3, v4 op_sel:[1,0,0] op_sel_hi:[1,0,0]
v_fma_mix_f32 v1, v2, v3, v4 clamp
v_fma_mixlo_f16 v1, v2, v3, v4 op_sel_hi:[1,1,1]
v_fma_mixhi_f16 v1, v2, v3, v4
v_fma_mix_f32 v1, -v2, |v3|, v4
