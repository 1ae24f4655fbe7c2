/*
 * Turns the game's combat messages into the program's own events and updates a few statistics on
 * the way. A handler ignores its payload argument and takes the message from message_checked,
 * which drops one with the wrong layout; it then reads fields at fixed byte offsets and resolves
 * agent ids through agent_by_game_id. Messages 35, 57 and 84 branch further on a sub-type, and
 * message 84 passes its sub-record to combat_sub_record. The agent's casting, cast_row and
 * special_activation carry state from one message to the next, so a running cast is ended before
 * its successor is started.
 */
#include "combat/msg_handlers.h"
#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_producers.h"
#include "combat/fight.h"
#include "combat/program_skills.h"
#include "host/game_calls.h"
#include "host/game_memory.h"
#include "host/game_messages.h"
#include "host/game_readers.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/game_clock.h"
#include "runtime/message_log.h"
#include "runtime/time.h"
#include "stats/agent_stats.h"

#include <cmath>

// Why an activation ended, in the result byte of its end event: the game's
// message or sub-type that ended it.
enum cast_end_reason : u8 {
    CAST_END_INSTANT = 1,      // an activation without a second cast time ends at once
    // The end reported by sub-type 53 of message 84.
    CAST_END_SUB_53 = 2,
    CAST_END_RECAST = 3,       // a new activation began
    // The 71 is a sub-type of message 84. Message 71 is the dodge message, which ends casts with
    // CAST_END_DODGE or CAST_END_RESET.
    CAST_END_SUB_71 = 4,
    // Sub-type 69 of message 84 ends a cast with this reason too.
    CAST_END_RESET = 5,        // a dodge or weapon swap ran its course
    CAST_END_DODGE = 6,
    // Also given when message 35 reports a weapon stow or draw.
    CAST_END_WEAPON_SWAP = 7,
    CAST_END_INTERRUPT = 8,
    CAST_END_DIED = 9,
    CAST_END_DOWNED = 10,
    CAST_END_CONTROLLED = 11,  // floated or knocked down
    CAST_END_STOPPED = 12,     // message 33's stop
};
// Message 35's sub-record skills that draw and stow the weapon.
#define WEAPON_STOW_GAME_SKILL 8293
#define WEAPON_DRAW_GAME_SKILL 8276
// Message 33's sub-type of a stopped cast.
#define CAST_STOP_SUB_TYPE 'r'
// The marker value of message 71 that starts a dodge.
#define DODGE_MARKER 367.0f
// A death or down counts while in combat or this soon after leaving it.
#define LIFE_END_COMBAT_MS 200
// Sub-type 54 makes a synthetic hit for this species, this far apart.
#define SPECIES_SELF_CAST 17172
#define SPECIES_SELF_CAST_INTERVAL_MS 300
// The rally that is none: profession 6 carrying this buff.
#define RALLY_PROFESSION 6
#define RALLY_BUFF 5620
// Message 84's sub-types that are decoded.
#define SUB_TYPE_FIRST 45
#define SUB_TYPE_LAST 145
// Breakbar amounts come as fractions; events carry thousandths.
#define BREAKBAR_SCALE 1000.0f
// Bits of a hit's result byte.
#define HIT_GLANCE_BIT 0x10
#define HIT_CRIT_BIT 0x01

// The offset counts bytes from m, which may be a message or a sub-record. A field that cannot be
// read comes back as 0, so the handlers take a 0 pointer, sub-type or skill as absent.
template <typename T> static T field(u64 m, i64 offset)
{
    return game_read_at<T>(m, offset, (T)0);
}

// Callers use the result without a null test. Where an unknown agent must not be counted they
// compare it with null_agent.
static agent* agent_by_game_id(u32 id)
{
    return agent_lookup_id(&g_combat, id);
}

// Example: a breakbar fraction of 0.25 with scale 1000 gives 250, and 1234.7 with scale 1 gives
// 1234.
i32 msg_amount(f32 value, f32 scale)
{
    f32 v = value * scale;
    if (std::isnan(v))
        return 0;
    // As an f32 this constant rounds up to 2147483648, so the test must be >= to catch the first
    // value that does not fit. Converting an out-of-range float to i32 is undefined, hence the
    // clamps before the cast.
    if (v >= 2147483647.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return (i32)v;
}

// ---- the layout check -----------------------------------------------------------

// The message's field count against the expected one. A mismatch is reported
// once per handler, by whichever thread claims its flag.
static bool layout_matches(u32 id, u32 expected, u32* reported)
{
    // The count belongs to the message this thread is dispatching, so the check is meaningful only
    // while its handler runs.
    u32 count = game_message_field_count(game_message_type_current());
    if (count == expected)
        return true;
    u32 clear = 0;
    if (__atomic_compare_exchange_n(reported, &clear, 1u, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
        g_core.hooks.data_mismatch = 1;
        debug_log_printf("error: data mismatch (0x%lx)", (unsigned long)id);
        log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>error</c>: data mismatch (0x%lx), expected 0x%x but got 0x%x",
                COLOUR_ERROR, (unsigned long)id, expected, count);
        g_core.stop_flag = 1;
    }
    return false;
}

// The message of this thread when it has the layout; 0 otherwise.
static u64 message_checked(u32 id, u32 expected, u32* reported)
{
    // A missing message is dropped quietly: the layout is not checked and no mismatch is reported.
    u64 m = game_message_current();
    if (!m || !layout_matches(id, expected, reported))
        return 0;
    return m;
}

// Messages 35 and 57: the message when it has the layout and both its
// sub-type (+13) and sub-record (+14) are set.
static bool typed_message(u32 id, u32 expected, u32* reported, u64* m, u8* type, u64* sub)
{
    *m = message_checked(id, expected, reported);
    // m must be known to be set before the two reads at its offsets.
    if (!*m)
        return false;
    *type = field<u8>(*m, 13);
    *sub = field<u64>(*m, 14);
    return *type && *sub;
}

// ---- shared steps -------------------------------------------------------------------

static void end_if_casting(agent* a, u8 result, u32 flag)
{
    // An idle agent gets no end event, so callers need not know whether a cast was running.
    if (a->casting)
        event_activation_end(&g_combat, a, result, flag);
}

// ---- the handlers --------------------------------------------------------------------

void msg_handler_none(u64) {}

void msg_handler_id33(u64)
{
    u64 m = message_checked(MSG_ID_CAST_STOP, MSG_FIELDS_33, &g_core.hooks.layout_reported_33);
    if (!m)
        return;
    // Here the sub-type lies in the message itself at +8, not in a sub-record as with message 84.
    // The pointer at +9 is tested for presence but not followed.
    u8 sub = field<u8>(m, 8);
    if (!field<u64>(m, 9) || !sub)
        return;
    agent* a = agent_by_game_id(field<u16>(m, 2));
    if (sub == CAST_STOP_SUB_TYPE && a->casting)
        event_activation_end(&g_combat, a, CAST_END_STOPPED, 1);
}

// Sub-type 13: the start of a skill activation with the game's timing.
static void activation_start(agent* a, u64 m, u64 sub)
{
    combat_context* c = &g_combat;
    u32 skill = field<u32>(sub, 2);
    skill_row* row = skill_row_get(c, skill);
    // This has to come before second_cast_time is read below, or a skill's first activation would
    // be judged on unmeasured timing. When the definition's u16 is not 0 nothing is measured here,
    // and the next activation looks again if the row is still unmarked.
    if (row && !row->timing_measured) {
        u64 definition = game_call_content_def(skill, CONTENT_TYPE_SKILL);
        skill_row_ensure_name(c, game_read_def_id(definition), nullptr);
        if (game_read_u16_88(definition) == 0)
            skill_row_measure_timing(c, definition);
    }
    // The old cast must end before the new one starts, because both use the same agent's cast
    // state.
    end_if_casting(a, CAST_END_RECAST, 1);
    u32 timing[3] = {field<u32>(m, 22), field<u32>(m, 26), field<u32>(m, 30)};
    event_activation_start(c, a, skill, timing);
    if (!row)
        return;
    // A missing row has already returned above: its activation was sent, but nothing decides here
    // whether it was instant. A row with 0 is finished within this same message.
    if (row->second_cast_time == 0.0f) {
        // Set before the emit call, which is passed only the other program skill.
        a->synthetic_skill = SKILL_PROGRAM_ENEMY_CAST_B;
        agent_emit_synthetic_hit(a, SKILL_PROGRAM_SELF_CAST_B);
        event_activation_end(c, a, CAST_END_INSTANT, 0);
    } else {
        // Clears what the previous cast left, so that a timed activation starts with no threshold
        // hit recorded.
        a->threshold_hit = 0;
    }
}

void msg_handler_id35(u64)
{
    u64 m, sub;
    u8 type;
    if (!typed_message(MSG_ID_ACTIVATION, MSG_FIELDS_35, &g_core.hooks.layout_reported_35, &m, &type, &sub))
        return;
    combat_context* c = &g_combat;
    agent* a = agent_by_game_id(field<u16>(m, 2));
    switch (type) {
    case 2: {
        u16 game_skill = field<u16>(sub, 0);
        // Other game skills under this sub-type are ignored, and a running cast goes on.
        if (game_skill != WEAPON_STOW_GAME_SKILL && game_skill != WEAPON_DRAW_GAME_SKILL)
            return;
        // Ends the old activation before the stow or draw starts. The start has no game timing, so
        // it passes null where activation_start passes three values.
        event_activation_end(c, a, CAST_END_WEAPON_SWAP, 0);
        event_activation_start(c, a,
                               game_skill == WEAPON_STOW_GAME_SKILL ? SKILL_PROGRAM_WEAPON_STOW
                                                                    : SKILL_PROGRAM_WEAPON_DRAW,
                               nullptr);
        return;
    }
    case 8:
    case 9:
        // The agent named in the sub-record is the source and the message's own agent the target.
        // Both amounts are 0, since the event records the control effect and not damage. The
        // control event goes out before the target's cast is ended.
        event_direct(c, agent_by_game_id(field<u32>(sub, 2)), a,
                     type == 8 ? SKILL_PROGRAM_FLOAT : SKILL_PROGRAM_KNOCKDOWN, 0, 0, RESULT_CROWD_CONTROL);
        end_if_casting(a, CAST_END_CONTROLLED, 1);
        return;
    case 13: activation_start(a, m, sub); return;
    default: return;
    }
}

void msg_handler_id57(u64)
{
    u64 m, sub;
    u8 type;
    if (!typed_message(MSG_ID_CONTROL, MSG_FIELDS_57, &g_core.hooks.layout_reported_57, &m, &type, &sub))
        return;
    u32 skill;
    switch (type) {
    case 8: skill = SKILL_PROGRAM_WATER_FLOAT; break;
    case 12: skill = SKILL_PROGRAM_KNOCKBACK; break;
    case 14: skill = SKILL_PROGRAM_LAUNCH; break;
    default: return;
    }
    // Source and target are found as for sub-types 8 and 9 of message 35, but a running cast is
    // not ended here.
    event_direct(&g_combat, agent_by_game_id(field<u32>(sub, 2)), agent_by_game_id(field<u16>(m, 2)), skill, 0, 0,
                 RESULT_CROWD_CONTROL);
}

// Field 46 counts these messages; the statistics do not read it.
#define STAT_FIELD_MESSAGE_62 46

void msg_handler_id62(u64)
{
    u64 m = message_checked(MSG_ID_COUNTED, MSG_FIELDS_62, &g_core.hooks.layout_reported_62);
    if (!m)
        return;
    agent* a = agent_by_game_id(field<u16>(m, 2));
    // The lock comes last in the chain, so an earlier refusal leaves nothing to unlock. If the
    // lock cannot be taken, this message goes uncounted.
    if (a == g_combat.null_agent || !agent_in_combat(a) || !agent_lock(a))
        return;
    a->stats.u[STAT_FIELD_MESSAGE_62]++;
    agent_unlock(a);
}

void msg_handler_id71(u64)
{
    u64 m = message_checked(MSG_ID_DODGE, MSG_FIELDS_71, &g_core.hooks.layout_reported_71);
    if (!m)
        return;
    combat_context* c = &g_combat;
    agent* a = agent_by_game_id(field<u16>(m, 2));
    // An exact float comparison works because the value is a marker taken straight from the
    // message, not the result of arithmetic.
    if (field<f32>(m, 10) == DODGE_MARKER) {
        a->special_activation = 1;
        end_if_casting(a, CAST_END_DODGE, 1);
        event_activation_start(c, a, SKILL_PROGRAM_DODGE, nullptr);
        return;
    }
    // Any other marker value matters only as the end of a dodge begun earlier. Without the flag it
    // is ignored.
    if (!a->special_activation)
        return;
    a->special_activation = 0;
    // Another activation may have replaced the dodge in the meantime. Checking the current row
    // keeps the dodge's end from closing that newer cast.
    if (a->cast_row && a->cast_row->id == SKILL_PROGRAM_DODGE)
        event_activation_end(c, a, CAST_END_RESET, 0);
}

// ---- message 84 -------------------------------------------------------------------------

// The skill of a sub-record: its u32 at offset, or the program id when 0.
static u32 skill_or(u64 sub, i64 offset, u32 program)
{
    // The program id stands in when the game names no skill, so the event still says what
    // happened.
    u32 skill = field<u32>(sub, offset);
    return skill ? skill : program;
}

static u8 hit_result(u8 bits)
{
    // A glance wins over a critical hit: bits 0x11 give RESULT_GLANCE, 0x01 gives 1 and 0x00 gives
    // 0. Other bits are ignored.
    return (bits & HIT_GLANCE_BIT) ? (u8)RESULT_GLANCE : (u8)(bits & HIT_CRIT_BIT);
}

// A plain outcome: a direct event of amount 0 from the agent at +1.
static void outcome(agent* a, u64 sub, u32 program, u8 result)
{
    event_direct(&g_combat, agent_by_game_id(field<u16>(sub, 1)), a, skill_or(sub, 5, program), 0, 0, result);
}

// A death or a down: counted while in combat (or just after), then the
// life-state event and the blow that caused it.
struct life_end {
    u32 program;
    u8 cast_result;
    u32 field;          // the statistic field, and its fight twin
    u32* squad_counter;
    u8 kind;
    u8 result;
};

// Deaths and downs share this order: end the cast, count, send the life state, then send the blow.
// The life_end record supplies what differs between the two.
static void agent_life_end(agent* a, u64 sub, const life_end* how)
{
    combat_context* c = &g_combat;
    agent* source = agent_by_game_id(field<u16>(sub, 8));
    u32 skill = skill_or(sub, 4, how->program);
    end_if_casting(a, how->cast_result, 1);
    // Example: a death 150 ms after leaving combat counts, one 250 ms after does not. The events
    // below are sent in both cases.
    if (a != c->null_agent && agent_in_combat_within(a, LIFE_END_COMBAT_MS)) {
        if (agent_lock(a)) {
            // The same event is added to the cumulative field and to its fight twin, under one
            // hold of the lock so that the two move together.
            a->stats.f[how->field] += 1.0f;
            a->stats.f[how->field + STAT_FIGHT_TWIN] += 1.0f;
            agent_unlock(a);
        }
        // The squad total is shared by all members and not covered by this agent's lock, hence the
        // atomic add. It rises even when the lock above was refused.
        if (a->in_squad)
            __atomic_fetch_add(how->squad_counter, 1u, __ATOMIC_ACQ_REL);
    }
    // Only a down restarts enter_time; a death leaves it as it was.
    if (how->kind == KIND_DOWN)
        a->enter_time = time_now_ms();
    event_emit_life_state(c, a, how->kind, 0);
    event_direct(c, source, a, skill, 0, 0, how->result);
}

static void weapon_swap(agent* a, u8 b)
{
    combat_context* c = &g_combat;
    // This runs before b is checked, so an unlisted value still ends the running cast but starts
    // nothing.
    end_if_casting(a, CAST_END_WEAPON_SWAP, 0);
    u32 skill;
    if (b == 1 || b == 3)
        skill = SKILL_PROGRAM_WEAPON_DRAW;
    else if (b == 0 || b == 2)
        skill = SKILL_PROGRAM_WEAPON_STOW;
    else
        return;
    // The swap is sent as a start and an end back to back, so no later message is needed to close
    // it.
    event_activation_start(c, a, skill, nullptr);
    event_activation_end(c, a, CAST_END_RESET, 0);
}

// Each sub-type has its own packed layout, so the same offset means different things from case to
// case. The agent passed in is the target of the direct events, and the source id comes from the
// sub-record.
static void combat_sub_record(agent* a, u64 sub)
{
    combat_context* c = &g_combat;
    u8 type = field<u8>(sub, 0);
    switch (type) {
    case 45: outcome(a, sub, SKILL_PROGRAM_BLOCK, RESULT_BLOCK); return;
    case 48:
        // The fraction at +5 becomes thousandths: 0.05 of the bar is sent as about 50.
        event_direct(c, agent_by_game_id(field<u16>(sub, 9)), a, skill_or(sub, 14, SKILL_PROGRAM_BREAKBAR),
                     msg_amount(field<f32>(sub, 5), BREAKBAR_SCALE), 0, RESULT_BREAKBAR);
        return;
    case 49: weapon_swap(a, field<u8>(sub, 1)); return;
    case 50:
        // Both amounts are already integers here, unlike sub-type 142, whose single amount is a
        // float.
        event_direct(c, agent_by_game_id(field<u16>(sub, 1)), a, skill_or(sub, 5, SKILL_PROGRAM_DAMAGE),
                     (i32)field<u32>(sub, 11), (i32)field<u32>(sub, 15), hit_result(field<u8>(sub, 19)));
        return;
    case 51: {
        const life_end death = {SKILL_PROGRAM_KILL, CAST_END_DIED, STAT_FIELD_TIMES_DIED,
                                &c->squad_deaths, KIND_DEAD, RESULT_KILLED};
        agent_life_end(a, sub, &death);
        return;
    }
    case 52: {
        const life_end down = {SKILL_PROGRAM_DOWN, CAST_END_DOWNED, STAT_FIELD_TIMES_DOWNED,
                               &c->squad_downs, KIND_DOWN, RESULT_DOWNED};
        agent_life_end(a, sub, &down);
        return;
    }
    case 53: event_activation_end(c, a, CAST_END_SUB_53, 1); return;
    case 54: {
        agent* source = agent_by_game_id(field<u16>(sub, 1));
        event_emit_placed_effect(c, source, a, field<u32>(sub, 9), field<u32>(sub, 13), 0, nullptr, nullptr,
                                 nullptr, 0);
        u64 now = time_now_ms();
        // The synthetic hit needs a known agent of this species that is its own source. With
        // special_time2 at 1000, a message at 1300 is too early and one at 1301 passes. The signed
        // difference also keeps a time before the last one from passing.
        if (a != c->null_agent && a->species == SPECIES_SELF_CAST && source == a &&
            ms_since(a->special_time2, now) > SPECIES_SELF_CAST_INTERVAL_MS) {
            // Stored only when a hit is made, so refused messages do not push the next one back.
            a->special_time2 = now;
            a->synthetic_skill = SKILL_PROGRAM_ENEMY_CAST_A;
            agent_emit_synthetic_hit(a, SKILL_PROGRAM_SELF_CAST_A);
        }
        return;
    }
    case 55:
    case 145:
        // The second value is at +17 for these two sub-types, but at +13 for 54 and 144, so the
        // cases cannot be merged.
        event_emit_placed_effect(c, agent_by_game_id(field<u16>(sub, 1)), a, field<u32>(sub, 9), field<u32>(sub, 17),
                                 0, nullptr, nullptr, nullptr, 0);
        return;
    case 56: outcome(a, sub, SKILL_PROGRAM_EVADE, RESULT_EVADE); return;
    case 60:
        // The interrupt is recorded with its source first; the end event that follows carries only
        // the reason.
        outcome(a, sub, SKILL_PROGRAM_INTERRUPT, RESULT_INTERRUPT);
        event_activation_end(c, a, CAST_END_INTERRUPT, 1);
        return;
    case 61: outcome(a, sub, SKILL_PROGRAM_ABSORB, RESULT_ABSORB); return;
    case 66: outcome(a, sub, SKILL_PROGRAM_MISS, RESULT_BLIND); return;
    case 69: event_activation_end(c, a, CAST_END_RESET, 0); return;
    case 70: event_activation_end(c, a, CAST_END_DODGE, 1); return;
    case 71: event_activation_end(c, a, CAST_END_SUB_71, 1); return;
    case 73: {
        a->high_health_time = time_now_ms();
        // The flag marks the rally that is none. The up event is sent either way, so a reader must
        // look at the flag to tell them apart.
        u8 flag = a->stats.u[STAT_FIELD_PROFESSION] == RALLY_PROFESSION && agent_has_buff(a, RALLY_BUFF) ? 1 : 0;
        event_emit_life_state(c, a, KIND_UP, flag);
        return;
    }
    case 76: {
        // The three floats are reduced to one bit: 1 when at least one differs from 0, else 0.
        bool any = field<f32>(sub, 6) != 0.0f || field<f32>(sub, 10) != 0.0f || field<f32>(sub, 14) != 0.0f;
        event_emit_state55(c, a, any ? 1 : 0);
        return;
    }
    case 135:
        // As sub-type 48, but no skill is read from the record, so the program's breakbar skill is
        // used every time.
        event_direct(c, agent_by_game_id(field<u16>(sub, 9)), a, SKILL_PROGRAM_BREAKBAR,
                     msg_amount(field<f32>(sub, 5), BREAKBAR_SCALE), 0, RESULT_BREAKBAR);
        return;
    case 142:
        // The float amount is cut to a whole number, and the second amount is sent as 0.
        event_direct(c, agent_by_game_id(field<u16>(sub, 13)), a, skill_or(sub, 9, SKILL_PROGRAM_DAMAGE),
                     msg_amount(field<f32>(sub, 1), 1.0f), 0, hit_result(field<u8>(sub, 18)));
        return;
    case 144:
        event_emit_placed_effect(c, agent_by_game_id(field<u16>(sub, 1)), a, field<u32>(sub, 9), field<u32>(sub, 13),
                                 0, nullptr, nullptr, nullptr, 0);
        return;
    default: return;
    }
}

void msg_handler_id84(u64)
{
    u64 m = message_checked(MSG_ID_COMBAT, MSG_FIELDS_84, &g_core.hooks.layout_reported_84);
    if (!m)
        return;
    u64 sub = field<u64>(m, 14);
    if (!sub)
        return;
    // Set before the sub-type is checked, so a message that is not decoded still moves the tick
    // on. It also precedes the events made from this message.
    core_set_game_tick(&g_core, field<u32>(m, 4));
    u8 type = field<u8>(sub, 0);
    // Both bounds are included. A number inside the range without a case of its own ends in the
    // switch's default.
    if (type < SUB_TYPE_FIRST || type > SUB_TYPE_LAST)
        return;
    combat_sub_record(agent_by_game_id(field<u16>(m, 2)), sub);
}

// ---- the table -----------------------------------------------------------------------

struct msg_handler_entry {
    u32 id;
    msg_handler_fn handler;
};
// The id is the index into the context's handler table, so that table must reach at least to the
// largest id here, 84.
static const msg_handler_entry msg_handler_entries[] = {
    {MSG_ID_NONE, msg_handler_none},        {MSG_ID_CAST_STOP, msg_handler_id33}, {MSG_ID_ACTIVATION, msg_handler_id35},
    {MSG_ID_CONTROL, msg_handler_id57},     {MSG_ID_COUNTED, msg_handler_id62},   {MSG_ID_DODGE, msg_handler_id71},
    {MSG_ID_COMBAT, msg_handler_id84},
};

void msg_handlers_install(combat_context* context)
{
    // Without a table there is nothing to fill, and the call does nothing.
    if (!context->msg_handlers)
        return;
    for (const msg_handler_entry& e : msg_handler_entries)
        __atomic_store_n(&context->msg_handlers[e.id], e.handler, __ATOMIC_RELEASE);
}
