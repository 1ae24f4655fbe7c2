// The game's clock as the system estimates it between the game's reports:
// the current simulation tick, the tick rate and the unix time by the game's
// clock. The hooks write the reports on game threads; any thread reads.
#pragma once

#include "runtime/types.h"

struct core;

#define GAME_TICK_MS 40          // the nominal tick length: 25 ticks per second
#define GAME_TICK_MEASURED_MS 400 // after a report, the measured rate holds this long
#define GAME_EPOCH_UNIX 978307200u // 2001-01-01 00:00:00 UTC, the game's second 0

// Records a tick report; tick 0 forgets every sample.
void core_set_game_tick(core* c, u32 tick);
// The estimated current tick: the last report, advanced at the measured rate
// for 400 ms and at one tick per 40 ms after that. 0 while no tick is known;
// 40 ms per tick while fewer than two rising samples exist.
u32 core_game_tick(core* c);
// Ticks per second over the two samples; 0 before two samples exist.
f32 core_ticks_per_second(core* c);
// The unix time by the game's clock; the system clock until the game has
// sent its time.
u32 core_unix_time(core* c);
u32 core_map_id(core* c);
