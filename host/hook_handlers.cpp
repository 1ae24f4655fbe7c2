#include "host/hook_handlers.h"

// The handlers do nothing yet: each site is detoured and passes its
// registers, and what a handler makes of them is added handler by handler.
void hook_present_game(hook_context*) {}
void hook_agent_created(hook_context*) {}
void hook_agent_removed(hook_context*) {}
void hook_game_tick(hook_context*) {}
void hook_target_changed(hook_context*) {}
void hook_buff_apply(hook_context*) {}
void hook_effect_stack_active(hook_context*) {}
void hook_effect_stack_reset(hook_context*) {}
void hook_buff_extend(hook_context*) {}
void hook_buff_remove(hook_context*) {}
void hook_buff_remove_single(hook_context*) {}
void hook_combat_state(hook_context*) {}
void hook_local_combat(hook_context*) {}
void hook_placed_effect(hook_context*) {}
void hook_placed_effect2(hook_context*) {}
void hook_species_special(hook_context*) {}
void hook_team_change(hook_context*) {}
void hook_capture_header_value(hook_context*) {}
void hook_capture_timing_object(hook_context*) {}
void hook_set_change(hook_context*) {}
void hook_map_level(hook_context*) {}
void hook_message_dispatch(hook_context*) {}
void hook_message_dispatch2(hook_context*) {}
void hook_capture_ui_mode(hook_context*) {}
void hook_server_time(hook_context*) {}
void hook_frame_start(hook_context*) {}
void hook_frame_end(hook_context*) {}
void hook_agent_marker(hook_context*) {}
void hook_kind17(hook_context*) {}
void hook_combat_text(hook_context*) {}
void hook_map_data(hook_context*) {}
// Rows 32 to 35, the game's failure paths, are handled in host/crash_report.cpp.
void hook_client_exit(hook_context*) {}

// The handler column of the hook rows, in row order.
#define PATTERN_HANDLER_HOOK(name) name,
#define PATTERN_HANDLER_FUNCTION_START(name)
#define PATTERN_HANDLER_REL32(name)
#define PATTERN_HANDLER_COPY(name)
#define PATTERN_HANDLER_PATCH(name)
#define PATTERN_HANDLER_WALK_FORWARD(name)
#define PATTERN_HANDLER_WALK_BACK(name)
#define PATTERN_ROW(row, kind, offset, size, skip, flags, name, bytes, second) PATTERN_HANDLER_##kind(name)

hook_handler hook_handlers[] = {
#include "host/pattern_rows.h"
};

#undef PATTERN_ROW

static_assert(sizeof hook_handlers / sizeof hook_handlers[0] == HOOK_ROW_COUNT,
              "one handler per hook row, the hook rows first");
