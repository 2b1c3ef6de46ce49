// The hooks' answer to the runtime: the table start-up, the fault path and
// the pad reader call them through (runtime/title_hooks.h).
#pragma once

#include "runtime/title_hooks.h"

const RuntimeTitleHooks& hooks_title_table();
