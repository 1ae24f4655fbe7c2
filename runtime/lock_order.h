// The lock order of the whole system, in one place.
//
// Every lock has a rank. A thread that holds a lock may take only a lock of
// a higher rank (further down this table), so no two threads can each wait
// for the other. The rule holds for a try-lock as much as for a wait: a
// try-lock taken out of order succeeds most of the time, and the thread
// that then waits on an earlier lock while holding it is half of a
// deadlock. Re-entering a critical section the thread already holds never
// waits and is allowed; a slim reader/writer lock is never re-entered.
//
// The test builds check the rule on every acquisition (lock_order_check.cpp,
// linked instead of the plain wrappers into the test programs and the test
// DLLs): a lock taken out of order fails the test that took it, naming both
// locks and both call sites, even when it did not block that time. The
// product's DLL carries no check.
//
// Outside this table, and not checked: the operating system's loader lock,
// held while a DLL entry routine runs and inside LoadLibrary and FreeLibrary
// (the system's own entry routine takes no lock; start-up loads the
// forwarding targets under the loader lock of this table), and the game's
// own locks, which the game may hold around the code the hook handlers run
// in. Extension callbacks run with no lock of the system held but the frame
// lock; what an extension's calls into the system take ranks after it.
#pragma once

#include "runtime/types.h"

// rank, name, and why it sits there; outermost first.
#define LOCK_ORDER_TABLE(X)                                                                                 \
    /* The overlay's frame on the render thread and the game exit's saves: every window and every      \
       extension's per-frame callback run inside it. */                                                 \
    X(LOCK_FRAME, "frame lock")                                                                          \
    /* The panel list: held while a panel is destroyed (its close function locks its agent) and by the  \
       100 ms pass around its window swaps, which take the agent-list lock inside it. */                \
    X(LOCK_PANEL_REGISTRY, "panel registry lock")                                                        \
    /* The agent list of the combat context: the Area windows hold it from before sorting until their   \
       end, each row's agent lock and the fight history inside it. */                                   \
    X(LOCK_AGENT_LIST, "agent-list lock")                                                                \
    /* Fight start, stop, target and history: the fight's agents are locked inside it, and the removal  \
       of the own agent takes it before that agent's lock. */                                           \
    X(LOCK_FIGHT, "fight lock")                                                                          \
    /* One agent record's statistics and history. Two records are never held at once. */                \
    X(LOCK_AGENT, "agent record lock")                                                                   \
    /* The local shadow of the own agent, changed inside the own agent's lock. */                       \
    X(LOCK_LOCAL_AGENT, "local agent record lock")                                                       \
    /* The registry's lists of Area Stats, Area Buffs and details windows: added to and sorted under    \
       the registry lock (the sort's look-ups enter it again), read by the Area windows under their     \
       agent locks. */                                                                                   \
    X(LOCK_PANEL_LIST, "panel index list lock")                                                          \
    /* The log path of the settings, copied out by the save thread. */                                  \
    X(LOCK_BOSS_PATH, "log path lock")                                                                   \
    /* The game text requests, filled from any thread (under agent locks among others); the game is     \
       called after it is left. */                                                                       \
    X(LOCK_TEXT_QUEUE, "text queue lock")                                                                \
    /* The extensions' combat deliveries; the extension is called after it is left. */                  \
    X(LOCK_EXTENSION_QUEUE, "extension delivery queue lock")                                             \
    /* The save jobs kept for tests and the scenario driver. */                                         \
    X(LOCK_SAVE_KEPT, "kept save jobs lock")                                                             \
    /* The input ring between the game window's thread and the render thread. */                        \
    X(LOCK_WINDOW_INPUT, "window input lock")                                                            \
    /* One pool's elements; taken under any of the above. Two pools are never held at once. */          \
    X(LOCK_POOL, "pool lock")                                                                            \
    /* The one-time start, the extension slots, the scan count and the stack traces: a stack trace is   \
       written from a fault while the faulting thread holds any of the above. */                        \
    X(LOCK_LOADER, "loader lock")                                                                        \
    /* The held settings files: a window's section is written under the registry lock and agent          \
       locks; inside it only the heap. */                                                                \
    X(LOCK_INI, "settings file lock")                                                                    \
    /* The message log: log lines are added under any of the above; inside it only its rings. */        \
    X(LOCK_MESSAGE_LOG, "message log lock")                                                              \
    /* A slot ring's cursor and growth. */                                                               \
    X(LOCK_SLOT_RING, "slot ring lock")                                                                  \
    /* The pool that holds a ring's slots, added to while the ring grows under its lock. */             \
    X(LOCK_SLOT_RING_STORAGE, "slot ring storage lock")                                                  \
    /* The queue of pools waiting for a block made ahead, asked for under a pool's lock. */             \
    X(LOCK_POOL_PREPARE, "pool block preparation lock")                                                  \
    /* The growth of the APC thread's call queue (a slim lock). */                                      \
    X(LOCK_CALL_QUEUE, "call queue growth lock")                                                         \
    /* The debug log file's handle (a slim lock), held around one write. */                             \
    X(LOCK_DEBUG_LOG, "debug log lock")                                                                  \
    /* The heap counters: held around the counter update only, the innermost lock. */                   \
    X(LOCK_HEAP, "heap lock")

enum lock_rank : u8 {
    LOCK_RANK_NONE, // not registered: taking such a lock is a fault of its own
#define LOCK_ORDER_RANK(rank, name) rank,
    LOCK_ORDER_TABLE(LOCK_ORDER_RANK)
#undef LOCK_ORDER_RANK
        LOCK_RANK_COUNT
};

// The name of a rank, "unregistered lock" for LOCK_RANK_NONE or a value
// past the table.
const char* lock_rank_name(u32 rank);

// ---- the checker of the test builds --------------------------------------------------------------
// In the product these do nothing (lock_order_checking is false).

// Whether this build checks the order.
bool lock_order_checking();

// Called once per fault (a pair of call sites is reported once, until a
// handler is installed again) with the whole message. Without a handler the message goes to the
// standard error and the debug output, and the process ends at once with
// LOCK_ORDER_FAULT_EXIT_CODE, so that a run of the game fails visibly. The
// test programs install one that fails the running test. Returns the
// previous handler.
#define LOCK_ORDER_FAULT_EXIT_CODE 76
typedef void (*lock_order_fault_fn)(const char* message);
lock_order_fault_fn lock_order_on_fault(lock_order_fault_fn handler);

// Faults reported so far in this process.
u32 lock_order_faults();
