// Calls the fetch subroutine whose address user data s[0:1] holds; it
// leaves the position in v[4:7] and the attribute in v[8:11].
s_mov_b32 vcc_hi, 0x1234
s_swappc_b64 s[4:5], s[0:1]
s_waitcnt vmcnt(0)
exp pos0 v4, v5, v6, v7 done
exp param0 v8, v9, v10, v11
s_endpgm
