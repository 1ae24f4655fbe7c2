#include "host/hook_handlers.h"
#include "host/game_memory.h"
#include "host/game_messages.h"
#include "runtime/core.h"
#include "runtime/game_clock.h"
#include "runtime/time.h"

#include <ctime>

// Fields of the messages these rows read; the message is the one this
// thread is dispatching (null: the handler does nothing).
#define MAP_LEVEL_FIELD 2
#define SERVER_SECONDS_FIELD 2

void hook_none(hook_context*) {}

void hook_game_tick(hook_context* context)
{
    core_set_game_tick(&g_core, (u32)context->r9);
}

void hook_capture_header_value(hook_context* context)
{
    g_core.hooks.captured_header_value = context->r14;
}

void hook_capture_timing_object(hook_context* context)
{
    g_core.hooks.captured_timing_object = context->rax;
}

void hook_map_level(hook_context*)
{
    u64 m = game_message_current();
    u32 level;
    if (game_read_into(m, MAP_LEVEL_FIELD, &level))
        g_core.clock.map_level = level;
}

void hook_capture_ui_mode(hook_context* context)
{
    g_core.hooks.game_ui_state = context->rdx;
}

void hook_server_time(hook_context*)
{
    u64 m = game_message_current();
    u32 seconds;
    if (!game_read_into(m, SERVER_SECONDS_FIELD, &seconds))
        return;
    core_clock* clock = &g_core.clock;
    clock->server_seconds = seconds;
    clock->server_time_arrival = time_now_ms();
    clock->server_clock_offset = (u32)((u64)time(nullptr) - seconds - GAME_EPOCH_UNIX);
}

void hook_frame_start(hook_context*)
{
    core_clock* clock = &g_core.clock;
    clock->frame_counter++;
    clock->frame_start_us = time_qpc(1000000);
    clock->frame_start_ms = time_qpc(1000);
    clock->frame_start_us_b = time_qpc(1000000);
}

// Rows 32 to 35, the game's failure paths, are handled in host/crash_report.cpp.

// Every pass through the game's exit path: the overlay hides and the worker
// threads end; the hooks keep capturing.
void hook_client_exit(hook_context*)
{
    core_stop(&g_core);
}

hook_handler hook_handlers[HOOK_ROW_COUNT];

void hook_handlers_set(const hook_handler* table)
{
    for (u32 row = 0; row < HOOK_ROW_COUNT; row++)
        if (table[row])
            hook_handlers[row] = table[row];
}
