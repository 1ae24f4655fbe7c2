// The save thread of one combat log: names the log file, writes it, packs it
// into a one-entry ".zevtc" archive and reports, then frees everything it was
// handed (evtc/log_save.h holds the job).
#pragma once

#include "evtc/log_save.h"
#include "runtime/types.h"

struct finished_log;

#define EVTC_ARCHIVE_LEVEL 6

// The model's log output (combat_outputs.log_save): makes the finished
// log's save job and starts its thread (evtc_save_start).
void evtc_save_log(combat_context* context, finished_log* log);
// The one maker of save jobs: the job takes over the finished log's event
// list and names (fresh empty name buffers where it has none), its rows as
// the file's rows (the log rows are freed), and gets the time, a path
// buffer and the game's context object of the calling thread.
log_save_context* evtc_save_job_make(combat_context* context, finished_log* log);

// The thread routine, with a log_save_context it owns; returns 0. With the
// stop flag set nothing is written and nothing is reported. Otherwise the
// log's places (evtc_open_file) are tried in turn until one saves it: a
// failed write (a full disk) removes its partial file and moves on, and a
// whole raw file that could not be packed is kept only while no later place
// saves the log. A log not saved ends with a status line ("evtc: ") and a
// debug-log line saying so.
DWORD WINAPI evtc_save_thread(void* save_context);

// Takes a filled job, which the caller must not touch afterwards, and
// starts its save thread. A thread that cannot be started is reported and the job
// freed. Returns 1 when a thread runs (or the job is kept, below); 0 for a
// null job or a failed start.
u32 evtc_save_start(log_save_context* job);
// Packs a raw log file into "<raw>.tmp.zip", moves that to "<raw>.zevtc"
// (never over an existing file) and deletes the raw file. Any failure leaves
// the raw file as it was and no archive under either name, and is reported;
// returns false then.
bool evtc_pack(const wchar_t* raw);
// Test seam: the flush and the close of the raw file after it was written
// (fflush and fclose; null restores them). A result other than 0 is a
// failure, as theirs is; the close must close the file all the same.
typedef int (*evtc_file_end_fn)(FILE* file);
void evtc_save_set_file_ends(evtc_file_end_fn flush, evtc_file_end_fn close);
// Frees a job and everything it owns (its lists through pool_release).
void evtc_save_job_free(log_save_context* job);

// Save threads still running.
u32 evtc_save_running();

// For tests and the scenario driver, which look at the jobs instead of
// saving them: while on, evtc_save_start keeps up to EVTC_KEPT_JOBS_MAX jobs,
// oldest first (beyond that the oldest is freed), until evtc_save_jobs_take
// collects them.
#define EVTC_KEPT_JOBS_MAX 16
void evtc_save_hold_jobs(u32 on);
// Moves up to max kept jobs, oldest first, into out; the caller owns them
// (evtc_save_job_free, or evtc_save_thread to save one). Returns how many.
u32 evtc_save_jobs_take(log_save_context** out, u32 max);
