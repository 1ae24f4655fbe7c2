#include "runtime/game_clock.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "host/game_calls.h"
#include "host/game_readers.h"
#include "runtime/core.h"
#include "runtime/time.h"

#include <ctime>

// Samples are kept at most every 100 ms, and the older one moves up only
// when the newer is more than 300 ms ahead of it, so the rate is measured
// over a useful span.
#define TICK_SAMPLE_SPACING_MS 100
#define TICK_SAMPLE_SPAN_MS 300

void core_set_game_tick(core* c, u32 tick)
{
    if (tick == 0) {
        c->last_tick_time = 0;
        c->tick_sample = c->tick_sample_prev = 0;
        c->tick_sample_time = c->tick_sample_prev_time = 0;
        return;
    }
    u64 now = time_now_ms();
    c->last_tick = tick;
    c->last_tick_time = now;
    if (now > c->tick_sample_time + TICK_SAMPLE_SPACING_MS) {
        if (c->tick_sample_time > c->tick_sample_prev_time + TICK_SAMPLE_SPAN_MS) {
            c->tick_sample_prev = c->tick_sample;
            c->tick_sample_prev_time = c->tick_sample_time;
        }
        c->tick_sample_time = now;
        c->tick_sample = tick;
        c->tick_origin = now - (u64)tick * GAME_TICK_MS;
    }
}

u32 core_game_tick(core* c)
{
    if (c->last_tick_time == 0)
        return 0;
    u32 ms_per_tick = GAME_TICK_MS;
    // A rate needs two samples with the tick rising between them; a lone
    // sample measured against time 0 would give a meaningless rate.
    if (c->tick_sample_prev != 0 && c->tick_sample > c->tick_sample_prev) {
        u32 ticks = c->tick_sample - c->tick_sample_prev;
        u64 span = c->tick_sample_time - c->tick_sample_prev_time;
        ms_per_tick = (u32)(span / ticks);
        if (ms_per_tick == 0)
            ms_per_tick = 1;
    }
    u64 elapsed = time_now_ms() - c->last_tick_time;
    u64 measured = elapsed < GAME_TICK_MEASURED_MS ? elapsed : GAME_TICK_MEASURED_MS;
    u64 nominal = elapsed > GAME_TICK_MEASURED_MS ? elapsed - GAME_TICK_MEASURED_MS : 0;
    return (u32)(c->last_tick + measured / ms_per_tick + nominal / GAME_TICK_MS);
}

f32 core_ticks_per_second(core* c)
{
    if (c->tick_sample == 0 || c->tick_sample_prev == 0)
        return 0.0f;
    return (f32)(c->tick_sample - c->tick_sample_prev) /
           (f32)(c->tick_sample_time - c->tick_sample_prev_time) * 1000.0f;
}

u32 core_unix_time(core* c)
{
    if (c->server_time_arrival == 0)
        return (u32)time(nullptr);
    return (u32)(c->server_seconds + GAME_EPOCH_UNIX + (time_now_ms() - c->server_time_arrival) / 1000);
}

u32 core_map_id(core* c)
{
    return c->map_id;
}

// Content type of map definitions.
#define CONTENT_TYPE_MAP 41
// A map that is simulation-disabled whatever its type.
#define MAP_ID_SIM_DISABLED 350

i32 core_map_type(core* c)
{
    if (c->map_id == 0)
        return 0;
    u64 definition = game_call_content_def(c->map_id, CONTENT_TYPE_MAP);
    return definition ? (i32)game_read_map_type(definition) : 0;
}

static bool map_type_matches(u32 type, u32 reference)
{
    // A reference of 0 has not been read yet: it must not match the type 0
    // of "no map".
    return reference != 0 && type == reference;
}

bool core_map_sim_disabled(core* c)
{
    if (c->map_id == MAP_ID_SIM_DISABLED)
        return true;
    return map_type_matches((u32)core_map_type(c), g_combat.map_ref_types[MAP_REF_SIM_DISABLED]);
}

bool core_map_is_wvw(core* c)
{
    u32 type = (u32)core_map_type(c);
    for (u32 i = MAP_REF_WVW_FIRST; i <= MAP_REF_WVW_LAST; i++)
        if (map_type_matches(type, g_combat.map_ref_types[i]))
            return true;
    return false;
}

bool core_in_game(core* c)
{
    if (c->game_ui_state == GAME_UI_NOT_IN_GAME)
        return false;
    agent* self = self_agent(&g_combat);
    if (!agent_is_valid(self))
        return false;
    return (game_read_agent_status(self->game_agent) & GAME_STATUS_IN_PLAY) != 0;
}
