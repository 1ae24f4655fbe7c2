#include "evtc/evtc_save.h"
#include "combat/combat_outputs.h"
#include "evtc/evtc_rows.h"
#include "evtc/evtc_writer.h"
#include "evtc/zip_layer.h"
#include "host/game_calls.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/pool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>

static volatile LONG running_threads;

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

log_save_context* evtc_save_job_make(combat_context* context, finished_log* log)
{
    auto* job = (log_save_context*)mem_alloc(sizeof(log_save_context));
    job->combat = context;
    job->save_time = (i64)time(nullptr);
    job->events = log->events;
    job->rows = evtc_rows_make(log->rows);
    pool_free(log->rows);
    job->target_state = log->target_state;
    job->target_species = log->target_species;
    job->runon_species = log->runon_species;
    job->target_record = log->target_record;
    job->self_name = log->self_name ? log->self_name : (wchar_t*)mem_alloc(NAME_BUFFER_BYTES);
    job->guild_name = log->guild_name ? log->guild_name : (wchar_t*)mem_alloc(NAME_BUFFER_BYTES);
    job->path = (wchar_t*)mem_alloc(LOG_PATH_CHARS * sizeof(wchar_t));
    // The save thread does the game's set-up of threads with it.
    job->game_context = (void*)game_call_context();
    return job;
}

void evtc_save_log(combat_context* context, finished_log* log)
{
    evtc_save_start(evtc_save_job_make(context, log));
}

static void report_save_failure(const char* what, const wchar_t* path, u32 error)
{
    char* utf8 = wide_to_utf8(path);
    log_report(LOG_REPORT_ERROR, "%s \"%s\": error %u (%s)", what, utf8, (unsigned)error, error_text(error));
    mem_free(utf8);
}

bool evtc_pack(const wchar_t* raw)
{
    wchar_t archive[LOG_PATH_CHARS + 16], final_path[LOG_PATH_CHARS + 16];
    swprintf(archive, LOG_PATH_CHARS + 16, L"%ls" LOG_ARCHIVE_SUFFIX, raw);
    swprintf(final_path, LOG_PATH_CHARS + 16, L"%ls" LOG_SAVED_SUFFIX, raw);
    char* raw_utf8 = wide_to_utf8(raw);
    char* archive_utf8 = wide_to_utf8(archive);
    const char* entry = strrchr(raw_utf8, '\\');
    entry = entry ? entry + 1 : raw_utf8;

    zip_archive* zip = zip_open(archive_utf8, EVTC_ARCHIVE_LEVEL, 'w');
    int rc = zip ? ZIP_LAYER_OK : ZIP_LAYER_NO_ARCHIVE;
    if (zip) {
        rc = zip_entry_open(zip, entry);
        if (rc == ZIP_LAYER_OK)
            rc = zip_entry_fwrite(zip, raw_utf8);
        if (rc == ZIP_LAYER_OK)
            rc = zip_entry_close(zip);
        int closed = zip_close(zip);
        if (rc == ZIP_LAYER_OK)
            rc = closed;
    }
    mem_free(raw_utf8);
    mem_free(archive_utf8);
    if (rc != ZIP_LAYER_OK) {
        u32 error = GetLastError();
        DeleteFileW(archive);
        report_save_failure("failed to pack log", raw, error ? error : ERROR_WRITE_FAULT);
        return false;
    }
    if (!MoveFileW(archive, final_path)) {
        u32 error = GetLastError();
        DeleteFileW(archive);
        report_save_failure("failed to store log", raw, error);
        return false;
    }
    DeleteFileW(raw);
    return true;
}

static int file_flush(FILE* file) { return fflush(file); }
static int file_close(FILE* file) { return fclose(file); }
static evtc_file_end_fn raw_flush = file_flush;
static evtc_file_end_fn raw_close = file_close;

void evtc_save_set_file_ends(evtc_file_end_fn flush, evtc_file_end_fn close)
{
    raw_flush = flush ? flush : file_flush;
    raw_close = close ? close : file_close;
}

// Writes the job into its open raw file and closes it; false when the
// write, the flush or the close failed (the file may then be short), with
// the runtime library's error number in *error.
static bool raw_write(FILE* file, log_save_context* job, int* error)
{
    errno = 0;
    u32 written = evtc_write(file, job);
    bool flushed = raw_flush(file) == 0;
    bool closed = raw_close(file) == 0;
    // A failure that left no error number is still a failed write.
    *error = errno ? errno : EIO;
    return written && flushed && closed;
}

static void report_write_failure(const wchar_t* path, int error, bool removed)
{
    char* utf8 = wide_to_utf8(path);
    log_report(LOG_REPORT_ERROR, "failed to write log \"%s\", error %d (%s); %s", utf8, error, strerror(error),
               removed ? "partial file removed" : "partial file could not be removed");
    mem_free(utf8);
}

// How a log that was not saved as an archive ended, on the status channel
// and in the debug log: kept as its whole raw file, or lost.
static void report_not_saved(const wchar_t* kept, const wchar_t* last_tried)
{
    if (kept[0]) {
        char* utf8 = wide_to_utf8(kept);
        log_add(message_log_get(), LOG_CHANNEL_STATUS, "evtc: <c=#%s>log not packed, kept unpacked at %s</c>",
                COLOUR_WARNING, utf8);
        debug_log_printf("warning: log not packed, kept unpacked at \"%s\"", utf8);
        mem_free(utf8);
        return;
    }
    char* utf8 = wide_to_utf8(last_tried);
    log_add(message_log_get(), LOG_CHANNEL_STATUS,
            "evtc: <c=#%s>log not saved, no log folder could take it</c>, last tried \"%s\"", COLOUR_ERROR, utf8);
    debug_log_printf("error: log not saved, no log folder could take it, last tried \"%s\"", utf8);
    mem_free(utf8);
}

// Tries the log's places in turn until it is saved. A write that fails (a
// full disk) removes its partial file and moves on to the next place; a
// whole raw file that could not be packed is kept until a later place
// saves the log, and is the log when none does. Each failure is reported
// as it happens, and the end says how the log went.
static void save_log(log_save_context* job)
{
    wchar_t kept[LOG_PATH_CHARS] = {};
    wchar_t last_tried[LOG_PATH_CHARS] = {};
    for (u32 place = 0; place < LOG_FOLDER_CHOICES; place++) {
        FILE* file = evtc_open_file_from(job, &place);
        if (job->path[0])
            wcscpy(last_tried, job->path);
        if (!file)
            break;
        int error = 0;
        if (!raw_write(file, job, &error)) {
            report_write_failure(job->path, error, DeleteFileW(job->path) != 0);
            continue;
        }
        if (evtc_pack(job->path)) {
            if (kept[0])
                DeleteFileW(kept);
            char* name = wide_to_utf8(job->path);
            log_add(message_log_get(), LOG_CHANNEL_STATUS, "evtc: <c=#%s>%s.zevtc saved</c>", COLOUR_SUCCESS, name);
            mem_free(name);
            return;
        }
        // One whole raw file is enough to keep.
        if (!kept[0])
            wcscpy(kept, job->path);
        else
            DeleteFileW(job->path);
    }
    report_not_saved(kept, last_tried);
}

DWORD WINAPI evtc_save_thread(void* save_context)
{
    auto* job = (log_save_context*)save_context;
    game_call_thread_init((u64)job->game_context, 0, 0, 0);
    core* c = core_get();
    if (!c->stop_flag) {
        log_add(message_log_get(), LOG_CHANNEL_STATUS, "evtc: <c=#%s>logged for npc: %u</c>, agents: %u, events: %u",
                COLOUR_WARNING, job->target_species, pool_count(job->rows), pool_count(job->events));
        save_log(job);
    }
    evtc_save_job_free(job);
    return 0;
}

static DWORD WINAPI evtc_save_thread_entry(void* save_context)
{
    DWORD result = evtc_save_thread(save_context);
    InterlockedDecrement(&running_threads);
    return result;
}

u32 evtc_save_running()
{
    return (u32)running_threads;
}

// Jobs kept instead of saved, for tests and the scenario driver.
static volatile LONG holding;
static log_save_context* kept[EVTC_KEPT_JOBS_MAX];
static u32 kept_count;

static CRITICAL_SECTION* kept_lock()
{
    static CRITICAL_SECTION lock;
    static bool ready = (cs_init(&lock, LOCK_SAVE_KEPT), true);
    (void)ready;
    return &lock;
}

void evtc_save_hold_jobs(u32 on)
{
    InterlockedExchange(&holding, on ? 1 : 0);
}

static u32 evtc_save_keep(log_save_context* job)
{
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

u32 evtc_save_start(log_save_context* job)
{
    if (!job)
        return 0;
    if (holding)
        return evtc_save_keep(job);
    InterlockedIncrement(&running_threads);
    HANDLE thread = CreateThread(nullptr, 0, evtc_save_thread_entry, job, 0, nullptr);
    if (!thread) {
        u32 error = GetLastError();
        InterlockedDecrement(&running_threads);
        log_report(LOG_REPORT_ERROR, "failed to start the log save thread: error %u (%s)", (unsigned)error,
                   error_text(error));
        evtc_save_job_free(job);
        return 0;
    }
    CloseHandle(thread);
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
