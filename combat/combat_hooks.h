// The hook handlers of the code sites that capture combat: agents appearing
// and going, targets, buffs and effects, combat state, the game's own
// combat text, placed effects, teams, weapon sets, markers, the map, and
// the dispatch of incoming game messages to the message handlers
// (combat/msg_handlers.h). Start-up puts them into the hook table
// (host/hook_handlers.h); each runs on the game thread passing its site.
//
// They read what the game holds at that moment: the registers of the
// hook_context (never written back), the message this thread is
// dispatching (host/game_messages.h; handlers that read it do nothing while
// it is null) and game objects, every field through a guarded read. They
// turn it into agent records, values of the core object and combat events
// through the producers, and never process an event themselves.
#pragma once

#include "host/hook_stub.h"

void hook_agent_created(hook_context* context);
void hook_agent_removed(hook_context* context);
void hook_target_changed(hook_context* context);
void hook_buff_apply(hook_context* context);
void hook_effect_stack_active(hook_context* context);
void hook_effect_stack_reset(hook_context* context);
void hook_buff_extend(hook_context* context);
void hook_buff_remove(hook_context* context);
void hook_buff_remove_single(hook_context* context);
void hook_combat_state(hook_context* context);
void hook_local_combat(hook_context* context);
void hook_placed_effect(hook_context* context);
void hook_placed_effect2(hook_context* context);
void hook_species_special(hook_context* context);
void hook_team_change(hook_context* context);
void hook_set_change(hook_context* context);
void hook_message_dispatch(hook_context* context);
void hook_message_dispatch2(hook_context* context);
void hook_agent_marker(hook_context* context);
void hook_kind17(hook_context* context);
void hook_combat_text(hook_context* context);
void hook_map_data(hook_context* context);

// The species whose special message makes a synthetic hit, and how far
// apart two of them must be.
#define SPECIES_SPECIAL 19767
#define SPECIES_SPECIAL_INTERVAL_MS 150
// A map data message has this many fields; the map id is the low 30 bits.
#define MAP_DATA_FIELDS 20
#define MAP_ID_MASK 0x3FFFFFFFu
// The floating text's type that is combat text, and the value that hides a
// text.
#define TEXT_HIDDEN 0xFFFF
