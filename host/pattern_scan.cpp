// The scan of the pattern table over the game's code range: one thread-pool
// work item per row, so that the rows' searches of an image of many megabytes
// run in parallel; the attaching thread sleeps meanwhile, in 50 ms steps
// that the last item cuts short. Callbacks, appliers and code writes then
// run on the attaching thread, in row order.
#include "host/code_search.h"
#include "host/pattern_table.h"
#include "runtime/core.h"
#include "runtime/dll_state.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/time.h"

// Past the last testable address a pattern of up to 16 bytes could still be
// read, with room to spare: the last 32 bytes of the range are never tested.
#define SCAN_TAIL_BYTES 32
#define ATTACH_WAIT_MS 50
// After this many waits the slow scan is reported, once; the wait goes on.
#define ATTACH_WAITS_BEFORE_REPORT 250

// The count that game_attach waits on, the items it waits for and the event
// the item that completes them sets: without it the attach would return at
// the next 50 ms step after the scan, up to 50 ms of start-up for nothing.
// Set before the items are queued; the items read them, count and set the
// event under the loader lock, so game_attach clears them under it too.
static volatile LONG* attach_count;
static u32 attach_expected;
static HANDLE attach_finished;

u32 pattern_match_at(pattern_row* row, u64 p)
{
    if (memcmp((const void*)p, row->pattern, row->pattern_length) != 0)
        return 0;
    row->target = p + (i64)row->offset;
    row->end = row->target + row->size;
    if (row->skip == 0) {
        row->found = 1;
        return 1;
    }
    row->skip--;
    return 0;
}

u64 (*pattern_scan_find)(u64 from, u64 last, const u8* needle, u32 length) = code_find_next;

DWORD WINAPI pattern_scan_worker(void* argument)
{
    pattern_scan_item* item = (pattern_scan_item*)argument;
    pattern_row* row = item->row;
    if (item->count && row->pattern_length >= 2) {
        // Only matches inside readable memory are candidates; each one found
        // is offered to pattern_match_at, which may pass it over (skip).
        u64 last = item->first + (item->count - 1);
        u64 p = item->first;
        while ((p = pattern_scan_find(p, last, row->pattern, row->pattern_length)) != 0) {
            if (pattern_match_at(row, p) || p == last)
                break;
            p++;
        }
    }
    cs_enter(&g_dll.loader_lock);
    u32 count = (u32)InterlockedIncrement(item->done);
    if (item->done == __atomic_load_n(&attach_count, __ATOMIC_ACQUIRE) && count == attach_expected)
        SetEvent(attach_finished);
    cs_leave(&g_dll.loader_lock);
    mem_free(item);
    return 0;
}

u32 pattern_scan_async(pattern_row* row, volatile LONG* done)
{
    pattern_scan_item* item = (pattern_scan_item*)mem_alloc(sizeof(pattern_scan_item));
    item->row = row;
    item->first = g_core.hooks.code_start;
    // A range too short to hold the tail, or no game image at all, is not
    // scanned: every row stays missing.
    u64 size = g_core.hooks.code_size;
    item->count = item->first && size > SCAN_TAIL_BYTES ? size - SCAN_TAIL_BYTES : 0;
    item->done = done;
    if (!QueueUserWorkItem(pattern_scan_worker, item, WT_EXECUTEDEFAULT))
        pattern_scan_worker(item); // a refused item is scanned here, so the count still completes
    return 0;
}

// The count read as one atomic load: work items raise it on other threads.
static u32 scan_done(volatile LONG* done)
{
    return (u32)InterlockedCompareExchange(done, 0, 0);
}

void game_attach(pattern_table_filler fill)
{
    pattern_row* table = (pattern_row*)mem_alloc(PATTERN_TABLE_ROOM * sizeof(pattern_row));
    u32 n = fill(table);
    volatile LONG done = 0;
    HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (finished) {
        attach_expected = n;
        attach_finished = finished;
        __atomic_store_n(&attach_count, &done, __ATOMIC_RELEASE);
    }
    for (u32 i = 0; i < n; i++)
        pattern_scan_async(&table[i], &done);

    // Only a wait that ran its whole 50 ms counts towards the report.
    u32 waits = 0;
    while (scan_done(&done) < n) {
        DWORD woken = finished ? WaitForSingleObject(finished, ATTACH_WAIT_MS) : WAIT_FAILED;
        if (woken == WAIT_OBJECT_0)
            continue;
        if (woken != WAIT_TIMEOUT)
            sleep_ms(ATTACH_WAIT_MS);
        if (++waits == ATTACH_WAITS_BEFORE_REPORT + 1) {
            u32 count = scan_done(&done);
            debug_log_printf("error: attach timeout at %u/%u", count, n);
            log_add(&g_message_log, LOG_CHANNEL_ERRORS, "<c=#%s>error</c>: attach timeout at %u/%u", COLOUR_ERROR,
                    count, n);
        }
    }
    if (finished) {
        cs_enter(&g_dll.loader_lock);
        __atomic_store_n(&attach_count, (volatile LONG*)nullptr, __ATOMIC_RELEASE);
        attach_finished = nullptr;
        cs_leave(&g_dll.loader_lock);
        CloseHandle(finished);
    }

    for (u32 i = 0; i < n; i++) {
        if (table[i].callback)
            table[i].callback(&table[i]);
    }
    for (u32 i = 0; i < n; i++)
        pattern_row_apply(&table[i]);
    mem_free(table);
}
