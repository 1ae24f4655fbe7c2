/*
 * Drains a pool of pending buff records and emits one event for each distinct source, target and
 * skill. The work runs in three stages: copying under the pool's lock, valuing and merging after
 * its release, then emitting. Only the first stage touches the pending pool, so the lock is not
 * held during the estimates.
 */
#include "stats/buff_flush.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_producers.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "stats/buff_estimates.h"

#include <cmath>

// What the valuing needs of a pending record, copied out under the lock.
struct pending_copy {
    agent* source;
    agent* target;
    u32 skill;
    u32 duration;
    u32 result;
};

// One merged estimate (24 bytes): 16 per block of the temporary pool.
struct merged_estimate {
    agent* source;
    agent* target;
    u32 skill;
    f32 value;
};
// Two 8-byte pointers, a u32 and an f32 leave no padding; a further field breaks the build here.
static_assert(sizeof(merged_estimate) == 24, "merged estimates are 24 bytes");
#define MERGED_PER_BLOCK 16

u32 agent_flush_buff_estimates(agent*, pool* pending, u32 mode)
{
    if (!pending || !pool_count(pending))
        return 0;
    // A game thread never waits here: the records stay for the next flush.
    if (!pool_try_lock(pending))
        return 0;
    // Counted again because the first count was taken without the lock. This number bounds both
    // the allocation and the loop.
    u32 count = pool_count(pending);
    auto* copies = (pending_copy*)mem_alloc((size_t)(count ? count : 1) * sizeof(pending_copy));
    u32 taken = 0;
    pool_iter it;
    for (auto* r = (combat_event*)pool_first(pending, &it); r && taken < count;
         r = (combat_event*)pool_next(pending, &it)) {
        // Records without a skill are not copied, yet the clearing below still removes them.
        if (!r->skill_id)
            continue;
        copies[taken++] = {(agent*)r->src, (agent*)r->dst, r->skill_id, (u32)r->value, r->result};
        r->skill_id = 0;
    }
    // Must share the lock with the copying: a record appended between the two would be cleared
    // without having been valued.
    u32 cleared = pool_clear(pending);
    pool_unlock(pending);

    combat_context* context = &g_combat;
    pool* merged = pool_create(MERGED_PER_BLOCK, sizeof(merged_estimate), nullptr, nullptr);
    for (u32 i = 0; i < taken; i++) {
        const pending_copy& c = copies[i];
        f32 v = buff_apx_value(c.skill, c.duration, c.source, c.target, mode, c.result);
        // Written as a negation so that NaN is dropped along with BUFF_ESTIMATE_NONE; an estimate
        // of 0 stays.
        if (!(v >= 0.0f))
            continue;
        merged_estimate* found = nullptr;
        for (auto* m = (merged_estimate*)pool_first(merged, &it); m; m = (merged_estimate*)pool_next(merged, &it))
            if (m->source == c.source && m->target == c.target && m->skill == c.skill) {
                found = m;
                break;
            }
        if (found) {
            found->value += v;
        } else {
            merged_estimate entry = {c.source, c.target, c.skill, v};
            pool_add(merged, &entry);
        }
    }
    mem_free(copies);
    for (auto* m = (merged_estimate*)pool_first(merged, &it); m; m = (merged_estimate*)pool_next(merged, &it))
        event_buff_damage(context, m->source, m->target, m->skill, 0, (i32)lroundf(m->value));
    pool_free(merged);
    return cleared;
}
