#include "combat/combat_context.h"
#include "runtime/memory.h"

// Built by static construction; its destruction does nothing.
combat_context g_combat;

skill_row* skill_row_get(combat_context* context, u32 id)
{
    if (!context->skills)
        return nullptr;
    return id < context->skill_count ? &context->skills[id] : &context->skills[0];
}

agent* agent_lookup(combat_context* context, u64)
{
    // Agent records arrive with combat tracking.
    return context->null_agent;
}

void text_received(text_request* request, const wchar_t*)
{
    // Storing the name arrives with the named ids; the request is the
    // callback's to free in any case.
    mem_free(request);
}
