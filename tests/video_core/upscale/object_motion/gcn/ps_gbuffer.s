// Exports (1.0, 0.0, 0.0, 1.0) to each of the five G-buffer targets.
s_mov_b32 vcc_hi, 0x1234
v_mov_b32 v0, 1.0
v_mov_b32 v1, 0
exp mrt0 v0, v1, v1, v0
exp mrt1 v0, v1, v1, v0
exp mrt2 v0, v1, v1, v0
exp mrt3 v0, v1, v1, v0
exp mrt4 v0, v1, v1, v0 done vm
s_endpgm
