/*
 * Builds the hook handler table by expanding the shared pattern rows, then hands it to the stub
 * builders and connects the extensions' target notice to g_combat.
 */
#include "system/game_hooks.h"
#include "combat/combat_context.h"
#include "combat/combat_hooks.h"
#include "extensions/extension_target.h"
#include "host/hook_handlers.h"
#include "system/game_frame.h"

// The handler column of the hook rows, in row order.
#define PATTERN_HANDLER_HOOK(name) name,
// Other kinds expand to nothing and leave no gap: hook a, copy b, hook c give {a, c}, so c has
// index 1.
#define PATTERN_HANDLER_FUNCTION_START(name)
#define PATTERN_HANDLER_REL32(name)
#define PATTERN_HANDLER_COPY(name)
#define PATTERN_HANDLER_PATCH(name)
#define PATTERN_HANDLER_WALK_FORWARD(name)
#define PATTERN_HANDLER_WALK_BACK(name)
#define PATTERN_ROW(row, kind, offset, size, skip, flags, name, bytes, second) PATTERN_HANDLER_##kind(name)

const hook_handler game_hook_table[] = {
#include "host/pattern_rows.h"
};

#undef PATTERN_ROW

static_assert(sizeof game_hook_table / sizeof game_hook_table[0] == HOOK_ROW_COUNT,
              "one handler per hook row, the hook rows first");

void game_hooks_install()
{
    hook_handlers_set(game_hook_table);
    g_combat.outputs.extension_queue_target_change = extension_queue_target_change;
}
