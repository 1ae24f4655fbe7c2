/*
 * Runs ImGui frames without a window for the tests and keeps their results in one static state
 * object. While harness_frame runs the draw callback, ImGui calls back into the hooks, which
 * append items to a working list and then fill in their labels, and the clipboard callback gathers
 * the logged text. After Render the working list is copied to the finished one, which the lookups
 * read. The input helpers set ImGuiIO fields and run further frames; those that take a label find
 * its position in the last finished frame, so one must have been drawn first.
 */
#include "support/imgui_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Two item lists, so that a lookup made inside a draw callback still sees a whole frame: items
// grows while last stays as it was until the frame ends.
struct harness_state {
    ImGuiContext* context = nullptr;
    bool logging = false;                // inside harness_frame's draw
    std::string text;                    // the frame's text so far
    std::vector<harness_item> items;     // of the frame being drawn
    std::vector<harness_item> last;      // of the last finished frame
    // Not owned: the live capture object, or null when assertions are to fail the test.
    harness_assert_capture* capture = nullptr;
};

harness_state h;

// The key map of the product's start-up: Windows virtual-key codes.
const struct {
    ImGuiKey key;
    int code;
} key_map[] = {
    {ImGuiKey_Tab, 9},        {ImGuiKey_LeftArrow, 37}, {ImGuiKey_RightArrow, 39}, {ImGuiKey_UpArrow, 38},
    {ImGuiKey_DownArrow, 40}, {ImGuiKey_PageUp, 33},    {ImGuiKey_PageDown, 34},   {ImGuiKey_Home, 36},
    {ImGuiKey_End, 35},       {ImGuiKey_Delete, 46},    {ImGuiKey_Backspace, 8},   {ImGuiKey_Enter, 13},
    {ImGuiKey_Escape, 27},    {ImGuiKey_A, 65},         {ImGuiKey_C, 67},          {ImGuiKey_V, 86},
    {ImGuiKey_X, 88},         {ImGuiKey_Y, 89},         {ImGuiKey_Z, 90},
};

bool label_matches(const std::string& label, const char* wanted)
{
    if (label == wanted)
        return true;
    // The search also stops at "###": "Save###btn" has its hashes at 4, so "Save" matches and
    // "Sav" does not.
    size_t hashes = label.find("##");
    return hashes != std::string::npos && label.compare(0, hashes, wanted) == 0 && strlen(wanted) == hashes;
}

} // namespace

// ---- the hooks ImGui calls in the test build ------------------------------------------------

void imgui_harness_assert_failed(const char* expression, const char* file, int line)
{
    // Neither path stops the caller: ADD_FAILURE_AT is non-fatal and the function returns, so a
    // test can report several assertions.
    if (h.capture) {
        h.capture->expressions.push_back(expression);
        return;
    }
    ADD_FAILURE_AT(file, line) << "ImGui assertion failed: " << expression;
}

void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx, const ImRect& bb, ImGuiID id)
{
    // ImGui ends its log with each top-level window (End calls LogFinish):
    // the log starts again with the next window's first item, so the frame's
    // text covers every window.
    if (h.logging && !ctx->LogEnabled)
        ImGui::LogToClipboard();
    harness_item item;
    item.id = id;
    item.rect = bb;
    // Without a current window the item's window name stays empty.
    if (ctx->CurrentWindow)
        item.window = ctx->CurrentWindow->Name;
    h.items.push_back(item);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext*, ImGuiID id, const char* label, ImGuiItemStatusFlags flags)
{
    // Searched from the newest, so when an id was added more than once in the frame, the latest
    // entry gets the label. An id that was not added is ignored.
    for (auto it = h.items.rbegin(); it != h.items.rend(); ++it) {
        if (it->id == id) {
            it->label = label ? label : "";
            it->status = flags;
            return;
        }
    }
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

// Reads the finished frame, so during a draw it gives the previous frame's label. The pointer
// holds only until the next frame or reset replaces that list.
const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID id)
{
    for (const harness_item& item : h.last)
        if (item.id == id)
            return item.label.c_str();
    return nullptr;
}

// ---- the harness ---------------------------------------------------------------------------

harness_assert_capture::harness_assert_capture()
{
    h.capture = this;
}

// Clears the pointer instead of restoring an earlier one, so captures must not be nested: the end
// of an inner one would detach the outer.
harness_assert_capture::~harness_assert_capture()
{
    h.capture = nullptr;
}

// Where the log's text goes when it ends: into the frame's text.
static void harness_log_sink(void*, const char* text)
{
    h.text += text;
}

void harness_reset(bool fonts)
{
    // Window and item pointers taken before a reset are invalid after it. A live assertion capture
    // stays attached.
    if (h.context)
        ImGui::DestroyContext(h.context);
    h.context = ImGui::CreateContext();
    ImGui::SetCurrentContext(h.context);
    h.items.clear();
    h.last.clear();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(HARNESS_DISPLAY_W, HARNESS_DISPLAY_H);
    io.DeltaTime = HARNESS_DELTA_TIME;
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // ImGui hands over a clipboard log through this callback, so the text reaches the harness and
    // not the system clipboard.
    io.SetClipboardTextFn = harness_log_sink;
    for (const auto& k : key_map)
        io.KeyMap[k.key] = k.code;
    // Lines drawn from the atlas would look like text to harness_text_colours.
    ImGui::GetStyle().AntiAliasedLinesUseTex = false;
    // A new context starts with this off, and ImGui then skips the item hooks, which would leave
    // the item lists empty.
    h.context->TestEngineHookItems = true;
    if (fonts) {
        unsigned char* pixels = nullptr;
        int w = 0, hgt = 0;
        // Called for its side effect: it builds the atlas, which NewFrame requires. The pixels are
        // not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &hgt);
    }
}

ImGuiContext* harness_context()
{
    if (!h.context)
        harness_reset();
    return h.context;
}

std::string harness_frame(const harness_draw& draw)
{
    ImGui::SetCurrentContext(harness_context());
    h.items.clear();
    h.text.clear();
    ImGui::NewFrame();
    h.logging = true;
    ImGui::LogToClipboard();
    if (draw)
        draw();
    // Flushes text still in the log. Logging is switched off before Render, so an item added while
    // ImGui closes the frame cannot start the log again.
    ImGui::LogFinish();
    h.logging = false;
    ImGui::Render();
    h.last = h.items;
    return h.text;
}

// With n of 0 or less no frame runs and the text is empty.
std::string harness_frames(int n, const harness_draw& draw)
{
    std::string text;
    for (int i = 0; i < n; i++)
        text = harness_frame(draw);
    return text;
}

const std::vector<harness_item>& harness_items()
{
    return h.last;
}

// The first match in the order of adding wins. The pointer goes into the finished list, so it must
// not be used after another frame.
const harness_item* harness_item_find(const char* label)
{
    for (const harness_item& item : h.last)
        if (label_matches(item.label, label))
            return &item;
    return nullptr;
}

const harness_item* harness_close_button(const ImGuiWindow* w)
{
    if (!w)
        return nullptr;
    // ImGui derives the close button's id by hashing "#CLOSE" with the window's id as seed, so it
    // is found without a label.
    ImGuiID id = ImHashStr("#CLOSE", 0, w->ID);
    const harness_item* found = nullptr;
    for (const harness_item& item : h.last)
        if (item.id == id)
            found = &item;
    return found;
}

ImGuiWindow* harness_window(const char* id)
{
    ImGui::SetCurrentContext(harness_context());
    return ImGui::FindWindowByName(id);
}

bool harness_click(const char* label, const harness_draw& draw, int button)
{
    const harness_item* item = harness_item_find(label);
    if (!item)
        return false;
    // Copied before any frame runs, since the first one replaces the list that item points into. A
    // rectangle from (10,20) to (110,40) gives (60,30).
    ImVec2 centre = item->rect.GetCenter();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = centre;
    harness_frame(draw);
    io.MouseDown[button] = true;
    harness_frame(draw);
    io.MouseDown[button] = false;
    harness_frame(draw);
    return true;
}

bool harness_right_click(const char* label, const harness_draw& draw)
{
    return harness_click(label, draw, ImGuiMouseButton_Right);
}

// Needs an existing context, as GetIO is called before the first frame could make one. The mouse
// stays at the point afterwards.
void harness_click_at(ImVec2 pos, const harness_draw& draw, int button)
{
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pos;
    harness_frame(draw);
    io.MouseDown[button] = true;
    harness_frame(draw);
    io.MouseDown[button] = false;
    harness_frame(draw);
}

bool harness_drag(const char* from, const char* to, const harness_draw& draw)
{
    const harness_item* source = harness_item_find(from);
    const harness_item* target = harness_item_find(to);
    if (!source || !target)
        return false;
    ImVec2 start = source->rect.GetCenter(), end = target->rect.GetCenter();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = start;
    harness_frame(draw);
    io.MouseDown[ImGuiMouseButton_Left] = true;
    harness_frame(draw);
    // Past the drag threshold first, so the source starts its payload.
    io.MousePos = ImVec2(start.x + 2.0f * io.MouseDragThreshold, start.y + 2.0f * io.MouseDragThreshold);
    // With ImGui's default threshold of 6 the mouse has moved 12 on each axis, about 17 in all.
    harness_frame(draw);
    io.MousePos = end;
    harness_frame(draw);
    // ImGui delivers a payload on release only to a target that already accepted it the frame
    // before, so the mouse rests here with the button still down.
    harness_frame(draw);
    io.MouseDown[ImGuiMouseButton_Left] = false;
    harness_frame(draw);
    harness_frame(draw);
    return true;
}


void harness_type(const char* utf8, const harness_draw& draw)
{
    // The characters are queued for the next frame only; ImGui drops them at its end if no item
    // took them.
    ImGui::GetIO().AddInputCharactersUTF8(utf8);
    harness_frame(draw);
}

void harness_key(int virtual_key, const harness_draw& draw)
{
    ImGuiIO& io = ImGui::GetIO();
    // KeysDown is indexed by the same codes key_map stores: 13 here is what ImGui reads for
    // ImGuiKey_Enter. The second frame, with the key up, lets a later call count as a new press.
    io.KeysDown[virtual_key] = true;
    harness_frame(draw);
    io.KeysDown[virtual_key] = false;
    harness_frame(draw);
}

std::vector<ImU32> harness_text_colours(const ImRect& rect)
{
    std::vector<ImU32> colours;
    ImDrawData* data = ImGui::GetDrawData();
    if (!data)
        return colours;
    ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (int l = 0; l < data->CmdListsCount; l++) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawVert& v : list->VtxBuffer) {
            // Glyphs come from the atlas; every solid shape from its white pixel.
            if (v.uv.x == white.x && v.uv.y == white.y)
                continue;
            // Tested per vertex, so a glyph partly inside still counts. The right and bottom edges
            // are exclusive.
            if (!rect.Contains(v.pos))
                continue;
            if (std::find(colours.begin(), colours.end(), v.col) == colours.end())
                colours.push_back(v.col);
        }
    }
    return colours;
}

bool harness_text_rect(const char* text, ImRect* out, unsigned skip)
{
    ImDrawData* data = ImGui::GetDrawData();
    ImFont* font = ImGui::GetFont();
    if (!data || !font || !text || !*text)
        return false;
    // The glyphs of the text that draw a quad (blanks draw none).
    std::vector<const ImFontGlyph*> glyphs;
    for (const char* at = text; *at;) {
        unsigned int c = 0;
        at += ImTextCharFromUtf8(&c, at, nullptr);
        const ImFontGlyph* g = font->FindGlyph((ImWchar)c);
        // Dropping blanks means "a b" is searched for as the glyphs of "ab".
        if (g && g->Visible)
            glyphs.push_back(g);
    }
    if (glyphs.empty())
        return false;
    // ImFont::RenderText writes each glyph as four vertices: top-left,
    // top-right, bottom-right, bottom-left, with the glyph's UVs.
    auto quad_is = [](const ImDrawVert* v, const ImFontGlyph* g) {
        return v[0].uv.x == g->U0 && v[0].uv.y == g->V0 && v[2].uv.x == g->U1 && v[2].uv.y == g->V1;
    };
    for (int l = 0; l < data->CmdListsCount; l++) {
        const ImVector<ImDrawVert>& vb = data->CmdLists[l]->VtxBuffer;
        // Steps by one vertex, not four, because shapes drawn earlier in the list may leave the
        // text at any offset. Two glyphs need 8 vertices: the first is compared at i, the second
        // at i + 4.
        for (int i = 0; i + 4 * (int)glyphs.size() <= vb.Size; i++) {
            bool match = true;
            for (size_t k = 0; k < glyphs.size() && match; k++)
                match = quad_is(&vb[i + 4 * (int)k], glyphs[k]);
            if (!match)
                continue;
            // Matches are counted across all draw lists in their order; a skip of 1 passes over
            // the first and returns the second.
            if (skip-- > 0)
                continue;
            ImRect r(vb[i].pos, vb[i + 2].pos);
            for (size_t k = 1; k < glyphs.size(); k++)
                r.Add(vb[i + 4 * (int)k + 2].pos);
            *out = r;
            return true;
        }
    }
    return false;
}

