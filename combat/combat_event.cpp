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
        return 1;
    if (hit_type == 8)
        return 2;
    switch (result_type) {
    case 8: return 0;
    case 6: return 4;
    case 9: return 5;
    case 10: return 6;
    case 13: return 7;
    case 0: return 3;
    default: return RESULT_UNMAPPED;
    }
}
