// A vertex shader calling its fetch subroutine, whose address user data
// s[0:1] holds, and exporting two positions and a parameter.
s_mov_b32 vcc_hi, 0x1234
s_swappc_b64 s[4:5], s[0:1]
exp pos0 v4, v5, v6, v7
exp pos1 v4, v5, v6, v7 done
exp param0 v4, v5, v6, v7
s_endpgm
