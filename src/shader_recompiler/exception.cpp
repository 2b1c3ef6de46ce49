#include "shader_recompiler/exception.h"
