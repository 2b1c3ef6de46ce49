Block: $0
Block: $1
Loop: body = $2, continue = $3, merge = $4
Block: $2
Block: $3
Repeat: cond = %3, header = $1, merge = $4
Block: $4
Block: $5
Return

Block $0 predecessors []
[xxxxxxxxxxxxxxxx]          SetGotoVariable #0, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #1, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #2, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #0, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #1, #true
Block $1 predecessors [$0, $3]
Block $2 predecessors [$1]
[xxxxxxxxxxxxxxxx] %1     = GetScc (uses: 1)
[xxxxxxxxxxxxxxxx]          SetGotoVariable #1, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #1, %1
Block $3 predecessors [$2]
[xxxxxxxxxxxxxxxx] %2     = GetGotoVariable #1 (uses: 1)
[xxxxxxxxxxxxxxxx] %3     = ConditionRef %2 (uses: 0)
Block $4 predecessors [$3]
[xxxxxxxxxxxxxxxx]          SetGotoVariable #2, #false
Block $5 predecessors [$4]
[xxxxxxxxxxxxxxxx]          Epilogue
