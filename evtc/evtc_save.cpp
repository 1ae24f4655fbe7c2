#include "evtc/evtc_save.h"
#include "runtime/memory.h"
#include "runtime/pool.h"

DWORD WINAPI evtc_save_thread(void* save_context)
{
    // The file writer arrives with the combat log module; the job is freed
    // so that nothing it was handed outlives it.
    auto* job = (log_save_context*)save_context;
    if (!job)
        return 0;
    if (job->events)
        pool_release(job->events);
    if (job->rows)
        pool_release(job->rows);
    mem_free(job->self_name);
    mem_free(job->guild_name);
    mem_free(job->path);
    mem_free(job);
    return 0;
}
