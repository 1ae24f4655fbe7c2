// Writing and packing one large log: 200 agent rows, 3,000 skills and
// 2,000,000 events. Prints the seconds of evtc_write and of the zip step and
// the raw file's path, which ./kelvra.sh bench then packs with gzip -6 for
// comparison.
#include "bench.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/skill_table.h"
#include "evtc/evtc_format.h"
#include "evtc/evtc_writer.h"
#include "evtc/log_save.h"
#include "evtc/zip_layer.h"
#include "runtime/format.h"
#include "runtime/memory.h"
#include "runtime/pool.h"

#include <cstdio>

#define BENCH_ROWS 200
#define BENCH_SKILLS 3000
#define BENCH_EVENTS 2000000

// time_qpc is given ticks per second, so start_us has to be read at the same 1000000 rate; a
// difference of 2,500,000 then comes out as 2.5.
static f64 seconds_since(u64 start_us) { return (f64)(time_qpc(1000000) - start_us) / 1e6; }

int main()
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    g_combat.skills = skill_table_alloc(BENCH_SKILLS);
    g_combat.skill_count = BENCH_SKILLS;

    log_save_context job = {};
    job.combat = &g_combat;
    job.target_species = 15438;
    job.rows = pool_create(64, sizeof(evtc_agent), nullptr, nullptr);
    job.events = pool_create(4096, sizeof(combat_event), nullptr, nullptr);
    for (u32 i = 0; i < BENCH_ROWS; i++) {
        evtc_agent row = {};
        row.serial = 2000 + i;
        // Rows 0 to 49 cycle through class ids 1 to 9 (row 8 gets 9, row 9 gets 1 again); rows 50
        // to 199 get 15050 to 15199 and the not-a-player mark.
        row.class_id = i < 50 ? 1 + i % 9 : 15000 + i;
        row.elite = i < 50 ? 0 : EVTC_NOT_A_PLAYER;
        row.column_a = (i16)(i % 30);
        snprintf(row.name, sizeof row.name, "agent %u", i);
        pool_add(job.rows, &row);
    }
    // The fixed seed, with u32 arithmetic that wraps, gives the same events on each run, so
    // timings of different runs compare.
    u32 seed = 12345;
    for (u32 i = 0; i < BENCH_EVENTS; i++) {
        seed = seed * 1664525u + 1013904223u;
        combat_event e = {};
        // Ten events share each time: events 0 to 9 get 1000, the last one 200999.
        e.time = 1000 + i / 10;
        // Sources fall in 2000 to 2049, the player rows, and targets in 2050 to 2199, the rest, so
        // no event names a serial without a row.
        e.src = 2000 + seed % 50;
        e.dst = 2050 + (seed >> 8) % 150;
        e.value = (i32)((seed >> 4) % 20000);
        e.skill_id = (seed >> 12) % BENCH_SKILLS;
        e.category = CATEGORY_DIRECT_HIT;
        e.log_if_agent_row = (i % 50) == 0;
        e.skip_log = e.log_if_agent_row;
        pool_add(job.events, &e);
    }

    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    wchar_t raw[MAX_PATH];
    swprintf(raw, MAX_PATH, L"%lskelvra_bench_log", folder);
    FILE* f = _wfopen(raw, L"wb+");
    u64 start = time_qpc(1000000);
    u32 bytes = evtc_write(f, &job);
    // Closing inside the timed span counts the flush of buffered bytes, and the zip step below
    // reads the file by its path.
    fclose(f);
    f64 write_seconds = seconds_since(start);

    char* raw_utf8 = wide_to_utf8(raw);
    char archive[MAX_PATH + 16];
    snprintf(archive, sizeof archive, "%s.tmp.zip", raw_utf8);
    start = time_qpc(1000000);
    zip_archive* zip = zip_open(archive, 6, 'w');
    zip_entry_open(zip, "kelvra_bench_log");
    zip_entry_fwrite(zip, raw_utf8);
    zip_entry_close(zip);
    int zipped = zip_close(zip);
    f64 zip_seconds = seconds_since(start);

    printf("%-48s %10.3f s (%u bytes)\n", "evtc_write, 200 rows, 3000 skills, 2M events", write_seconds, bytes);
    // The rate divides the raw bytes, not the packed ones, by the zip time.
    printf("%-48s %10.3f s (%.1f MB/s)%s\n", "zip step, deflate level 6", zip_seconds,
           bytes / 1e6 / zip_seconds, zipped == ZIP_LAYER_OK ? "" : " FAILED");
    printf("writer vs zip step: the writer is %.1f times faster\n", zip_seconds / write_seconds);
    printf("gzip-compare: %s\n", raw_utf8);
    // Only the archive is deleted; the raw file has to outlive the run for the gzip comparison.
    DeleteFileA(archive);
    mem_free(raw_utf8);
    return 0;
}
