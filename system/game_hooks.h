// The game hooks as start-up wires them: the handler of every hook row of
// the pattern table, from the layers that own them (host, the model, the
// crash layer and the frame end of this layer), and the model's output for
// the extensions' target notices.
#pragma once

#include "host/hook_stub.h"

// The handler of each hook row, in row order (from host/pattern_rows.h).
extern const hook_handler game_hook_table[HOOK_ROW_COUNT];

// Hands the table to the stub builders (hook_handlers_set) and the target
// notice to the model's outputs. Before game_attach.
void game_hooks_install();
