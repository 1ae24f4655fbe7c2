#include "combat/event_producers.h"

// The producers arrive with the event pipeline: until then no event is
// queued.

u32 event_emit_agent_added(agent*)
{
    return 0;
}

u32 event_emit_agent_removed(agent*)
{
    return 0;
}

u32 event_emit_enter_combat(agent*)
{
    return 0;
}

u32 event_emit_exit_combat(agent*)
{
    return 0;
}

u32 event_emit_marker(agent*, u64)
{
    return 0;
}

u32 event_emit_master(agent*)
{
    return 0;
}

u32 event_direct(combat_context*, agent*, agent*, u32, i32, i32, u8)
{
    return 0;
}
