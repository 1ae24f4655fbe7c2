/*
 * Makes the overlay's ImGui context, with its allocations sent to the program's own memory
 * functions and its keys mapped to virtual-key codes.
 */
#include "ui/imgui_context.h"
#include "runtime/memory.h"

#include <imgui.h>

const imgui_key_code imgui_key_map[IMGUI_KEY_MAP_COUNT] = {
    {ImGuiKey_Tab, 9},       {ImGuiKey_LeftArrow, 37}, {ImGuiKey_RightArrow, 39}, {ImGuiKey_UpArrow, 38},
    {ImGuiKey_DownArrow, 40}, {ImGuiKey_PageUp, 33},   {ImGuiKey_PageDown, 34},   {ImGuiKey_Home, 36},
    {ImGuiKey_End, 35},      {ImGuiKey_Delete, 46},    {ImGuiKey_Backspace, 8},   {ImGuiKey_Enter, 13},
    {ImGuiKey_Escape, 27},   {ImGuiKey_A, 65},         {ImGuiKey_C, 67},          {ImGuiKey_V, 86},
    {ImGuiKey_X, 88},        {ImGuiKey_Y, 89},         {ImGuiKey_Z, 90},
};

static void* imgui_alloc(size_t bytes, void*)
{
    return mem_alloc(bytes);
}

static void imgui_free(void* block, void*)
{
    mem_free(block);
}

ImGuiContext* imgui_context_make()
{
    // Before the context: created first, the context itself would come from
    // the default allocator and later go to mem_free.
    ImGui::SetAllocatorFunctions(imgui_alloc, imgui_free, nullptr);
    // Null means no shared font atlas: the context allocates its own, through imgui_alloc.
    ImGuiContext* context = ImGui::CreateContext(nullptr);
    // CreateContext does not replace a context that is already current, and the style and IO calls
    // below act on the current one.
    ImGui::SetCurrentContext(context);
    ImGui::StyleColorsClassic(&ImGui::GetStyle());
    ImGuiIO& io = ImGui::GetIO();
    for (const imgui_key_code& k : imgui_key_map)
        io.KeyMap[k.key] = k.code;
    return context;
}
