// The save jobs the fight end hands on: kept in order while held (tests and
// the scenario driver), and otherwise saved by their own thread.
#include "evtc/evtc_save.h"
#include "fake_game/fake_game.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace {

#define TEST_RELEASE_MS 10

log_save_context* job_make(u32 species)
{
    auto* job = (log_save_context*)mem_alloc(sizeof(log_save_context));
    job->combat = &g_combat;
    job->target_species = species;
    job->events = pool_create(16, 120, nullptr, nullptr);
    job->rows = pool_create(16, 96, nullptr, nullptr);
    job->self_name = (wchar_t*)mem_alloc(NAME_BUFFER_BYTES);
    job->guild_name = (wchar_t*)mem_alloc(NAME_BUFFER_BYTES);
    job->path = (wchar_t*)mem_alloc(LOG_PATH_CHARS * sizeof(wchar_t));
    return job;
}

// Released pools go on a timer thread: once none is pending, the count is
// back or never will be.
bool blocks_back_to(u64 blocks)
{
    wait_until([] { return pool_releases_pending() == 0; });
    return heap_stats.blocks == blocks;
}

TEST(evtc_save_jobs, kept_jobs_come_back_oldest_first_and_the_oldest_beyond_the_bound_is_freed)
{
    u32 saved_delay = pool_release_delay_ms;
    pool_release_delay_ms = TEST_RELEASE_MS;
    evtc_save_hold_jobs(1);
    log_save_context* drained[EVTC_KEPT_JOBS_MAX];
    while (evtc_save_jobs_take(drained, EVTC_KEPT_JOBS_MAX))
        ;
    u64 blocks = heap_stats.blocks;
    EXPECT_EQ(evtc_save_start(nullptr), 0u);
    for (u32 i = 0; i < EVTC_KEPT_JOBS_MAX + 3; i++)
        ASSERT_EQ(evtc_save_start(job_make(100 + i)), 1u);
    log_save_context* jobs[EVTC_KEPT_JOBS_MAX + 3] = {};
    ASSERT_EQ(evtc_save_jobs_take(jobs, 5), 5u);
    EXPECT_EQ(jobs[0]->target_species, 103u) << "the three oldest went";
    EXPECT_EQ(jobs[4]->target_species, 107u);
    u32 rest = evtc_save_jobs_take(jobs + 5, EVTC_KEPT_JOBS_MAX + 3);
    EXPECT_EQ(rest, EVTC_KEPT_JOBS_MAX - 5u);
    EXPECT_EQ(jobs[5]->target_species, 108u);
    EXPECT_EQ(evtc_save_jobs_take(jobs, 1), 0u);
    for (u32 i = 0; i < EVTC_KEPT_JOBS_MAX; i++)
        evtc_save_job_free(jobs[i]);
    EXPECT_TRUE(blocks_back_to(blocks)) << "every job freed whole, the dropped ones too";
    evtc_save_hold_jobs(0);
    pool_release_delay_ms = saved_delay;
}

} // namespace
