// The frame lock: the overlay's frame on the render thread (from starting
// an ImGui frame to rendering it) and the game exit on the game window's
// thread (saving ImGui's state and the settings, releasing the extensions)
// exclude each other, so neither sees the other's half-done work. It is
// recursive: a game that destroys its window from inside a Present reaches
// the game exit on the thread that already holds it.
#pragma once

// Never fail; made on first use.
void frame_lock_enter();
void frame_lock_leave();
