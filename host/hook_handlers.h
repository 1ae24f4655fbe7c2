// The table of hook handlers, one entry per hook row of the pattern table
// (rows 21 and 22 share one), and the handlers of the rows that touch only
// the core object and the runtime. The stub builders read a row's entry
// when they build, so an entry changed before game_attach (as start-up and
// the tests do) is the handler that site calls.
//
// The handlers of the rows that turn game facts into agents and events
// belong to the model (combat/combat_hooks.h), the frame end's to the
// start-up layer that connects everything it calls (system/game_frame.h):
// host cannot call them, so start-up hands the whole table in
// (hook_handlers_set).
//
// Each handler runs on the game thread passing its site, with the site's
// registers; it must return quickly and never block.
#pragma once

#include "host/hook_stub.h"
#include "host/swapchain_hooks.h" // hook_present_game, row 0's

// Does nothing: the handler of a row whose entry is empty.
void hook_none(hook_context* context);

void hook_game_tick(hook_context* context);
void hook_capture_header_value(hook_context* context);
void hook_capture_timing_object(hook_context* context);
void hook_map_level(hook_context* context);
void hook_capture_ui_mode(hook_context* context);
void hook_server_time(hook_context* context);
void hook_frame_start(hook_context* context);
void hook_crash_report(hook_context* context);
void hook_assert(hook_context* context);
void hook_hw_exception(hook_context* context);
void hook_shutdown(hook_context* context);
void hook_client_exit(hook_context* context);

// Entry r is the handler of hook row r; null until hook_handlers_set, and a
// null entry builds a stub that calls hook_none.
extern hook_handler hook_handlers[HOOK_ROW_COUNT];
// Copies every non-null entry of a table of HOOK_ROW_COUNT handlers in row
// order into hook_handlers. Before game_attach.
void hook_handlers_set(const hook_handler* table);
