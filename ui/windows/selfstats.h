// The player's own windows: Self Stats ("dps"), three figures of the own
// character (damage, healing, barrier) against its target and over all
// targets, and Self Skills ("skills"), its skills with their damage share.
// Both read the local agent of the combat context under its lock, which
// they only try to take rather than wait on the render thread: a frame in
// which another thread holds it draws the Self Stats figures of the last
// refresh, and no Self Skills window (its list reads the record's tables).
#pragma once

#include "runtime/types.h"
#include "stats/selfstats.h"

struct agent_fight_record;
struct panel;

// The self stats settings blob (saved with the panel; zero by default).
struct selfstats_settings {
    u8 incoming;
    u8 no_title_bar;
    u8 no_background;
    u8 total;
    u8 hide_damage;
    u8 hide_healing;
    u8 hide_cleave;
    u8 hide_target;
    u8 hide_labels;
    u8 reserved9[3];
    f32 padding[2];
    u8 show_barrier;
    u8 reserved21[3];
};
static_assert(sizeof(selfstats_settings) == 24, "the self stats settings are 24 bytes");
static_assert(offsetof(selfstats_settings, padding) == 12);
static_assert(offsetof(selfstats_settings, show_barrier) == 20);

// The self stats state blob (never saved).
struct selfstats_state {
    selfstats_snapshot snapshot;     // all targets, then the current target
    f32 fight_seconds;               // agent_fight_seconds at the refresh
    u8 archive_shown;                // the refresh's figures are of an archived fight ("*")
    u8 reserved[3];
    u64 refreshed_ms;                // time_now_ms of the refresh
    agent_fight_record* history_hover;
};
static_assert(sizeof(selfstats_state) == 312, "the self stats state is 312 bytes");
static_assert(offsetof(selfstats_state, fight_seconds) == 288);
static_assert(offsetof(selfstats_state, archive_shown) == 292);
static_assert(offsetof(selfstats_state, refreshed_ms) == 296);
static_assert(offsetof(selfstats_state, history_hover) == 304);

// The self skills settings blob.
struct selfskills_settings {
    i32 max_rows;                    // 0: 10
    i32 width;                       // 0: 300
    f32 padding[2];
    u8 incoming;
    u8 friendly;
    u8 no_title_bar;
    u8 no_scroll_bar;
    u8 no_background;
    u8 reserved21;
    u8 no_numbering;                 // no control changes it
    u8 reserved23;
};
static_assert(sizeof(selfskills_settings) == 24, "the self skills settings are 24 bytes");
static_assert(offsetof(selfskills_settings, incoming) == 16);
static_assert(offsetof(selfskills_settings, no_numbering) == 22);

#define SELFSTATS_REFRESH_MS 100
#define SELFSKILLS_DEFAULT_ROWS 10
#define SELFSKILLS_DEFAULT_WIDTH 300

// Refreshes the panel's snapshot from the local agent when at least 100 ms
// have passed since the last refresh; the caller holds the agent's lock.
// Returns whether it refreshed.
bool selfstats_refresh(panel* p);
void selfstats_draw_config(panel* p);
void selfskills_draw_config(panel* p);

// The state blob of "dps" at its full size.
selfstats_state* selfstats_state_get(panel* p);
