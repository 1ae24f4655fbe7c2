// The lock-order checker of the test builds, as the checked lock wrappers
// (locks.cpp built with LOCK_ORDER_CHECK) call it. Nothing else calls these.
#pragma once

#include "runtime/lock_order.h"

enum lock_take : u8 {
    LOCK_TAKE_WAIT,      // a critical section entered, waiting if need be
    LOCK_TAKE_TRY,       // a critical section tried
    LOCK_TAKE_SHARED,    // a slim lock taken shared
    LOCK_TAKE_EXCLUSIVE, // a slim lock taken exclusive
};

// Records the rank of a lock (a later call for the same address replaces
// it) and forgets it again.
void lock_check_register(const void* lock, lock_rank rank);
void lock_check_forget(const void* lock);
// Before a lock is taken: checks it against every lock the thread holds and
// reports a fault. rank is the slim locks' own; for a critical section
// (LOCK_RANK_NONE) it is the registered one. Returns the rank to hand to
// lock_check_taken.
u32 lock_check_before(const void* lock, u32 rank, lock_take take, const void* site);
// After the lock was taken, and before it is released.
void lock_check_taken(const void* lock, u32 rank, lock_take take, const void* site);
void lock_check_released(const void* lock);
