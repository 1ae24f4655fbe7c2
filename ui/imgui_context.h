// The one ImGui context of the overlay.
#pragma once

struct ImGuiContext;

// Routes ImGui's allocations to mem_alloc and mem_free (no user data), then
// creates the context without a font atlas of its own, so that every block
// the context ever holds, the context itself first, comes from the
// system's counted heap and goes back to it; sets the classic style and the
// key map of the window procedure's virtual-key codes (Tab 9, the arrows 37
// to 40, page up 33, page down 34, home 36, end 35, delete 46, backspace 8,
// enter 13, escape 27, and A, C, V, X, Y, Z by their letters; insert, space
// and keypad enter stay unmapped). Returns the context, which is current.
ImGuiContext* imgui_context_make();

// The key map as (ImGuiKey, virtual-key code) pairs.
struct imgui_key_code {
    int key;
    int code;
};
#define IMGUI_KEY_MAP_COUNT 19
extern const imgui_key_code imgui_key_map[IMGUI_KEY_MAP_COUNT];
