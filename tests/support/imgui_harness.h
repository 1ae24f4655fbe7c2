// A headless ImGui for the UI tests: frames without a renderer or a window,
// with ImGui's test-engine hooks recording every item a frame adds (its id,
// rectangle, label and status), so a test can click an item by its label,
// right-click it, type into it, read the frame's text and the colours its
// text was drawn in. ImGui's assertions fail the running test.
//
// Every test program links the hooked ImGui build (imgui_test_engine_hooks)
// and this harness; the product DLL links neither (tests/scripts
// dll_hooks_test.sh checks it). A program has one ImGui context at a time.
//
//   harness_reset();
//   std::string text = harness_frame([] { ImGui::Begin("Demo###demo"); ImGui::Text("hi"); ImGui::End(); });
//   harness_click("OK", draw);     // moves, presses and releases over three frames
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

// The display every harness frame has, and its time step.
#define HARNESS_DISPLAY_W 1280.0f
#define HARNESS_DISPLAY_H 720.0f
#define HARNESS_DELTA_TIME (1.0f / 60.0f)

struct harness_item {
    ImGuiID id = 0;
    ImRect rect;
    std::string label;            // as given to the widget, "###" part included
    ImGuiItemStatusFlags status = 0;
    std::string window;           // the name of the window it is in
};

typedef std::function<void()> harness_draw;

// A fresh context (the previous one destroyed): 1280 x 720, 1/60 s frames,
// no ini file, the key map of the product, the default font with its atlas
// built (unless fonts is false: then the atlas is empty and not built, for
// the font tests, which build it themselves).
void harness_reset(bool fonts = true);
// The context, made by harness_reset on first use.
ImGuiContext* harness_context();

// One frame: the pending input, NewFrame, the frame's text logged, draw(),
// Render. Returns the text the frame drew: ImGui's log of it, which ImGui
// ends with each window and the harness starts again at the next window's
// first item (so a window's title shows only when an item comes before it,
// as a close button does; harness_window gives every title). A window new
// to the context is laid out but not drawn in its first frame (ImGui sizes
// it first), so its text and colours show from the second frame on: see
// harness_frames.
std::string harness_frame(const harness_draw& draw);
// n frames of draw; the text of the last.
std::string harness_frames(int n, const harness_draw& draw);
// The items of the last frame, in the order they were added.
const std::vector<harness_item>& harness_items();
// The last frame's item with that label, or whose label up to "##" is that
// text; null when there is none.
const harness_item* harness_item_find(const char* label);
// The last frame's close button of the window (its "#CLOSE" item), or null.
const harness_item* harness_close_button(const ImGuiWindow* w);
// The window of an id ("###id" names it whatever its title); null if none.
ImGuiWindow* harness_window(const char* id);

// Moves the mouse onto the item of the last frame with that label, presses
// and releases the button over three frames of draw. False (and no frame)
// when there is no such item.
bool harness_click(const char* label, const harness_draw& draw, int button = ImGuiMouseButton_Left);
bool harness_right_click(const char* label, const harness_draw& draw);
// The same at a point (for items without a label, such as texts).
void harness_click_at(ImVec2 pos, const harness_draw& draw, int button = ImGuiMouseButton_Left);
// Presses the left button on one labelled item, moves past the drag
// threshold and onto the other, and releases it there (seven frames). False
// (and no frame) when either item is missing.
bool harness_drag(const char* from, const char* to, const harness_draw& draw);
// Where the last frame drew the text (its skip-th occurrence, from 0): the
// rectangle of its glyphs, found by their atlas coordinates in the draw
// data. For texts, which ImGui reports as no item. False when not drawn.
bool harness_text_rect(const char* text, ImRect* out, unsigned skip = 0);
// Types the text into the focused item (one frame).
void harness_type(const char* utf8, const harness_draw& draw);
// Presses and releases one of the mapped keys (a Windows virtual-key code)
// over two frames.
void harness_key(int virtual_key, const harness_draw& draw);

// The colours (packed RGBA) of the text vertices of the last frame inside
// the rectangle, one entry per distinct colour, in the order first drawn.
std::vector<ImU32> harness_text_colours(const ImRect& rect);

// While one of these lives, ImGui's assertions are collected here instead of
// failing the test, for the tests of the harness itself.
struct harness_assert_capture {
    std::vector<std::string> expressions;
    harness_assert_capture();
    ~harness_assert_capture();
};
