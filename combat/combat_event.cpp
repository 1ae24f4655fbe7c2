#include "combat/combat_event.h"

u8 event_category_of(const combat_event* e)
{
    if (e->kind != 0)
        return CATEGORY_STATE_CHANGE;
    if (e->activation != 0)
        return CATEGORY_ACTIVATION;
    if (e->buff_remove != 0)
        return CATEGORY_BUFF_REMOVE;
    if (e->buff != 0)
        return e->value != 0 ? CATEGORY_BUFF_APPLY : CATEGORY_BUFF_TICK;
    switch (e->result) {
    case RESULT_BREAKBAR: return CATEGORY_BREAKBAR;
    case RESULT_CROWD_CONTROL: return CATEGORY_CROWD_CONTROL;
    case RESULT_MARKER: return CATEGORY_MARKER_HIT;
    default: return CATEGORY_DIRECT_HIT;
    }
}

u8 event_local_category_of(const combat_event* e)
{
    if (e->buff != 0)
        return e->buff_damage < 1 ? CATEGORY_BUFF_TICK : CATEGORY_LOCAL_BUFF_HIT;
    return e->value > 0 ? CATEGORY_LOCAL_HIT : CATEGORY_DIRECT_HIT;
}

u8 event_local_result(u32 result_type, u32 hit_type)
{
    if (result_type == 3)
        return RESULT_KILLED;
    if (result_type == 4)
        return RESULT_DOWNED;
    if (hit_type == 2)
        return RESULT_CRIT;
    if (hit_type == 8)
        return RESULT_GLANCE;
    switch (result_type) {
    case 8: return RESULT_NORMAL;
    case 6: return RESULT_EVADE;
    case 9: return RESULT_INTERRUPT;
    case 10: return RESULT_ABSORB;
    case 13: return RESULT_BLIND;
    case 0: return RESULT_BLOCK;
    default: return RESULT_UNMAPPED;
    }
}

// Short names for the kind table, as the producers set them.
#define P ROUTE_PREFILLED
#define NL ROUTE_SKIP_LOG
#define NM ROUTE_SKIP_MAP_LOG
#define NX ROUTE_SKIP_EXTENSIONS
#define NF ROUTE_SKIP_FIGHT_LIST
#define SV ROUTE_SRC_IS_VALUE
#define DV ROUTE_DST_IS_VALUE
#define SQ ROUTE_SQUAD_RELEVANT
#define LF ROUTE_LOCAL_FEED
#define AR ROUTE_LOG_IF_AGENT_ROW

#define KIND_ROUTE_COUNT 56

static const u32 kind_routes[KIND_ROUTE_COUNT] = {
    /* 0 */ 0,
    /* 1 enter combat */ P | DV | AR,
    /* 2 exit combat */ P | DV | AR,
    /* 3 up */ P | DV | AR,
    /* 4 dead */ P | DV | AR,
    /* 5 down */ P | DV | AR,
    /* 6 agent added */ P | NX | NF | DV | AR,
    /* 7 agent removed */ P | NX | NF | DV | AR,
    /* 8 health */ P | NX | NF | DV | AR,
    /* 9 log start */ P | NL | SV | DV | SQ | LF,
    /* 10 log end */ P | NL | SV | DV | SQ | LF,
    /* 11 set change */ P | DV,
    /* 12 maximum health */ P | NX | NF | DV | AR,
    /* 13 to 16: log header only */ 0, 0, 0, 0,
    /* 17 game value pair */ P | NF | SV | DV | SQ | LF,
    /* 18 initial buff: by mode */ 0,
    /* 19 position */ P | NX | NF | DV | AR,
    /* 20 velocity */ P | NX | NF | DV | AR,
    /* 21 facing */ P | NX | NF | DV | AR,
    /* 22 team */ P | NF | DV | AR,
    /* 23 master */ P | NX | NF | AR,
    /* 24 targetable */ P | NX | NF | DV | AR,
    /* 25: log header only */ 0,
    /* 26 player identity */ P | NL | NX | DV,
    /* 27 stack active */ P | DV,
    /* 28 stack reset */ P | DV,
    /* 29 guild */ P | NX | NF | DV,
    /* 30 to 33: combat log writer only */ 0, 0, 0, 0,
    /* 34 breakbar state */ P | NX | NF | DV | AR,
    /* 35 breakbar value */ P | NX | NF | DV | AR,
    /* 36: combat log writer only */ 0,
    /* 37 marker */ P | NX | NF | DV | AR,
    /* 38 barrier */ P | NX | NF | DV | AR,
    /* 39 target engaged */ P | NL | SV | DV | SQ | LF,
    /* 40 extension event */ P | SV | DV | SQ | LF,
    /* 41 deferred delivery */ 0,
    /* 42: log header only */ 0,
    /* 43 tick rate */ P | NX | NF | SV | DV | SQ,
    /* 44, 45: never produced */ 0, 0,
    /* 46: combat log writer only */ 0,
    /* 47 fight target */ P | SV | SQ | LF,
    /* 48 combat pulse */ P | NL | NX | DV,
    /* 49 extension skill event */ P | SV | DV | SQ | LF,
    /* 50: log header only */ 0,
    /* 51 placed effect */ P | NX | NF | AR,
    /* 52 map kind bits */ P | NX | SV | DV | SQ,
    /* 53 squad marker */ P | NX | NF | SV | DV | SQ,
    /* 54: log header only */ 0,
    /* 55 agent flag */ P | NX | NF | DV | AR,
};
static_assert(sizeof kind_routes / sizeof kind_routes[0] == KIND_ROUTE_COUNT);

u32 event_kind_routes(u8 kind)
{
    return kind < KIND_ROUTE_COUNT ? kind_routes[kind] : 0;
}

u32 event_initial_buff_routes(u32 mode)
{
    if (mode == 1)
        return NL | NM | NX;
    if (mode == 2)
        return NM | NF;
    return 0;
}

// The routing bytes in flag order: bytes 107 to 117 are consecutive.
static u8* route_bytes(combat_event* e)
{
    return &e->prefilled;
}

static_assert(offsetof(combat_event, log_if_agent_row) - offsetof(combat_event, prefilled) ==
              ROUTE_COUNT - 1);

void event_set_routes(combat_event* e, u32 routes)
{
    u8* bytes = route_bytes(e);
    for (u32 i = 0; i < ROUTE_COUNT; i++)
        if (routes & (1u << i))
            bytes[i] = 1;
}

u32 event_routes_of(const combat_event* e)
{
    const u8* bytes = &e->prefilled;
    u32 routes = 0;
    for (u32 i = 0; i < ROUTE_COUNT; i++)
        if (bytes[i])
            routes |= 1u << i;
    return routes;
}
