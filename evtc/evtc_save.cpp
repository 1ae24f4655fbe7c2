#include "evtc/evtc_save.h"
#include "runtime/memory.h"
#include "runtime/pool.h"

void evtc_save_job_free(log_save_context* job)
{
    if (!job)
        return;
    if (job->events)
        pool_release(job->events);
    if (job->rows)
        pool_release(job->rows);
    mem_free(job->self_name);
    mem_free(job->guild_name);
    mem_free(job->path);
    mem_free(job);
}

DWORD WINAPI evtc_save_thread(void* save_context)
{
    // The file writer arrives with the combat log module; the job is freed
    // so that nothing it was handed outlives it.
    evtc_save_job_free((log_save_context*)save_context);
    return 0;
}

// The jobs kept while no writer exists, oldest first.
static log_save_context* kept[EVTC_KEPT_JOBS_MAX];
static u32 kept_count;

static CRITICAL_SECTION* kept_lock()
{
    static CRITICAL_SECTION lock;
    static bool ready = (cs_init(&lock), true);
    (void)ready;
    return &lock;
}

u32 evtc_save_start(log_save_context* job)
{
    if (!job)
        return 0;
    log_save_context* dropped = nullptr;
    cs_enter(kept_lock());
    if (kept_count == EVTC_KEPT_JOBS_MAX) {
        dropped = kept[0];
        for (u32 i = 1; i < kept_count; i++)
            kept[i - 1] = kept[i];
        kept_count--;
    }
    kept[kept_count++] = job;
    cs_leave(kept_lock());
    evtc_save_job_free(dropped);
    return 1;
}

u32 evtc_save_jobs_take(log_save_context** out, u32 max)
{
    cs_enter(kept_lock());
    u32 n = kept_count < max ? kept_count : max;
    for (u32 i = 0; i < n; i++)
        out[i] = kept[i];
    for (u32 i = n; i < kept_count; i++)
        kept[i - n] = kept[i];
    kept_count -= n;
    cs_leave(kept_lock());
    return n;
}
