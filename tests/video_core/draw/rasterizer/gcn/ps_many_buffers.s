// ps_orange's colour with blue the sum of the first floats of the 28
// buffers whose V#s lie in the table at user data s[0:1].
s_mov_b32 vcc_hi, 0x1234
v_mov_b32 v5, 0
v_mov_b32 v6, 0
s_load_dwordx4 s[4:7], s[0:1], 0x0
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x4
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x8
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0xc
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x10
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x14
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x18
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x1c
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x20
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x24
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x28
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x2c
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x30
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x34
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x38
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x3c
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x40
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x44
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x48
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x4c
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x50
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x54
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x58
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x5c
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x60
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x64
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x68
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
s_load_dwordx4 s[4:7], s[0:1], 0x6c
s_waitcnt lgkmcnt(0)
buffer_load_dword v7, v6, s[4:7], 0 offen
s_waitcnt vmcnt(0)
v_add_f32 v5, v5, v7
v_mov_b32 v0, 1.0
v_mov_b32 v1, 0x3e4ccccd
exp mrt0 v0, v1, v5, v0 done vm
s_endpgm
