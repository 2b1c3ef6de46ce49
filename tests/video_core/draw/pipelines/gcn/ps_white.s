// A pixel shader exporting opaque white to target 0.
s_mov_b32 vcc_hi, 0x1234
v_mov_b32 v0, 1.0
exp mrt0 v0, v0, v0, v0 done vm
s_endpgm
