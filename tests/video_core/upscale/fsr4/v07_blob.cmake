# Writes FILE as SIZE bytes of a repeating printable pattern (cmake -P).
math(EXPR words "${SIZE} / 4")
math(EXPR rest "${SIZE} % 4")
string(REPEAT "v07." ${words} body)
string(SUBSTRING "v07." 0 ${rest} tail)
file(WRITE "${FILE}.tmp" "${body}${tail}")
file(RENAME "${FILE}.tmp" "${FILE}")
