/*
 * Passes finished logs, combat events and notices on to the function pointers in the context's
 * output table, testing each pointer before the call, so that callers need no test of their own.
 */
#include "combat/combat_outputs.h"
#include "combat/combat_context.h"
#include "runtime/memory.h"
#include "runtime/pool.h"

void combat_output_log(combat_context* context, finished_log* log)
{
    if (context->outputs.log_save) {
        context->outputs.log_save(context, log);
        // The callee owns the log's buffers now; falling through to the releases below would free
        // them a second time.
        return;
    }
    // The target record is left alone because it is not handed over with the log.
    pool_release(log->events);
    pool_release(log->rows);
    mem_free(log->self_name);
    mem_free(log->guild_name);
}

u32 combat_output_event(combat_context* context, const combat_event* e, agent* source, agent* target)
{
    auto queue = context->outputs.extension_queue_combat;
    return queue ? queue(context, e, source, target) : 0;
}

u32 combat_output_event_local(combat_context* context, const combat_event* e, agent* source, agent* target)
{
    auto queue = context->outputs.extension_queue_combat_local;
    return queue ? queue(context, e, source, target) : 0;
}

void combat_output_agent_news(combat_context* context, agent* a, u32 state, u32 departure)
{
    if (context->outputs.extension_queue_agent_news)
        context->outputs.extension_queue_agent_news(a, state, departure);
}

void combat_output_target_change(combat_context* context, u64 serial)
{
    if (context->outputs.extension_queue_target_change)
        context->outputs.extension_queue_target_change(serial);
}
