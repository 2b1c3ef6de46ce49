// Two V#s from the table the user data's pointer s[2:3] leads to, the first
// loaded twice: each lane stores the sum of dwords 1 and 2 of the first
// V#'s buffer through the second (s[8:11]), which adds the thread id.
s_mov_b32 vcc_hi, 0x1234
s_load_dwordx4 s[4:7], s[2:3], 0
s_load_dwordx4 s[8:11], s[2:3], 4
s_load_dwordx4 s[12:15], s[2:3], 0
s_waitcnt lgkmcnt(0)
s_buffer_load_dword s16, s[4:7], 0x1
s_buffer_load_dword s17, s[12:15], 0x2
s_waitcnt lgkmcnt(0)
v_mov_b32 v1, s16
v_add_i32 v1, vcc, s17, v1
v_mov_b32 v2, 0
buffer_store_dword v1, v2, s[8:11], 0 idxen
s_endpgm
