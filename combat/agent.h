// The agent record: one per game agent around the player. The record itself
// and its helpers arrive with combat tracking; until then only the names the
// guarded game access relies on exist, and they find no record.
#pragma once

#include "runtime/types.h"

struct agent;

// The live agent record of this system at address candidate whose game agent
// object is game_object, or null when there is none. The address comes from
// game memory, so it is compared against the system's own records and never
// dereferenced before it is known to be one. Until the agent records exist,
// no record is live and the result is always null.
agent* agent_live_record(u64 candidate, u64 game_object);

// True when the agent's game object is present and usable; false for none.
// Arrives with the agent helpers; until then no agent is valid.
bool agent_is_valid(const agent* a);

// The game character object of a character or player agent, 0 for other
// kinds and for an invalid agent. Arrives with the agent helpers; until then 0.
u64 agent_character(const agent* a);
