Block: $0
Block: $1
Loop: body = $2, continue = $9, merge = $10
Block: $2
Block: $3
Loop: body = $4, continue = $6, merge = $7
Block: $4
Break: cond = %3, merge = $7, skip = $5
Block: $5
Block: $6
Repeat: cond = %6, header = $3, merge = $7
Block: $7
Break: cond = %9, merge = $10, skip = $8
Block: $8
Block: $9
Repeat: cond = %12, header = $1, merge = $10
Block: $10
Block: $11
Return

Block $0 predecessors []
[xxxxxxxxxxxxxxxx]          SetGotoVariable #0, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #1, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #2, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #3, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #4, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #5, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #0, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #1, #true
Block $1 predecessors [$0, $9]
Block $2 predecessors [$1]
[xxxxxxxxxxxxxxxx]          SetGotoVariable #1, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #2, #true
Block $3 predecessors [$2, $6]
Block $4 predecessors [$3]
[xxxxxxxxxxxxxxxx] %1     = GetScc (uses: 1)
[xxxxxxxxxxxxxxxx]          SetGotoVariable #2, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #5, %1
[xxxxxxxxxxxxxxxx] %2     = GetGotoVariable #5 (uses: 1)
[xxxxxxxxxxxxxxxx] %3     = ConditionRef %2 (uses: 0)
Block $5 predecessors [$4]
[xxxxxxxxxxxxxxxx] %4     = GetScc (uses: 1)
[xxxxxxxxxxxxxxxx]          SetGotoVariable #3, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #2, %4
Block $6 predecessors [$5]
[xxxxxxxxxxxxxxxx] %5     = GetGotoVariable #2 (uses: 1)
[xxxxxxxxxxxxxxxx] %6     = ConditionRef %5 (uses: 0)
Block $7 predecessors [$4, $6]
[xxxxxxxxxxxxxxxx] %7     = GetGotoVariable #5 (uses: 1)
[xxxxxxxxxxxxxxxx]          SetGotoVariable #5, %7
[xxxxxxxxxxxxxxxx] %8     = GetGotoVariable #5 (uses: 1)
[xxxxxxxxxxxxxxxx] %9     = ConditionRef %8 (uses: 0)
Block $8 predecessors [$7]
[xxxxxxxxxxxxxxxx] %10    = GetScc (uses: 1)
[xxxxxxxxxxxxxxxx]          SetGotoVariable #4, #false
[xxxxxxxxxxxxxxxx]          SetGotoVariable #1, %10
Block $9 predecessors [$8]
[xxxxxxxxxxxxxxxx] %11    = GetGotoVariable #1 (uses: 1)
[xxxxxxxxxxxxxxxx] %12    = ConditionRef %11 (uses: 0)
Block $10 predecessors [$7, $9]
[xxxxxxxxxxxxxxxx]          SetGotoVariable #5, #false
Block $11 predecessors [$10]
[xxxxxxxxxxxxxxxx]          Epilogue
