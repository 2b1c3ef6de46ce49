// Memory, image and export instructions the translator refuses, reports
// missing or treats specially; one per line.
ds_write_b32 v0, v1 offset:260
image_gather4 v[16:19], v[20:23], s[0:7], s[8:11] dmask:0x4
buffer_load_dword v1, v2, ttmp[0:3], 0 offen
exp mrt2 v0, v1, v2, v3
exp mrt1 v0, v0, v1, v1 compr
exp pos0 v0, v0, v1, v1 compr
buffer_store_dword v1, v[2:3], s[4:7], 0 addr64
buffer_atomic_add v1, v[2:3], s[4:7], 0 addr64
buffer_load_ubyte v1, v[2:3], s[4:7], 0 addr64
buffer_load_format_x v1, v[2:3], s[4:7], 0 addr64
buffer_atomic_smin_x2 v[1:2], v3, s[4:7], 0 offen glc
buffer_atomic_smin_x2 v[1:2], v3, s[4:7], 0 offen
image_sample_cd v[0:3], v[4:7], s[0:7], s[8:11] dmask:0xf
image_sample_d v[0:3], v[4:7], s[0:7], s[8:11] dmask:0xf
