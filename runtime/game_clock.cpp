#include "runtime/game_clock.h"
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
        c->clock.last_tick_time = 0;
        c->clock.tick_sample = c->clock.tick_sample_prev = 0;
        c->clock.tick_sample_time = c->clock.tick_sample_prev_time = 0;
        return;
    }
    u64 now = time_now_ms();
    c->clock.last_tick = tick;
    c->clock.last_tick_time = now;
    if (now > c->clock.tick_sample_time + TICK_SAMPLE_SPACING_MS) {
        if (c->clock.tick_sample_time > c->clock.tick_sample_prev_time + TICK_SAMPLE_SPAN_MS) {
            c->clock.tick_sample_prev = c->clock.tick_sample;
            c->clock.tick_sample_prev_time = c->clock.tick_sample_time;
        }
        c->clock.tick_sample_time = now;
        c->clock.tick_sample = tick;
        c->clock.tick_origin = now - (u64)tick * GAME_TICK_MS;
    }
}

u32 core_game_tick(core* c)
{
    if (c->clock.last_tick_time == 0)
        return 0;
    u32 ms_per_tick = GAME_TICK_MS;
    // A rate needs two samples with the tick rising between them; a lone
    // sample measured against time 0 would give a meaningless rate.
    if (c->clock.tick_sample_prev != 0 && c->clock.tick_sample > c->clock.tick_sample_prev) {
        u32 ticks = c->clock.tick_sample - c->clock.tick_sample_prev;
        u64 span = c->clock.tick_sample_time - c->clock.tick_sample_prev_time;
        ms_per_tick = (u32)(span / ticks);
        if (ms_per_tick == 0)
            ms_per_tick = 1;
    }
    u64 elapsed = time_now_ms() - c->clock.last_tick_time;
    u64 measured = elapsed < GAME_TICK_MEASURED_MS ? elapsed : GAME_TICK_MEASURED_MS;
    u64 nominal = elapsed > GAME_TICK_MEASURED_MS ? elapsed - GAME_TICK_MEASURED_MS : 0;
    return (u32)(c->clock.last_tick + measured / ms_per_tick + nominal / GAME_TICK_MS);
}

f32 core_ticks_per_second(core* c)
{
    if (c->clock.tick_sample == 0 || c->clock.tick_sample_prev == 0)
        return 0.0f;
    return (f32)(c->clock.tick_sample - c->clock.tick_sample_prev) /
           (f32)(c->clock.tick_sample_time - c->clock.tick_sample_prev_time) * 1000.0f;
}

u32 core_unix_time(core* c)
{
    if (c->clock.server_time_arrival == 0)
        return (u32)time(nullptr);
    return (u32)(c->clock.server_seconds + GAME_EPOCH_UNIX + (time_now_ms() - c->clock.server_time_arrival) / 1000);
}

u32 core_map_id(core* c)
{
    return c->clock.map_id;
}
