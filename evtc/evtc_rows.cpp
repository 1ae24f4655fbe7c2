#include "evtc/evtc_rows.h"
#include "combat/agent_readers.h"
#include "combat/combat_event.h"
#include "combat/fight.h"
#include "evtc/evtc_format.h"
#include "runtime/pool.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// A squad player's account ends before this offset of the name field, so
// the subgroup after it always fits.
#define EVTC_ACCOUNT_END 60
// The subgroup: at most two digits and its NUL.
#define EVTC_SUBGROUP_BYTES 3
// What a squad player without a known account shows.
#define EVTC_ACCOUNT_UNKNOWN ":.0000"
#define EVTC_COLUMN_MAX 32767.0f
#define EVTC_COLUMN_MIN -32768.0f

// The model's value for agents that are not players is the file's.
static_assert(AGENT_ELITE_NONE == EVTC_NOT_A_PLAYER);

static i16 column(f32 v)
{
    if (v > EVTC_COLUMN_MAX)
        v = EVTC_COLUMN_MAX;
    if (!(v > EVTC_COLUMN_MIN))
        v = EVTC_COLUMN_MIN;
    return (i16)v;
}

// A squad player's name field: name, NUL, account in the room before
// EVTC_ACCOUNT_END, NUL, subgroup, NUL.
static void player_name(char* field, const log_row* from)
{
    snprintf(field, EVTC_NAME_BYTES, "%s", from->name);
    u32 at = (u32)strlen(field) + 1;
    if (at >= EVTC_ACCOUNT_END)
        return;
    const char* account = from->account[0] ? from->account : EVTC_ACCOUNT_UNKNOWN;
    snprintf(field + at, EVTC_ACCOUNT_END - at, "%s", account);
    at += (u32)strlen(field + at) + 1;
    if (at + EVTC_SUBGROUP_BYTES <= EVTC_NAME_BYTES)
        snprintf(field + at, EVTC_SUBGROUP_BYTES, "%u", (unsigned)from->subgroup);
}

void evtc_row_make(const log_row* from, evtc_agent* row)
{
    memset(row, 0, sizeof *row);
    row->serial = from->serial;
    row->class_id = from->class_id;
    row->elite = from->elite;
    row->size_second = (i16)lroundf(from->size[1]);
    row->size_first = (i16)lroundf(from->size[0]);
    row->column_a = column(from->attributes[0]);
    row->column_b = column(from->attributes[1]);
    row->column_c = column(from->attributes[2]);
    row->column_d = column(from->attributes[3]);
    bool player = from->kind == AGENT_KIND_PLAYER;
    if (player && from->in_squad)
        player_name(row->name, from);
    else
        snprintf(row->name, sizeof row->name, "%s", from->name);
    if (player) {
        row->squad = (u8)(from->in_squad + 1);
        row->engaged = from->engaged;
    }
}

pool* evtc_rows_make(pool* log_rows)
{
    pool* rows = pool_create(log_rows->slots_per_block, sizeof(evtc_agent), nullptr, nullptr);
    pool_iter it;
    for (auto* from = (log_row*)pool_first(log_rows, &it); from; from = (log_row*)pool_next(log_rows, &it)) {
        auto* row = (evtc_agent*)pool_add(rows, nullptr);
        evtc_row_make(from, row);
    }
    return rows;
}
