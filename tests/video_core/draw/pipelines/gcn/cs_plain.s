// A compute shader of vector arithmetic only: no resources.
s_mov_b32 vcc_hi, 0x1234
v_mov_b32 v1, 3
v_add_i32 v2, vcc, v0, v1
s_endpgm
