// A compute shader of scalar, buffer and shared-memory accesses.
s_mov_b32 vcc_hi, 0x1234
s_load_dwordx4 s[8:11], s[0:1], 0x3
s_buffer_load_dword s12, s[4:7], s2
buffer_load_dword v1, v[2:3], s[4:7], 0 addr64 offset:8
tbuffer_store_format_xy v[4:5], v6, s[8:11], 0 format:[BUF_DATA_FORMAT_32_32,BUF_NUM_FORMAT_FLOAT] idxen
buffer_atomic_add v7, v8, s[4:7], 0 offen glc
ds_write2st64_b32 v0, v1, v2 offset0:1 offset1:2
ds_read2_b64 v[10:13], v0 offset0:1 offset1:2
s_endpgm
