// The frame driver: the overlay drawn on the game's own swap chain, on the
// game's render thread, once per Present. core_on_present sets up what
// drawing needs on the first call (the ResizeBuffers hook, the subclassed
// game window, ImGui's Direct3D 11 renderer, the render target view) and
// then, unless the UI is hidden, draws one ImGui frame. core_on_resize drops
// everything that refers to the old back buffer before the buffers go.
//
// Both run under the frame lock, and neither does anything once the game
// exit has run (it released the extensions the frame would call).
#pragma once

#include "runtime/types.h"

struct core;

// Render thread, every Present, with the presenting swap chain already in
// c->render.swap_chain. Sets present_seen at the end.
void core_on_present(core* c);
// Render thread, before the swap chain's ResizeBuffers.
void core_on_resize(core* c);
// One ImGui frame; called only by core_on_present.
void core_draw_frame(core* c);

// The labels the first frame measures its column widths with.
#define FRAME_PROFESSION_WIDTH_PREFIX "() "
#define FRAME_TIME_WIDTH_TEXT "19m99s"
#define FRAME_LABEL_WIDTH_TEXT "WW: "
// The least style alpha: windows never fade out of sight.
#define FRAME_ALPHA_MIN 0.25f
// game_ui_state while the player is not in the game.
#define GAME_UI_STATE_OUTSIDE 10
// Bit 5 of the own agent's status byte: in the game proper.
#define AGENT_STATUS_IN_GAME 0x20
