// The fetch subroutine: position and attribute by the vertex index, from the
// V#s at dwords 4 and 8 of the table user data s[2:3] points at.
s_load_dwordx4 s[8:11], s[2:3], 0x4
s_load_dwordx4 s[12:15], s[2:3], 0x8
s_waitcnt lgkmcnt(0)
buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen
buffer_load_format_xyzw v[8:11], v0, s[12:15], 0 idxen
s_setpc_b64 s[4:5]
