// Waiting in tests for something that happens on another thread or a timer:
// poll the condition until it holds or a deadline passes. The deadline is
// for a slow, busy machine (Wine's timers fall far behind with thousands
// pending); a condition that holds returns at once, so a passing test never
// waits for it.
#pragma once

#include <windows.h>

// Long enough for any wait of the tests on a loaded machine; only a test
// that is failing anyway waits this long.
#define WAIT_DEADLINE_MS 60000u
#define WAIT_POLL_MS 5u
// A timer may fire up to one tick of the coarse system clock early: what a
// test times against a delay gets this much slack, and only this.
#define TIMER_EARLY_MS 16u

// Polls condition() every WAIT_POLL_MS until it returns true (true) or
// timeout_ms has passed (false, after one last look).
template <class Condition>
bool wait_until(Condition condition, DWORD timeout_ms = WAIT_DEADLINE_MS)
{
    ULONGLONG start = GetTickCount64();
    while (!condition()) {
        if (GetTickCount64() - start > timeout_ms)
            return condition();
        Sleep(WAIT_POLL_MS);
    }
    return true;
}
