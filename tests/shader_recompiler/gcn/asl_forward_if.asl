Block: $0
If: cond = %3, body = $1, merge = $2
Block: $1
EndIf: merge = $2
Block: $2
Block: $3
Return

Block $0 predecessors []
[xxxxxxxxxxxxxxxx] %1     = GetScc (uses: 1)
[xxxxxxxxxxxxxxxx]          SetGotoVariable #0, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #1, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #2, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #0, #false
[xxxxxxxxxxxxxxxx] %2     = LogicalNot %1 (uses: 1)
[xxxxxxxxxxxxxxxx] %3     = ConditionRef %2 (uses: 0)
Block $1 predecessors [$0]
[xxxxxxxxxxxxxxxx]          SetGotoVariable #1, #false
Block $2 predecessors [$1, $0]
[xxxxxxxxxxxxxxxx]          SetGotoVariable #2, #false
Block $3 predecessors [$2]
[xxxxxxxxxxxxxxxx]          Epilogue
