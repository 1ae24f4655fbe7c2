// The save thread of one combat log: names the log file, writes it, packs it
// and reports, then frees everything it was handed (evtc/log_save.h holds the
// job).
#pragma once

#include "evtc/log_save.h"
#include "runtime/types.h"

// The thread routine, with a log_save_context it owns. Writing and packing
// arrive with the combat log writer; until then the thread only frees what it
// was handed (the two lists go to pool_release) and writes no file.
DWORD WINAPI evtc_save_thread(void* save_context);

// Takes a filled job from the deciding code (the fight end, the end of a
// whole-map recording), which must not touch it afterwards. Until the
// combat log writer arrives no thread is started: the job is kept, oldest
// first, until evtc_save_jobs_take collects it; beyond EVTC_KEPT_JOBS_MAX
// kept jobs the oldest is freed. Returns 1; 0 for a null job.
#define EVTC_KEPT_JOBS_MAX 16
u32 evtc_save_start(log_save_context* job);
// Moves up to max kept jobs, oldest first, into out; the caller owns them
// (evtc_save_job_free). Returns how many.
u32 evtc_save_jobs_take(log_save_context** out, u32 max);
// Frees a job and everything it owns (its lists through pool_release).
void evtc_save_job_free(log_save_context* job);
