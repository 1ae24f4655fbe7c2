/*
 * Checks the core object in two states: the global one before start-up has filled it, and a heap
 * one after core_construct.
 */
#include "runtime/core.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(core, the_global_object_starts_zeroed_from_static_construction)
{
    // g_core is shared by the whole process, so these values hold only while nothing run earlier
    // has set them.
    core* c = core_get();
    EXPECT_EQ(c, &g_core);
    EXPECT_EQ(c->init_done, 0u);
    EXPECT_EQ(c->stop_flag, 0u);
    EXPECT_EQ(c->lang_table, nullptr);
    EXPECT_EQ(c->log_file, nullptr) << "set to the invalid handle by start-up, not before";
    EXPECT_EQ(min_timer_delay, 0u);
}

TEST(core, construct_clears_the_profession_and_subgroup_colours)
{
    core* c = new core;
    memset(c, 0x5A, sizeof *c);
    core_construct(c);
    // The walk covers four arrays from the first one's address, 52 * 4 * 4 = 832 bytes, so they
    // must stay adjacent and in this order.
    const u8* start = (const u8*)c->settings.prof_t_colours;
    size_t colours = sizeof c->settings.prof_t_colours + sizeof c->settings.prof_b_colours + sizeof c->settings.sq_t_colours +
                     sizeof c->settings.sq_b_colours;
    EXPECT_EQ(colours, 52 * 4 * sizeof(f32));
    for (size_t i = 0; i < colours; i++)
        ASSERT_EQ(start[i], 0) << "byte " << i;
    EXPECT_EQ(c->settings.history_length, 0x5A5A5A5Au) << "fields outside the colours are left alone";
    delete c;
}
