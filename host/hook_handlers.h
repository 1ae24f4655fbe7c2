// The hook handlers, one per hook row of the pattern table (rows 21 and 22
// share one), and the table the stub builders take them from. A builder
// reads its row's entry when it builds, so a table entry changed before
// game_attach (as the tests do) is the handler that site calls.
//
// Each handler runs on the game thread passing its site, with the site's
// registers; it must return quickly and never block.
#pragma once

#include "host/hook_stub.h"

void hook_present_game(hook_context* context);
void hook_agent_created(hook_context* context);
void hook_agent_removed(hook_context* context);
void hook_game_tick(hook_context* context);
void hook_target_changed(hook_context* context);
void hook_buff_apply(hook_context* context);
void hook_effect_stack_active(hook_context* context);
void hook_effect_stack_reset(hook_context* context);
void hook_buff_extend(hook_context* context);
void hook_buff_remove(hook_context* context);
void hook_buff_remove_single(hook_context* context);
void hook_combat_state(hook_context* context);
void hook_local_combat(hook_context* context);
void hook_placed_effect(hook_context* context);
void hook_placed_effect2(hook_context* context);
void hook_species_special(hook_context* context);
void hook_team_change(hook_context* context);
void hook_capture_header_value(hook_context* context);
void hook_capture_timing_object(hook_context* context);
void hook_set_change(hook_context* context);
void hook_map_level(hook_context* context);
void hook_message_dispatch(hook_context* context);
void hook_message_dispatch2(hook_context* context);
void hook_capture_ui_mode(hook_context* context);
void hook_server_time(hook_context* context);
void hook_frame_start(hook_context* context);
void hook_frame_end(hook_context* context);
void hook_agent_marker(hook_context* context);
void hook_kind17(hook_context* context);
void hook_combat_text(hook_context* context);
void hook_map_data(hook_context* context);
void hook_crash_report(hook_context* context);
void hook_assert(hook_context* context);
void hook_hw_exception(hook_context* context);
void hook_shutdown(hook_context* context);
void hook_client_exit(hook_context* context);

// Entry r is the handler of hook row r.
extern hook_handler hook_handlers[HOOK_ROW_COUNT];
