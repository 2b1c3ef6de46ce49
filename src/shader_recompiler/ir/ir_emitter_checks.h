// Operand checks shared by the emitter's sources.
#pragma once

#include "common/assert.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR::Detail {

// The first operand's type is the reference: the check passes silently when the types are equal
// and otherwise reports both through UNREACHABLE_MSG.
inline void CheckSame(const Value& a, const Value& b) {
    if (a.Type() != b.Type()) UNREACHABLE_MSG("Mismatching types {} and {}", a.Type(), b.Type());
}

inline void CheckSame(const Value& a, const Value& b, const Value& c) {
    if (a.Type() != b.Type() || a.Type() != c.Type()) {
        UNREACHABLE_MSG("Mismatching types {}, {}, and {}", a.Type(), b.Type(), c.Type());
    }
}

// Comparing b, c and d with a alone is enough, because equality carries over: U32, U32, U32, U64
// fails on the last comparison.
inline void CheckSame(const Value& a, const Value& b, const Value& c, const Value& d) {
    if (a.Type() != b.Type() || a.Type() != c.Type() || a.Type() != d.Type()) {
        UNREACHABLE_MSG("Mismatching types {}, {}, {}, and {}", a.Type(), b.Type(), c.Type(),
                        d.Type());
    }
}

} // namespace Shader::IR::Detail
