// The lock-order checker of the test builds (runtime/lock_order.h holds the
// order). Linked only into programs built with the checked lock wrappers.
//
// Each thread keeps the locks it holds, with their ranks and the places they
// were taken. Before a lock is taken, every held lock must rank before it;
// otherwise the pair is a fault, whether the lock would have waited this
// time or not. The ranks of the critical sections are kept by address,
// registered by cs_init.
//
// The checker allocates from the process heap directly and takes only locks
// of its own, none of which is ever held while a checked lock is taken: it
// runs inside mem_alloc's heap lock and inside every other lock.
#include "runtime/lock_check.h"
#include "runtime/code_names.h"
#include "runtime/memory.h"

#include <cstdio>
#include <cstring>

// ---- the ranks of the critical sections ------------------------------------------------------

struct rank_slot {
    const void* lock; // null: free
    u32 rank;
};

// Linear probing; a table at most three quarters full.
#define RANKS_FIRST_CAPACITY 4096
static SRWLOCK ranks_lock = SRWLOCK_INIT;
static rank_slot* ranks;
static u32 ranks_capacity;
static u32 ranks_count;

static u32 home_of(const void* lock, u32 capacity)
{
    u64 h = ((u64)(uintptr_t)lock >> 3) * 0x9E3779B97F4A7C15ull;
    return (u32)(h >> 32) & (capacity - 1);
}

static rank_slot* slot_find(rank_slot* table, u32 capacity, const void* lock)
{
    u32 i = home_of(lock, capacity);
    while (table[i].lock && table[i].lock != lock)
        i = (i + 1) & (capacity - 1);
    return &table[i];
}

static void* raw_alloc(size_t bytes)
{
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
}

static void ranks_grow()
{
    u32 capacity = ranks_capacity ? ranks_capacity * 2 : RANKS_FIRST_CAPACITY;
    auto* bigger = (rank_slot*)raw_alloc((size_t)capacity * sizeof(rank_slot));
    if (!bigger)
        return;
    for (u32 i = 0; i < ranks_capacity; i++)
        if (ranks[i].lock)
            *slot_find(bigger, capacity, ranks[i].lock) = ranks[i];
    if (ranks)
        HeapFree(GetProcessHeap(), 0, ranks);
    ranks = bigger;
    ranks_capacity = capacity;
}

void lock_check_register(const void* lock, lock_rank rank)
{
    AcquireSRWLockExclusive(&ranks_lock);
    if ((ranks_count + 1) * 4 > ranks_capacity * 3)
        ranks_grow();
    if (ranks_capacity && (ranks_count + 1) * 4 <= ranks_capacity * 3) {
        rank_slot* s = slot_find(ranks, ranks_capacity, lock);
        if (!s->lock)
            ranks_count++;
        *s = {lock, rank};
    }
    ReleaseSRWLockExclusive(&ranks_lock);
}

void lock_check_forget(const void* lock)
{
    AcquireSRWLockExclusive(&ranks_lock);
    if (ranks_capacity) {
        u32 mask = ranks_capacity - 1;
        u32 i = (u32)(slot_find(ranks, ranks_capacity, lock) - ranks);
        if (ranks[i].lock) {
            // Backward shift: every later entry of the run that may move
            // into the hole does, so no probe stops short of its entry.
            for (u32 j = (i + 1) & mask; ranks[j].lock; j = (j + 1) & mask) {
                u32 home = home_of(ranks[j].lock, ranks_capacity);
                bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
                if (!stays) {
                    ranks[i] = ranks[j];
                    i = j;
                }
            }
            ranks[i] = {};
            ranks_count--;
        }
    }
    ReleaseSRWLockExclusive(&ranks_lock);
}

static u32 rank_of(const void* lock)
{
    AcquireSRWLockShared(&ranks_lock);
    u32 rank = ranks_capacity ? slot_find(ranks, ranks_capacity, lock)->rank : (u32)LOCK_RANK_NONE;
    ReleaseSRWLockShared(&ranks_lock);
    return rank;
}

// ---- the locks each thread holds -------------------------------------------------------------

#define LOCK_HELD_MAX 64

struct held_lock {
    const void* lock;
    const void* site;
    u32 rank;
    lock_take take;
};

struct thread_locks {
    u32 count;
    u32 reporting; // a fault is being reported: its own locks are not looked at
    held_lock held[LOCK_HELD_MAX];
};

// Fiber-local storage, for its destructor: a thread's record is freed when
// the thread ends.
static volatile LONG locks_fls = FLS_OUT_OF_INDEXES;

static void WINAPI thread_locks_free(void* record)
{
    if (record)
        HeapFree(GetProcessHeap(), 0, record);
}

static DWORD fls_index()
{
    DWORD index = (DWORD)locks_fls;
    if (index != FLS_OUT_OF_INDEXES)
        return index;
    DWORD fresh = FlsAlloc(thread_locks_free);
    LONG seen = InterlockedCompareExchange(&locks_fls, (LONG)fresh, (LONG)FLS_OUT_OF_INDEXES);
    if (seen != (LONG)FLS_OUT_OF_INDEXES) {
        FlsFree(fresh);
        return (DWORD)seen;
    }
    return fresh;
}

// Null when the thread's record cannot be had. Keeps the thread's last
// error: the wrappers' callers read theirs across a lock.
static thread_locks* thread_locks_get()
{
    DWORD error = GetLastError();
    thread_locks* t = nullptr;
    DWORD index = fls_index();
    if (index != FLS_OUT_OF_INDEXES) {
        t = (thread_locks*)FlsGetValue(index);
        if (!t) {
            t = (thread_locks*)raw_alloc(sizeof(thread_locks));
            if (t && !FlsSetValue(index, t)) {
                HeapFree(GetProcessHeap(), 0, t);
                t = nullptr;
            }
        }
    }
    SetLastError(error);
    return t;
}

// ---- reporting ---------------------------------------------------------------------------------

// A pair of places is reported once: a fault in a loop would otherwise
// report itself on every pass.
struct reported_pair {
    const void* held_site;
    const void* site;
    u32 held_rank;
    u32 rank;
    u32 take;
};
#define REPORTED_MAX 256
static SRWLOCK reported_lock = SRWLOCK_INIT;
static reported_pair reported[REPORTED_MAX];
static u32 reported_count;

static bool same_pair(const reported_pair& a, const reported_pair& b)
{
    return a.held_site == b.held_site && a.site == b.site && a.held_rank == b.held_rank && a.rank == b.rank &&
           a.take == b.take;
}

static bool first_report(const reported_pair& pair)
{
    bool first = true;
    AcquireSRWLockExclusive(&reported_lock);
    for (u32 i = 0; i < reported_count && first; i++)
        first = !same_pair(reported[i], pair);
    if (first && reported_count < REPORTED_MAX)
        reported[reported_count++] = pair;
    ReleaseSRWLockExclusive(&reported_lock);
    return first;
}

static lock_order_fault_fn fault_handler;
static u32 fault_count;

lock_order_fault_fn lock_order_on_fault(lock_order_fault_fn handler)
{
    AcquireSRWLockExclusive(&reported_lock);
    reported_count = 0;
    ReleaseSRWLockExclusive(&reported_lock);
    return __atomic_exchange_n(&fault_handler, handler, __ATOMIC_ACQ_REL);
}

u32 lock_order_faults()
{
    return __atomic_load_n(&fault_count, __ATOMIC_ACQUIRE);
}

// The message, and the process ended at once: a game run through the test
// DLL fails with the message in its output.
static void fault_default(const char* message)
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (err && err != INVALID_HANDLE_VALUE) {
        WriteFile(err, message, (DWORD)strlen(message), &written, nullptr);
        WriteFile(err, "\n", 1, &written, nullptr);
    }
    OutputDebugStringA(message);
    TerminateProcess(GetCurrentProcess(), LOCK_ORDER_FAULT_EXIT_CODE);
}

// Names are looked up under this lock, which the handler's message also
// needs.
static SRWLOCK symbols_lock = SRWLOCK_INIT;

#define FAULT_MESSAGE_BYTES 8192
#define SITE_TEXT_BYTES 640
#define FAULT_STACK_FRAMES 12

static const char* take_verb(u32 take)
{
    return take == LOCK_TAKE_TRY ? "tried" : take == LOCK_TAKE_SHARED ? "waited on (shared)" : "waited on";
}

// One fault: what is wrong in a sentence, then the stack of the taking
// thread from the place the lock is taken.
static void fault(thread_locks* t, const held_lock* held, const void* lock, u32 rank, lock_take take,
                  const void* site, const char* what)
{
    reported_pair pair = {held ? held->site : nullptr, site, held ? held->rank : 0, rank, take};
    if (!first_report(pair))
        return;
    t->reporting = 1;
    __atomic_add_fetch(&fault_count, 1, __ATOMIC_ACQ_REL);

    void* frames[FAULT_STACK_FRAMES + 8];
    USHORT captured = RtlCaptureStackBackTrace(0, FAULT_STACK_FRAMES + 8, frames, nullptr);
    u32 first = 0;
    for (u32 i = 0; i < captured; i++)
        if (frames[i] == site) {
            first = i;
            break;
        }

    static char message[FAULT_MESSAGE_BYTES];
    AcquireSRWLockExclusive(&symbols_lock);
    char taken_at[SITE_TEXT_BYTES];
    code_name(site, taken_at, sizeof taken_at);
    int n;
    if (held) {
        char held_at[SITE_TEXT_BYTES];
        code_name(held->site, held_at, sizeof held_at);
        n = snprintf(message, sizeof message,
                     "lock order: %s the %s (rank %u) at %s while holding the %s (rank %u), taken at %s: %s",
                     take_verb(take), lock_rank_name(rank), rank, taken_at, lock_rank_name(held->rank), held->rank,
                     held_at, what);
    } else {
        n = snprintf(message, sizeof message, "lock order: %s the %s (rank %u, lock %p) at %s: %s", take_verb(take),
                     lock_rank_name(rank), rank, lock, taken_at, what);
    }
    for (u32 i = first, shown = 0; i < captured && shown < FAULT_STACK_FRAMES && n > 0 &&
                                   (size_t)n < sizeof message - SITE_TEXT_BYTES - 8;
         i++, shown++) {
        char frame[SITE_TEXT_BYTES];
        code_name(frames[i], frame, sizeof frame);
        n += snprintf(message + n, sizeof message - (size_t)n, "\n    from %s", frame);
    }
    lock_order_fault_fn handler = __atomic_load_n(&fault_handler, __ATOMIC_ACQUIRE);
    // The handler runs with the message buffer still held.
    (handler ? handler : fault_default)(message);
    ReleaseSRWLockExclusive(&symbols_lock);
    t->reporting = 0;
}

// ---- the checks --------------------------------------------------------------------------------

static bool recursive(lock_take take)
{
    return take == LOCK_TAKE_WAIT || take == LOCK_TAKE_TRY;
}

u32 lock_check_before(const void* lock, u32 rank, lock_take take, const void* site)
{
    if (rank == LOCK_RANK_NONE)
        rank = rank_of(lock);
    thread_locks* t = thread_locks_get();
    if (!t || t->reporting)
        return rank;
    for (u32 i = 0; i < t->count; i++) {
        if (t->held[i].lock != lock)
            continue;
        // A critical section the thread holds is entered again at once.
        if (!recursive(take))
            fault(t, &t->held[i], lock, rank, take, site, "a slim lock is never taken again by the thread that holds it");
        return rank;
    }
    if (rank == LOCK_RANK_NONE) {
        fault(t, nullptr, lock, rank, take, site, "the lock was never given a rank (cs_init) or was deleted");
        return rank;
    }
    // The latest held lock that does not rank before this one.
    for (u32 i = t->count; i-- > 0;) {
        const held_lock& h = t->held[i];
        if (h.rank < rank)
            continue;
        fault(t, &h, lock, rank, take, site,
              h.rank == rank ? "two locks of one rank are never held at once"
                             : "the lock ranks before the held one, so it must be taken first");
        break;
    }
    return rank;
}

void lock_check_taken(const void* lock, u32 rank, lock_take take, const void* site)
{
    thread_locks* t = thread_locks_get();
    if (!t || t->reporting)
        return;
    if (t->count == LOCK_HELD_MAX) {
        fault(t, &t->held[t->count - 1], lock, rank, take, site, "the checker follows at most 64 held locks");
        return;
    }
    t->held[t->count++] = {lock, site, rank, take};
}

void lock_check_released(const void* lock)
{
    thread_locks* t = thread_locks_get();
    // What the report takes was not recorded.
    if (!t || t->reporting)
        return;
    // The latest hold of the lock: a recursive one is left in reverse.
    for (u32 i = t->count; i-- > 0;) {
        if (t->held[i].lock != lock)
            continue;
        memmove(&t->held[i], &t->held[i + 1], (size_t)(t->count - i - 1) * sizeof(held_lock));
        t->count--;
        return;
    }
}
