/*
 * Guards frames with one critical section, which enter creates on demand and leave assumes exists.
 */
#include "runtime/frame_lock.h"
#include "runtime/memory.h"
#include "runtime/types.h"

static CRITICAL_SECTION frame_lock;
static INIT_ONCE frame_lock_once = INIT_ONCE_STATIC_INIT;

static BOOL CALLBACK frame_lock_make(INIT_ONCE*, void*, void**)
{
    cs_init(&frame_lock, LOCK_FRAME);
    return TRUE;
}

void frame_lock_enter()
{
    // Threads racing on the first call wait here until cs_init has finished.
    InitOnceExecuteOnce(&frame_lock_once, frame_lock_make, nullptr, nullptr);
    cs_enter(&frame_lock);
}

void frame_lock_leave()
{
    cs_leave(&frame_lock);
}
