Block: $0
Block: $1
Return

Block $0 predecessors []
[xxxxxxxxxxxxxxxx]          SetGotoVariable #0, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #0, #false
Block $1 predecessors [$0]
[xxxxxxxxxxxxxxxx]          Epilogue
