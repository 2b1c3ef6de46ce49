// Branch conditions of translated blocks; the emitter's Condition turns each
// into a U1 value.
#pragma once

#include "common/enum_names.h"
#include "common/types.h"

namespace Shader::IR {

// Lists the branch conditions once, as a macro over X, from which ZARN_DEFINE_ENUM makes the u32
// enum with values 0 to 7. They come in opposite pairs, the even value being the negation of the
// odd one after it. IREmitter::Condition has a case for each entry, so a new entry needs one there
// too.
#define ZARN_IR_CONDITIONS(X)                                                                      \
    X(False, 0)                                                                                    \
    X(True, 1)                                                                                     \
    X(Scc0, 2)                                                                                     \
    X(Scc1, 3)                                                                                     \
    X(Vccz, 4)                                                                                     \
    X(Vccnz, 5)                                                                                    \
    X(Execz, 6)                                                                                    \
    X(Execnz, 7)
ZARN_DEFINE_ENUM(Condition, u32, ZARN_IR_CONDITIONS)

} // namespace Shader::IR
