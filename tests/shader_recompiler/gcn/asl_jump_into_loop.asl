Block: $0
If: cond = %4, body = $1, merge = $2
Block: $1
EndIf: merge = $2
Block: $2
Block: $3
Loop: body = $4, continue = $7, merge = $8
Block: $4
If: cond = %7, body = $5, merge = $6
Block: $5
EndIf: merge = $6
Block: $6
Block: $7
Repeat: cond = %10, header = $3, merge = $8
Block: $8
Block: $9
Return

Block $0 predecessors []
[xxxxxxxxxxxxxxxx] %1     = GetScc (uses: 1)
[xxxxxxxxxxxxxxxx]          SetGotoVariable #0, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #1, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #2, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #3, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #0, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #2, %1
[xxxxxxxxxxxxxxxx] %2     = GetGotoVariable #2 (uses: 1)
[xxxxxxxxxxxxxxxx] %3     = LogicalNot %2 (uses: 1)
[xxxxxxxxxxxxxxxx] %4     = ConditionRef %3 (uses: 0)
Block $1 predecessors [$0]
[xxxxxxxxxxxxxxxx]          SetGotoVariable #1, #true
Block $2 predecessors [$1, $0]
Block $3 predecessors [$2, $7]
Block $4 predecessors [$3]
[xxxxxxxxxxxxxxxx] %5     = GetGotoVariable #2 (uses: 1)
[xxxxxxxxxxxxxxxx] %6     = LogicalNot %5 (uses: 1)
[xxxxxxxxxxxxxxxx] %7     = ConditionRef %6 (uses: 0)
Block $5 predecessors [$4]
[xxxxxxxxxxxxxxxx]          SetGotoVariable #1, #false
Block $6 predecessors [$5, $4]
[xxxxxxxxxxxxxxxx] %8     = GetScc (uses: 1)
[xxxxxxxxxxxxxxxx]          SetGotoVariable #2, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #1, %8
Block $7 predecessors [$6]
[xxxxxxxxxxxxxxxx] %9     = GetGotoVariable #1 (uses: 1)
[xxxxxxxxxxxxxxxx] %10    = ConditionRef %9 (uses: 0)
Block $8 predecessors [$7]
[xxxxxxxxxxxxxxxx]          SetGotoVariable #3, #false
Block $9 predecessors [$8]
[xxxxxxxxxxxxxxxx]          Epilogue
