// The lock wrappers. This file is built twice: plain for the product, and
// with LOCK_ORDER_CHECK for the test programs and the test DLLs, where every
// acquisition is checked against the order (lock_order_check.cpp). The
// build picks one per program (CMakeLists.txt), so the product pays nothing
// for the check.
#include "runtime/memory.h"
#include "runtime/perf_counters.h"

#ifndef LOCK_ORDER_CHECK
#define LOCK_ORDER_CHECK 0
#endif

#if LOCK_ORDER_CHECK
#include "runtime/lock_check.h"
// The caller of the wrapper: the place the lock is taken.
#define LOCK_SITE __builtin_return_address(0)
#endif

// Slot 0 is written by hand and the table macro appends one name per entry, so a name is found by
// using its rank as the index. The assertion below compares only the number of names, so the order
// of the table has to follow the rank values.
static const char* const rank_names[] = {
    "unregistered lock",
#define LOCK_ORDER_NAME(rank, name) name,
    LOCK_ORDER_TABLE(LOCK_ORDER_NAME)
#undef LOCK_ORDER_NAME
};
static_assert(sizeof rank_names / sizeof rank_names[0] == LOCK_RANK_COUNT, "a name for every rank");

const char* lock_rank_name(u32 rank)
{
    // Any number past the table gets the unregistered name, so a caller may pass a rank it has not
    // validated.
    return rank < LOCK_RANK_COUNT ? rank_names[rank] : rank_names[LOCK_RANK_NONE];
}

bool lock_order_checking()
{
    return LOCK_ORDER_CHECK != 0;
}

void cs_init(CRITICAL_SECTION* cs, lock_rank rank)
{
    InitializeCriticalSectionAndSpinCount(cs, LOCK_SPIN_COUNT);
    // The rank is attached before the initialised section is handed back, so its first cs_enter
    // already finds it.
    cs_rank_set(cs, rank);
}

void cs_rank_set(CRITICAL_SECTION* cs, lock_rank rank)
{
#if LOCK_ORDER_CHECK
    lock_check_register(cs, rank);
#else
    (void)cs;
    (void)rank;
#endif
}

void cs_delete(CRITICAL_SECTION* cs)
{
#if LOCK_ORDER_CHECK
    // Forgotten while the section still exists: its memory may be reused afterwards, and a new
    // lock at the same address must not inherit the old rank.
    lock_check_forget(cs);
#endif
    DeleteCriticalSection(cs);
}

int cs_enter(CRITICAL_SECTION* cs)
{
#if LOCK_ORDER_CHECK
    // LOCK_RANK_NONE is passed because a critical section has its rank from cs_init or
    // cs_rank_set; the rank returned here goes on to lock_check_taken. The check runs before the
    // wait, since a wrong order may end in a deadlock that never returns. LOCK_SITE must be
    // expanded in the wrapper itself, as a helper would yield an address inside this file.
    u32 rank = lock_check_before(cs, LOCK_RANK_NONE, LOCK_TAKE_WAIT, LOCK_SITE);
    perf_lock_enter(cs);
    lock_check_taken(cs, rank, LOCK_TAKE_WAIT, LOCK_SITE);
#else
    perf_lock_enter(cs);
#endif
    return 1;
}

bool cs_try_enter(CRITICAL_SECTION* cs)
{
#if LOCK_ORDER_CHECK
    u32 rank = lock_check_before(cs, LOCK_RANK_NONE, LOCK_TAKE_TRY, LOCK_SITE);
    // A failed try leaves before lock_check_taken, so a lock the thread does not hold is never
    // recorded as held.
    if (!TryEnterCriticalSection(cs))
        return false;
    lock_check_taken(cs, rank, LOCK_TAKE_TRY, LOCK_SITE);
    return true;
#else
    return TryEnterCriticalSection(cs) != 0;
#endif
}

int cs_leave(CRITICAL_SECTION* cs)
{
#if LOCK_ORDER_CHECK
    // Reported while the thread still owns the section; after the leave another thread could
    // already be taking it.
    lock_check_released(cs);
#endif
    LeaveCriticalSection(cs);
    return 1;
}

void srw_enter_shared(SRWLOCK* lock, lock_rank rank)
{
#if LOCK_ORDER_CHECK
    // Slim locks are not registered, so the caller's rank is used for both calls and the returned
    // one is ignored.
    lock_check_before(lock, rank, LOCK_TAKE_SHARED, LOCK_SITE);
    AcquireSRWLockShared(lock);
    lock_check_taken(lock, rank, LOCK_TAKE_SHARED, LOCK_SITE);
#else
    (void)rank;
    AcquireSRWLockShared(lock);
#endif
}

void srw_leave_shared(SRWLOCK* lock)
{
#if LOCK_ORDER_CHECK
    lock_check_released(lock);
#endif
    ReleaseSRWLockShared(lock);
}

void srw_enter_exclusive(SRWLOCK* lock, lock_rank rank)
{
#if LOCK_ORDER_CHECK
    lock_check_before(lock, rank, LOCK_TAKE_EXCLUSIVE, LOCK_SITE);
    AcquireSRWLockExclusive(lock);
    lock_check_taken(lock, rank, LOCK_TAKE_EXCLUSIVE, LOCK_SITE);
#else
    (void)rank;
    AcquireSRWLockExclusive(lock);
#endif
}

void srw_leave_exclusive(SRWLOCK* lock)
{
#if LOCK_ORDER_CHECK
    lock_check_released(lock);
#endif
    ReleaseSRWLockExclusive(lock);
}

#if !LOCK_ORDER_CHECK
lock_order_fault_fn lock_order_on_fault(lock_order_fault_fn)
{
    // With no checker in this build there is no handler to install, and the fault count below
    // stays zero.
    return nullptr;
}

u32 lock_order_faults()
{
    return 0;
}
#endif
