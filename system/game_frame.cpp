/*
 * Runs the system's share of the game's frame. hook_frame_end measures the frame, then takes one
 * of two paths: first_frame until first_frame_done is set, frame_each from then on. Both work on
 * the shared g_combat and g_panels. Sleeping and starting the worker threads go through two
 * function pointers, so both can be replaced without changing the paths.
 */
#include "system/game_frame.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/content_tables.h"
#include "combat/fight.h"
#include "combat/msg_handlers.h"
#include "host/game_calls.h"
#include "host/game_readers.h"
#include "host/text_queue.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/pool.h"
#include "runtime/time.h"
#include "runtime/worker_threads.h"
#include "stats/area_tables.h"
#include "stats/stat_columns.h"
#include "extensions/extension_calls.h"
#include "ui/panel.h"

#include <cstring>

static frame_sleep_fn frame_sleep = sleep_ms;
static frame_threads_fn frame_threads_start = worker_threads_start;

void game_frame_set_sleep(frame_sleep_fn sleep)
{
    frame_sleep = sleep ? sleep : sleep_ms;
}

void game_frame_set_threads_start(frame_threads_fn start)
{
    frame_threads_start = start ? start : worker_threads_start;
}

// ---- every frame ---------------------------------------------------------------

static void frame_limit(core* c)
{
    // With the last limited frame stamped at 1000 and now at 1020, d is 20 and the sleep 46 ms.
    // The subtraction is read as signed, so a stamp later than now gives a negative d and the
    // minimum sleep, not a huge one.
    u64 now = time_now_ms();
    i64 d = (i64)(now - c->clock.last_slow_frame);
    frame_sleep(d >= 0 && d <= SLOW_FRAME_MS ? (u32)(SLOW_FRAME_MS - d) : SLOW_FRAME_MIN_SLEEP_MS);
    // Read again after the sleep: the next d counts from the end of this pause, not from its
    // start.
    c->clock.last_slow_frame = time_now_ms();
}

static void extensions_game_frame(core* c)
{
    // Leaves before the agent is read and the game is called for the player object when no
    // extension slot is in use.
    if (!__atomic_load_n(&c->extensions.extension_slot_count, __ATOMIC_ACQUIRE))
        return;
    agent* self = self_agent(&g_combat);
    u64 character = agent_character(self);
    extension_call_game_frame(self, character, game_call_character_player(character));
}

static void frame_each(core* c)
{
    squad_frame_update(&g_combat);
    if (__atomic_load_n(&g_text_queue.head, __ATOMIC_ACQUIRE))
        text_queue_drain(&g_text_queue);
    if (g_panels.inactive && c->settings.slowva)
        frame_limit(c);
    extensions_game_frame(c);
}

// ---- the first frame -----------------------------------------------------------

static bool content_check(core* c)
{
    u64 entry = game_call_content_entry(CONTENT_CHECK_ID, CONTENT_CHECK_TYPE);
    if (game_read_u16_168(entry) == CONTENT_CHECK_VALUE)
        return true;
    // A mismatch does not hold up the first frame: first_frame still starts the threads and sets
    // first_frame_done, so the check and its error line come once.
    c->content_mismatch = 1;
    debug_log_printf("error: content mismatch");
    log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>error</c>: content mismatch", COLOUR_ERROR);
    c->stop_flag = 1;
    return false;
}

static void content_tables_build(combat_context* context)
{
    skill_table_build(context);
    content_read_ref_ids(context);
    trait_count_probe(context);
    content_count_type370(context);
    boss_species_register(context);
    map_types_read(context);
    content_mark_type139(context);
}

// The buffs the Area Buffs windows list are named before the windows ask.
// The ids are gathered under the registry's lock and named after it: the
// naming may call into the game, and no lock is held across such a call.
#define AREA_BUFF_NAMES_MAX 512

static void area_buff_names(combat_context* context)
{
    pool* list = g_panels.buff_windows;
    if (!list)
        return;
    // A full array ends the gathering, and ids beyond 512 are not named here. An id listed by two
    // windows is stored twice.
    u32 ids[AREA_BUFF_NAMES_MAX];
    u32 count = 0;
    cs_enter(&g_panels.lock);
    pool_iter it;
    for (auto* index = (const u32*)pool_first(list, &it); index; index = (const u32*)pool_next(list, &it)) {
        panel* p = panel_at(&g_panels, *index);
        // The size test comes before the copies below, which read at fixed offsets into params.
        if (!p || !p->in_use || !p->params || p->params_size < BUFFTABLE_SETTINGS_BYTES)
            continue;
        for (u32 l = 0; l < 2; l++) {
            const u8* at = p->params + BUFFTABLE_SET_LIST_IDS + l * BUFFTABLE_SET_LIST_IDS_STRIDE;
            for (u32 i = 0; i < AREA_BUFFS_MAX && count < AREA_BUFF_NAMES_MAX; i++) {
                u32 id;
                memcpy(&id, at + i * sizeof id, sizeof id);
                // A zero id ends this list only; the window's other list is still read.
                if (!id)
                    break;
                ids[count++] = id;
            }
        }
    }
    cs_leave(&g_panels.lock);
    for (u32 i = 0; i < count; i++)
        skill_row_ensure_name(context, ids[i], nullptr);
}

static void first_frame(core* c)
{
    combat_context* context = &g_combat;
    // These two calls come before the test of the game context, so they run again at each frame
    // end until there is one and must bear repetition.
    stat_columns_build(context);
    msg_handlers_install(context);
    u64 game = game_call_context();
    if (!game)
        return;
    if (content_check(c))
        content_tables_build(context);
    frame_threads_start((void*)game);
    area_buff_names(context);
    // Stored last, with release order: a thread that reads 1 with acquire order also sees what was
    // built above.
    __atomic_store_n(&c->first_frame_done, 1u, __ATOMIC_RELEASE);
}

void hook_frame_end(hook_context*)
{
    core* c = &g_core;
    core_clock* clock = &c->clock;
    // Taken before the frame's work below, so the limiter's sleep is not part of these three
    // durations.
    clock->frame_us = time_qpc(1000000) - clock->frame_start_us;
    clock->frame_ms = time_qpc(1000) - clock->frame_start_ms;
    clock->frame_us_b = time_qpc(1000000) - clock->frame_start_us_b;
    if (__atomic_load_n(&c->first_frame_done, __ATOMIC_ACQUIRE))
        frame_each(c);
    else
        first_frame(c);
}
