// What the start-up layer calls in the loaded extensions: each extension's
// game-frame callback once per game frame, and each one's release at game
// exit. The extension host provides the per-slot calls; the frame end and
// core_game_exit loop over the slot table with them (slots below
// extension_slot_count). They are the extension host's per-slot calls
// (extension_call_game_frame_slot, extension_release_at_exit); tests may
// put others in.
#pragma once

#include "runtime/types.h"

struct agent;

struct extension_calls {
    // The slot's game-frame callback, when it has one, with the own agent,
    // its character and that character's player object (0 when absent).
    void (*game_frame)(u32 slot, agent* self, u64 character, u64 player);
    // Releases the slot's extension, when its module field is not 0,
    // without unloading its DLL (game exit).
    void (*release)(u32 slot);
};
extern extension_calls g_extension_calls;
