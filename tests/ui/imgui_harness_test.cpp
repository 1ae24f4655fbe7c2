// The headless ImGui harness itself: items recorded with their labels,
// clicks and right clicks by label, typing, the frame's text, text colours,
// and ImGui's assertions reported.
#include "support/imgui_harness.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Widget state kept outside ImGui: the tests draw it by reference, so what a click or key changes
// in one frame is still there in the next and can be checked afterwards.
struct demo {
    bool checked = false;
    int clicks = 0;
    bool popup_seen = false;
    char text[32] = "";
};

void draw_demo(demo* d)
{
    // Without a condition the position is set again in each frame, which is what lets a test
    // expect x to be exactly 10.
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::Begin("Demo window###demo");
    ImGui::Text("first line");
    // ImGui hashes the id from "###" on and shows only the part before it, so the visible "Press"
    // can change without changing the item's id.
    if (ImGui::Button("Press###pressbutton"))
        d->clicks++;
    ImGui::Checkbox("Tick me", &d->checked);
    ImGui::InputText("###field", d->text, sizeof d->text);
    ImGui::TextColored(ImVec4(1.0f, 0.0f, 0.0f, 1.0f), "red words");
    // The flags leave out NoOpenOverItems, so a right click on an item such as the button opens
    // this popup too, not only one on empty window space.
    if (ImGui::BeginPopupContextWindow("###pconf", ImGuiPopupFlags_MouseButtonRight)) {
        d->popup_seen = true;
        ImGui::Text("in the popup");
        ImGui::EndPopup();
    }
    // End is due whatever Begin returned, while EndPopup may only follow a BeginPopup that
    // returned true.
    ImGui::End();
}

} // namespace

TEST(imgui_harness, frames_record_items_text_and_windows)
{
    harness_reset();
    demo d;
    std::string text = harness_frames(2, [&] { draw_demo(&d); });
    EXPECT_NE(text.find("first line"), std::string::npos) << text;
    EXPECT_NE(text.find("red words"), std::string::npos) << text;

    const harness_item* button = harness_item_find("Press");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->label, "Press###pressbutton");
    EXPECT_GT(button->rect.GetWidth(), 0.0f);
    EXPECT_EQ(button->window, "Demo window###demo");
    const harness_item* box = harness_item_find("Tick me");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->status & ImGuiItemStatusFlags_Checkable);
    EXPECT_FALSE(box->status & ImGuiItemStatusFlags_Checked);
    EXPECT_EQ(harness_item_find("Pre"), nullptr) << "a label is matched whole";

    // "###demo" finds the window titled "Demo window###demo" because both hash to the same id.
    ImGuiWindow* w = harness_window("###demo");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Pos.x, 10.0f);
    EXPECT_EQ(harness_window("###nothing"), nullptr);
}

TEST(imgui_harness, clicks_right_clicks_and_typing)
{
    harness_reset();
    demo d;
    auto draw = [&] { draw_demo(&d); };
    harness_frames(2, draw);
    ASSERT_TRUE(harness_click("Press", draw));
    // Exactly one: the press must not count again in other frames drawn for the click.
    EXPECT_EQ(d.clicks, 1);
    ASSERT_TRUE(harness_click("Tick me", draw));
    EXPECT_TRUE(d.checked);
    EXPECT_TRUE(harness_item_find("Tick me")->status & ImGuiItemStatusFlags_Checked);
    EXPECT_FALSE(harness_click("no such item", draw));

    // The click makes the field active; without that the typed characters would have no widget to
    // go to.
    ASSERT_TRUE(harness_click("###field", draw));
    harness_type("abc", draw);
    harness_key(8, draw); // backspace
    EXPECT_STREQ(d.text, "ab");

    EXPECT_FALSE(d.popup_seen);
    ASSERT_TRUE(harness_right_click("Press", draw));
    EXPECT_TRUE(d.popup_seen) << "the window's context popup opens on a right click";
    EXPECT_NE(harness_frames(2, draw).find("in the popup"), std::string::npos);
}

TEST(imgui_harness, text_colours_of_an_item)
{
    harness_reset();
    demo d;
    harness_frames(2, [&] { draw_demo(&d); });
    // The coloured text is the last text item: find its rectangle from the
    // frame's items, which text does not add; take the area under the field.
    const harness_item* field = harness_item_find("###field");
    ASSERT_NE(field, nullptr);
    // Starts at the field's bottom edge, so the field's own text stays out, and reaches 30 pixels
    // down to take in the line drawn next.
    ImRect below(field->rect.Min.x, field->rect.Max.y, field->rect.Max.x + 200.0f, field->rect.Max.y + 30.0f);
    std::vector<ImU32> colours = harness_text_colours(below);
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_EQ(colours[0], IM_COL32(255, 0, 0, 255));
    const harness_item* button = harness_item_find("Press");
    std::vector<ImU32> label = harness_text_colours(button->rect);
    ASSERT_EQ(label.size(), 1u);
    EXPECT_EQ(label[0], ImGui::GetColorU32(ImGuiCol_Text));
}

TEST(imgui_harness, assertions_are_reported)
{
    harness_reset();
    harness_assert_capture capture;
    // One End too many: ImGui asserts and goes on.
    harness_frame([] { ImGui::End(); });
    // The End meets only ImGui's implicit window on the stack, which it refuses to pop, hence a
    // single report.
    ASSERT_EQ(capture.expressions.size(), 1u);
    EXPECT_NE(capture.expressions[0].find("Calling End() too many times"), std::string::npos)
        << capture.expressions[0];
}
