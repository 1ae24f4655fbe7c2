// One hooked call on the game thread, whole: the stand-in's game site, the
// system's stub, the handler and the producer, for row 5 (a buff applied,
// reading the message being dispatched) and for the dispatch site with a
// message 84 of sub-type 50 (a strike through the message handler). Each
// with the event's queueing stubbed out (the slot given back at once), with
// the system's post to the APC thread, and with one QueueUserAPC per event
// (the baseline of the same run). The same site passes without the hooks'
// handlers doing anything give the stub's share. The strike also runs in
// short bursts at a squad's pace, stubbed and posted, beside the long burst
// of the target's row.
#include "bench.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_producers.h"
#include "combat/msg_handlers.h"
#include "fake_game/fake_world.h"
#include "fake_game/fake_world_agents.h"
#include "host/code_area.h"
#include "host/game_messages.h"
#include "host/hook_handlers.h"
#include "host/pattern_table.h"
#include "runtime/core.h"
#include "runtime/message_log.h"
#include "runtime/pool.h"
#include "runtime/slot_ring.h"
#include "runtime/worker_threads.h"
#include "scenario/scenario.h"
#include "bench_queue.h"
#include "standin_map.h"
#include "support/fake_messages.h"
#include "system/game_hooks.h"

#include <cstring>
#include <string>

#define ROUNDS 9
#define CALLS 20000
// The squad's pace: about 2,300 events a second, some 40 a frame, which the
// APC thread takes within its 10 ms period. Bursts of this many strikes,
// each drained before the next, keep the ring and the queue at the size a
// fight gives them (a burst of CALLS grows both far past the caches).
#define BURST_CALLS 64
#define BURST_ROUNDS 301
#define STRIKE_POSTED_TARGET_NS 500.0

// ---- the calls ------------------------------------------------------------------------

static mapped_standin game;
static u64 frame;

// A message for the dispatch site: the site's registers and the payload
// that the site reads from the one frame all messages share. The payload
// is put in the frame before each dispatch run, so that no run reads the
// message made last instead of its own.
struct dispatched {
    standin_regs regs;
    u64 payload;
};

static dispatched dispatch_of(u64 type, u64 payload)
{
    dispatched d = {regs_for(game, 21), payload};
    d.regs.gpr[STANDIN_RBX] = type;
    d.regs.gpr[STANDIN_RBP] = frame - GAME_MESSAGE_FRAME_PAYLOAD;
    return d;
}

static void dispatch_once(const dispatched& d)
{
    fake_put<u64>(frame, 0, d.payload);
    standin_regs r = d.regs;
    game.site_pass(21, &r);
}

static double row5_ns(void (*finish)())
{
    standin_regs template_regs = regs_for(game, 5);
    return bench_ns_per_call_then(
        ROUNDS, CALLS,
        [&](int) {
            standin_regs r = template_regs;
            game.site_pass(5, &r);
        },
        finish);
}

static double dispatch_ns(const dispatched& d, void (*finish)(), int rounds = ROUNDS, int calls = CALLS)
{
    fake_put<u64>(frame, 0, d.payload);
    return bench_ns_per_call_then(
        rounds, calls,
        [&](int) {
            standin_regs r = d.regs;
            game.site_pass(21, &r);
        },
        finish);
}

// Lines on the status and errors channels: a guarded read that faults in
// a run tells it there, and its cost (the fault's handling and the line)
// would be timed as the call's.
static u64 fault_lines()
{
    return g_message_log.puts[LOG_CHANNEL_STATUS] + g_message_log.puts[LOG_CHANNEL_ERRORS];
}

int main()
{
    scenario s;
    scenario_run run;
    if (!bench_small_world(&s, &run))
        return 2;
    scenario_queue_remove();

    // The stand-in's sites hooked with the system's handlers; the game
    // functions the handlers call stay the fake world's.
    game = standin_map(L"_hooks.exe");
    if (!game.site_pass) {
        printf("the stand-in game could not be mapped\n");
        return 1;
    }
    u64 addresses[GAME_ADDRESS_COUNT];
    memcpy(addresses, g_core.hooks.game_addresses, sizeof addresses);
    g_core.hooks.code_start = (u64)game.base + 4096;
    g_core.hooks.code_size = game.size - 4096;
    u32 arena_error = 0;
    u8* arena = hook_arena_alloc(g_core.hooks.code_start, g_core.hooks.code_size, &arena_error);
    if (!arena) {
        printf("no hook arena: error %u\n", arena_error);
        return 1;
    }
    hook_arena_fill(arena);
    g_core.hooks.hook_arena = arena;
    game_hooks_install();
    game_attach(pattern_table_fill);
    memcpy(g_core.hooks.game_addresses, addresses, sizeof addresses);
    msg_handlers_install(&g_combat);
    printf("processors: %u; %u patterns missing in the stand-in\n",
           (unsigned)GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), g_core.hooks.missing_patterns);

    // Row 5 reads the buff message this thread is dispatching: dispatched
    // once (an id without a handler), as the game does before the site.
    frame = fake_object(64);
    u16 source_id = run.fakes[0]->id, target_id = run.fakes[1]->id;
    u64 buff = fake_object(96);
    fake_put<u16>(buff, 0, 0x201);
    fake_put<u16>(buff, 2, target_id);
    fake_put<u16>(buff, 6, source_id);
    fake_put<u32>(buff, 10, 740);
    fake_put<u32>(buff, 14, 7);
    fake_put<u32>(buff, 18, 5000);
    fake_put<u16>(buff, 23, 1);
    dispatched set = dispatch_of(fake_message_type(0x201, 1), buff);
    dispatch_once(set);

    u64 sub = fake_object(64);
    fake_put<u8>(sub, 0, 50);
    fake_put<u16>(sub, 1, source_id);
    fake_put<u32>(sub, 5, 5492);
    fake_put<u32>(sub, 11, 1234);
    u64 strike = fake_object(96);
    fake_put<u16>(strike, 0, 84);
    fake_put<u16>(strike, 2, run.fakes[2]->id);
    fake_put<u64>(strike, 14, sub);
    dispatched strike_message = dispatch_of(fake_message_type(84, MSG_FIELDS_84), strike);
    u64 lines_before = fault_lines();

    // With nothing queued.
    event_set_queue(release_at_once);
    double row5_stub = row5_ns(nothing);
    double dispatch_stub = dispatch_ns(strike_message, nothing);
    double burst_stub = dispatch_ns(strike_message, nothing, BURST_ROUNDS, BURST_CALLS);
    // The dispatch of a message without a handler: site, stub, type chain.
    dispatched plain = dispatch_of(fake_message_type(0x300, 1), buff);
    double dispatch_only = dispatch_ns(plain, nothing);
    dispatch_once(set);

    // Queued: the system's post to the APC thread, then one QueueUserAPC
    // per event.
    apc_thread_begin();
    event_set_queue(nullptr);
    double row5_post = row5_ns(post_wait);
    double dispatch_post = dispatch_ns(strike_message, post_wait);
    double burst_post = dispatch_ns(strike_message, post_wait, BURST_ROUNDS, BURST_CALLS);
    dispatch_once(set);
    event_set_queue(queue_user_apc);
    double row5_apc = row5_ns(user_apc_wait);
    double dispatch_apc = dispatch_ns(strike_message, user_apc_wait);
    event_set_queue(nullptr);
    u64 lines_during = fault_lines() - lines_before;

    bench_report("row 5 (buff applied), queueing stubbed", row5_stub);
    bench_report("row 5, posted to the APC thread", row5_post);
    bench_report("row 5, QueueUserAPC per event", row5_apc);
    bench_report("row 21 + 84/50 (strike), queueing stubbed", dispatch_stub);
    printf("%-48s %10.1f ns/call   target under %.0f ns: %s (%.2f x queueing stubbed)\n",
           "row 21 + 84/50, posted to the APC thread", dispatch_post, STRIKE_POSTED_TARGET_NS,
           bench_met(dispatch_post < STRIKE_POSTED_TARGET_NS), dispatch_post / dispatch_stub);
    bench_report("row 21 + 84/50, QueueUserAPC per event", dispatch_apc);
    bench_report("row 21 + 84/50 in bursts of 64, stubbed", burst_stub);
    printf("%-48s %10.1f ns/call   (%.2f x the same bursts stubbed)\n", "row 21 + 84/50 in bursts of 64, posted", burst_post,
           burst_post / burst_stub);
    bench_report("row 21, a message without a handler", dispatch_only);
    printf("%-48s %10.1f ns/call\n", "  QueueUserAPC's cost per event (row 5)", row5_apc - row5_stub);
    printf("%-48s %10.1f ns/call\n", "  QueueUserAPC's cost per event (84/50)", dispatch_apc - dispatch_stub);
    printf("%-48s %10llu   (each a fault the runs met and timed)\n", "status and error lines during the runs",
           (unsigned long long)lines_during);
    return 0;
}
