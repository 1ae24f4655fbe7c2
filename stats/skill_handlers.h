// The per-skill handlers of the skill rows' slots 17 to 20: condition ticks
// and procs whose value the system computes itself, a direct hit that
// remembers who struck, and buffs whose attribute effect the generic facts
// cannot express. skill_handlers_install puts them into the rows of their
// fixed skill ids; the fact parse installs fact_proc_damage into rows with a
// proc chance.
//
// The handlers run on their caller's thread (the worker thread or a game
// thread) and read the agents' effective sheets by copy, without locks; the
// throttles they use are per agent.
#pragma once

#include "runtime/types.h"

struct agent;
struct combat_context;
struct combat_event;

// Installs the table of fixed handlers into the context's skill rows (only
// ids below the skill count).
void skill_handlers_install(combat_context* context);

// Slot 18 (removals) and slot 17 (ticks and procs): (buff source A, carrier
// B, third agent C, skill id) -> value; 0 means no event. Each returns
// buff_tick_modifiers of B, C and its value; a refusing throttle makes the
// value 0.
f32 buff_tick_formula_26646(agent* a, agent* b, agent* c, u32 skill_id);
f32 buff_tick_formula_13036(agent* a, agent* b, agent* c, u32 skill_id);
f32 buff_tick_formula_45026(agent* a, agent* b, agent* c, u32 skill_id);
f32 buff_tick_formula_51692(agent* a, agent* b, agent* c, u32 skill_id);
f32 buff_tick_formula_30285(agent* a, agent* b, agent* c, u32 skill_id);
f32 buff_tick_formula_13814(agent* a, agent* b, agent* c, u32 skill_id);
// The proc of a row with a proc chance: 0 unless B's last hit was a crit;
// then, when the chance beats a draw in [0, 100) and B's 2000 ms throttle
// passes, L(A) / 80 x 325.
f32 fact_proc_damage(agent* a, agent* b, agent* c, u32 skill_id);

// The draw of fact_proc_damage: uniform in [0, 100), from state of the
// calling thread (a thread-local slot) seeded from the process seed and the
// thread id. Test seam: fixed draws (null restores the threads' own).
typedef f32 (*proc_draw_fn)();
f32 proc_draw();
void proc_draw_set(proc_draw_fn draw);

// Slot 19 of skill 30105: the target remembers the source's game id; its
// later hits on itself with result 10 are the source's.
void skill_hit_store_agent_id(agent* source, agent* target, combat_event* e);

// Slot 20: (agent, attribute array, base sheet) -> 1 when the row's generic
// facts are replaced, 0 when they still apply.
u32 trait_adjust_29502(agent* a, f32* array, const f32* base);
u32 trait_adjust_33983(agent* a, f32* array, const f32* base);
u32 trait_adjust_42246(agent* a, f32* array, const f32* base);
u32 trait_adjust_35002(agent* a, f32* array, const f32* base);
u32 trait_adjust_14049(agent* a, f32* array, const f32* base);
u32 trait_adjust_14257(agent* a, f32* array, const f32* base);
u32 trait_adjust_13732(agent* a, f32* array, const f32* base);
u32 trait_adjust_26589(agent* a, f32* array, const f32* base);
u32 trait_adjust_63360(agent* a, f32* array, const f32* base);
