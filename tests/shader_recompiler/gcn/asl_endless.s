// A loop nothing leaves: the program never returns.
loop:
  s_add_u32 s0, s0, 1
  s_branch loop
