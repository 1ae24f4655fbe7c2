// The system's ImGui context: its allocator is the counted heap from the
// context itself on, its style and key map are the game's.
#include "ui/imgui_context.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

TEST(imgui_context, the_context_itself_comes_from_the_counted_heap)
{
    ImGuiContext* before = ImGui::GetCurrentContext();
    u64 bytes = heap_stats.bytes;
    ImGuiContext* context = imgui_context_make();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(ImGui::GetCurrentContext(), context);
    // Made before the allocator was switched, the context would be the
    // default allocator's and later be given to mem_free.
    EXPECT_GE(heap_stats.bytes - bytes, (u64)sizeof(ImGuiContext));
    ImGuiMemAllocFunc alloc = nullptr;
    ImGuiMemFreeFunc free = nullptr;
    void* user = (void*)1;
    ImGui::GetAllocatorFunctions(&alloc, &free, &user);
    EXPECT_EQ(user, nullptr);
    void* probe = alloc(64, nullptr);
    u64 counted = heap_stats.blocks;
    free(probe, nullptr);
    EXPECT_EQ(heap_stats.blocks, counted - 1) << "blocks go back through mem_free";
    EXPECT_EQ(ImGui::GetIO().KeyMap[ImGuiKey_Tab], 9);
    EXPECT_EQ(ImGui::GetIO().KeyMap[ImGuiKey_Insert], -1);
    ImGui::DestroyContext(context);
    EXPECT_LE(heap_stats.bytes, bytes + 4096) << "the context went back to the heap it came from";
    ImGui::SetCurrentContext(before);
}
