// Compiled, never run: DebugPrint keeps only its format text's pointer, so a
// text that dies before the program must not compile.
#include <string>

#include "shader_recompiler/ir/ir_emitter.h"

void Print(Shader::IR::IREmitter& ir, int value) {
#ifdef STATIC_TEXT
    (void)value;
    ir.DebugPrint("value {}", {});
#else
    const std::string text = "value " + std::to_string(value);
    ir.DebugPrint(text.c_str(), {});
#endif
}
