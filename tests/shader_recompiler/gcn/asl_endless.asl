Block: $0
Block: $1
Loop: body = $2, continue = $3, merge = $4
Block: $2
Block: $3
Repeat: cond = %2, header = $1, merge = $4
Block: $4
Unreachable

Block $0 predecessors []
[xxxxxxxxxxxxxxxx]          SetGotoVariable #0, #false
Block $1 predecessors [$0, $3]
Block $2 predecessors [$1]
[xxxxxxxxxxxxxxxx]          SetGotoVariable #0, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #0, #true
Block $3 predecessors [$2]
[xxxxxxxxxxxxxxxx] %1     = GetGotoVariable #0 (uses: 1)
[xxxxxxxxxxxxxxxx] %2     = ConditionRef %1 (uses: 0)
Block $4 predecessors [$3]
