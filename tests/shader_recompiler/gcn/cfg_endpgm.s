  s_endpgm
