// What the tests of the squad windows share: a fresh registry the size of
// the harness display, the check that a frame left nothing pushed, open or
// held, and the pointer seam answered with the harness's mouse.
#pragma once

#include "combat/combat_context.h"
#include "support/imgui_harness.h"
#include "ui/panel.h"

#include <gtest/gtest.h>

#include <cstring>

inline void area_registry_fresh()
{
    memset(&g_panels, 0, sizeof g_panels);
    panel_registry_init(&g_panels);
    g_panels.client_rect = {0, 0, (LONG)HARNESS_DISPLAY_W, (LONG)HARNESS_DISPLAY_H};
}

inline bool lock_free(const CRITICAL_SECTION* cs)
{
    return cs->RecursionCount == 0 && cs->OwningThread == nullptr;
}

// After a frame: no style or colour left pushed, no window left open, the
// agent-list lock not held.
inline void expect_balanced(const char* what)
{
    ImGuiContext& g = *ImGui::GetCurrentContext();
    EXPECT_EQ(g.StyleVarStack.Size, 0) << what;
    EXPECT_EQ(g.ColorStack.Size, 0) << what;
    EXPECT_EQ(g.CurrentWindowStack.Size, 0) << what;
    EXPECT_TRUE(lock_free(&g_combat.agent_list_lock)) << what;
}

// The pointer in client coordinates: the harness's own mouse.
inline bool cursor_of_harness(f32* x, f32* y)
{
    *x = ImGui::GetIO().MousePos.x;
    *y = ImGui::GetIO().MousePos.y;
    return true;
}

// ---- a window's picture, to compare two ways of drawing it ----------------------------------

#include <imgui_internal.h>

#include <functional>
#include <utility>
#include <string>
#include <vector>

// What a window and its child windows left in their draw lists, with their
// sizes and layout extents.
struct drawn_picture {
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
    std::vector<unsigned> elements;          // each command's index count
    std::vector<ImVec2> extents;             // each window's size and furthest cursor
};

// The picture of the window named id ("###bufftable0") after the last frame.
inline drawn_picture picture_of(const char* id)
{
    drawn_picture pic;
    ImGuiWindow* root = ImGui::FindWindowByName(id);
    EXPECT_NE(root, nullptr) << id;
    if (!root)
        return pic;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (w->RootWindow != root || !w->WasActive)
            continue;
        const ImDrawList* list = w->DrawList;
        pic.vertices.insert(pic.vertices.end(), list->VtxBuffer.begin(), list->VtxBuffer.end());
        pic.indices.insert(pic.indices.end(), list->IdxBuffer.begin(), list->IdxBuffer.end());
        for (const ImDrawCmd& c : list->CmdBuffer)
            pic.elements.push_back(c.ElemCount);
        pic.extents.push_back(w->Size);
        pic.extents.push_back(w->DC.CursorMaxPos);
    }
    return pic;
}

// Every vertex, index, command and extent the same.
inline void pictures_expect_equal(const drawn_picture& a, const drawn_picture& b, const std::string& what)
{
    ASSERT_EQ(a.vertices.size(), b.vertices.size()) << what;
    for (size_t i = 0; i < a.vertices.size(); i++) {
        const ImDrawVert &x = a.vertices[i], &y = b.vertices[i];
        ASSERT_TRUE(x.pos.x == y.pos.x && x.pos.y == y.pos.y && x.uv.x == y.uv.x && x.uv.y == y.uv.y && x.col == y.col)
            << what << ": vertex " << i << " at " << x.pos.x << "," << x.pos.y << " col " << x.col << " against "
            << y.pos.x << "," << y.pos.y << " col " << y.col;
    }
    EXPECT_EQ(a.indices, b.indices) << what;
    EXPECT_EQ(a.elements, b.elements) << what;
    ASSERT_EQ(a.extents.size(), b.extents.size()) << what;
    for (size_t i = 0; i < a.extents.size(); i++) {
        EXPECT_EQ(a.extents[i].x, b.extents[i].x) << what << ": extent " << i;
        EXPECT_EQ(a.extents[i].y, b.extents[i].y) << what << ": extent " << i;
    }
}

// Frames as the product draws them, without the harness's log: a logged
// frame draws clipped items too, so the windows draw it afresh.
inline void frames_unlogged(int n, const harness_draw& draw)
{
    ImGui::SetCurrentContext(harness_context());
    for (int i = 0; i < n; i++) {
        ImGui::NewFrame();
        draw();
        ImGui::Render();
    }
}

// Something else writes the same number of vertices and indices where the
// window's last frame left its geometry (another window's items in reused
// memory, an extension drawing into the list): the buffers' memory is
// rewritten, their sizes and places stay, so that the next frame finds
// every kept block where it stood.
inline void picture_overwrite(const char* id)
{
    ImGuiWindow* root = ImGui::FindWindowByName(id);
    ASSERT_NE(root, nullptr) << id;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (w->RootWindow != root || !w->WasActive)
            continue;
        ImDrawList* list = w->DrawList;
        for (ImDrawVert& v : list->VtxBuffer) {
            v.pos.x += 3.0f;
            v.pos.y += 2.0f;
            v.col ^= 0x00FFFFFFu;
        }
        // Indices into the same vertices, in another order.
        for (int i = 0; i + 1 < list->IdxBuffer.Size; i += 2)
            std::swap(list->IdxBuffer[i], list->IdxBuffer[i + 1]);
    }
}

// One change to what shapes a window whose geometry is kept.
struct kept_step {
    const char* what;
    std::function<void()> change;
    bool settled = true;         // the first frame after it already shows the settled picture
};

// For each step in turn: its change, then a frame keeping (the first after
// the change), a frame keeping again (the geometry taken back in place), a
// frame keeping after its memory was written over (the geometry copied
// again, not taken back), a frame with keeping off (the fresh picture,
// which must use nothing kept) and a frame keeping after it (the geometry
// copied): each kept picture is the fresh one, and kept geometry was used.
inline void kept_steps_check(const kept_step* steps, size_t count, const char* window, const harness_draw& draw,
                             bool* keep, const u64* replayed)
{
    for (size_t i = 0; i < count; i++) {
        const kept_step& s = steps[i];
        s.change();
        u64 before = *replayed;
        frames_unlogged(1, draw);
        drawn_picture first = picture_of(window);
        frames_unlogged(1, draw);
        drawn_picture kept = picture_of(window);
        picture_overwrite(window);
        frames_unlogged(1, draw);
        drawn_picture overwritten = picture_of(window);
        u64 before_fresh = *replayed;
        *keep = false;
        frames_unlogged(1, draw);
        *keep = true;
        drawn_picture fresh = picture_of(window);
        EXPECT_EQ(*replayed, before_fresh) << s.what << ": nothing kept is used when keeping is off";
        frames_unlogged(1, draw);
        drawn_picture copied = picture_of(window);
        ASSERT_GT(fresh.vertices.size(), 100u) << s.what;
        if (s.settled)
            pictures_expect_equal(first, fresh, std::string(s.what) + ", first frame");
        pictures_expect_equal(kept, fresh, std::string(s.what) + ", taken back in place");
        pictures_expect_equal(overwritten, fresh, std::string(s.what) + ", its place written over");
        pictures_expect_equal(copied, fresh, std::string(s.what) + ", copied after a fresh frame");
        EXPECT_GT(*replayed, before) << s.what << ": kept geometry was used";
        expect_balanced(s.what);
    }
}
