// A pixel shader of memory and export instructions, through the whole entry.
s_mov_b32 vcc_hi, 0x1234
ds_write_b32 v0, v1 offset:256
ds_read_b32 v2, v0 offset:256
ds_swizzle_b32 v3, v1 offset:0x8055
ds_swizzle_b32 v4, v1 offset:0x41f
ds_swizzle_b32 v5, v1 offset:0x801b
image_sample_c_lz_o v[6:9], v[10:13], s[0:7], s[8:11] dmask:0xf
image_gather4 v[16:19], v[20:23], s[0:7], s[8:11] dmask:0x4
v_add_f32 v2, v16, v2
exp mrt0 v2, v2, v3, v3 compr vm
exp mrtz v6, v7, v8, v9 done vm
s_endpgm
