// A typed load by the input V#'s own format (s[4:7], indexed by lane),
// stored as four raw dwords per lane to the output V# (s[0:3]).
s_mov_b32 vcc_hi, 0x1234
buffer_load_format_xyzw v[2:5], v0, s[4:7], 0 idxen
v_lshlrev_b32 v6, 4, v0
s_waitcnt vmcnt(0)
buffer_store_dwordx4 v[2:5], v6, s[0:3], 0 offen
s_endpgm
