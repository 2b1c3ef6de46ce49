// Exports (1.0, 0.2, 0.0, 1.0) to target 0: 255, 51, 0, 255 as unorm bytes.
s_mov_b32 vcc_hi, 0x1234
v_mov_b32 v0, 1.0
v_mov_b32 v1, 0x3e4ccccd
v_mov_b32 v2, 0
exp mrt0 v0, v1, v2, v0 done vm
s_endpgm
