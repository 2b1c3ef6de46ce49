// A fetch subroutine: the V# at dword 4 of the table s[2:3] points at,
// one four-component attribute indexed by the vertex index.
s_load_dwordx4 s[8:11], s[2:3], 0x4
buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen
s_setpc_b64 s[4:5]
