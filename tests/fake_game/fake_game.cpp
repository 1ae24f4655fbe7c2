/*
 * Builds game objects in heap blocks, supplies recording or faulting functions to stand behind
 * game addresses, and reads back what the code under test did with them. A scenario runs from
 * begin to end: blocks made through fake_object collect in one list that the end frees, so an
 * address from one scenario must not be used in the next. The page pair and the system objects are
 * built once and stay for the process. Calls to the supplied functions leave their traces in
 * global records that begin resets, and log lines are read back relative to a mark that begin
 * takes last.
 */
#include "fake_game/fake_world.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "crash/exception_filter.h"
#include "host/game_calls.h"
#include "host/game_readers.h"
#include "host/text_queue.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/slot_ring.h"
#include "runtime/time.h"
#include "system/system_start.h"

#include <algorithm>
#include <cmath>

fake_calls g_fake_calls;
fake_timing g_fake_timing;
u32 fake_clock_ms;

namespace {

#define FAKE_PAGE_BYTES 4096

struct fake_world {
    std::vector<void*> blocks;  // freed at the end of the scenario
    u8* pages = nullptr;        // a readable page, then a no-access page
    void* log_marks[LOG_CHANNELS] = {}; // the newest record of each channel at begin
    char* saved_wine = nullptr;
    skill_row* context_skills = nullptr; // the combat context's own one-row table
    bool running = false;
};
fake_world world;

void system_objects_once()
{
    static bool built = false;
    if (built)
        return;
    built = true;
    system_objects_init();
    // Taken before a scenario can install its own rows; begin and end both put this pointer back.
    world.context_skills = g_combat.skills;
    world.pages = (u8*)VirtualAlloc(nullptr, 2 * FAKE_PAGE_BYTES, MEM_RESERVE | MEM_COMMIT,
                                    PAGE_READWRITE);
    DWORD old;
    VirtualProtect(world.pages + FAKE_PAGE_BYTES, FAKE_PAGE_BYTES, PAGE_NOACCESS, &old);
}

void free_request_list(text_request* r)
{
    while (r) {
        // Read before the free, because the link lies inside the request.
        text_request* next = r->next;
        mem_free(r);
        r = next;
    }
}

} // namespace

const char* fake_wine_version()
{
    typedef const char* (*wine_get_version_fn)();
    static const char* version = [] {
        // Only Wine's ntdll exports this name, so on Windows the lookup gives null and so does the
        // function. The static keeps the first answer.
        auto fn = (wine_get_version_fn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                                             "wine_get_version");
        return fn ? fn() : nullptr;
    }();
    return version;
}

void fake_game_begin()
{
    system_objects_once();
    world.running = true;
    // A world starts with nothing found, captured or reported by the hooks.
    g_core.hooks = core_hooks{};
    g_core.fault_count = 0;
    thread_faults_silent_set(0);
    g_fake_calls = fake_calls{};
    g_fake_timing = fake_timing{};
    g_combat.skills = world.context_skills;
    g_combat.skill_count = 0;
    memset(g_combat.effect_codes, 0, sizeof g_combat.effect_codes);
    memset(g_combat.content_refs, 0, sizeof g_combat.content_refs);
    memset(world.pages, 0, FAKE_PAGE_BYTES);
    // Begin and end must pair: a second begin without an end would save the replaced value here,
    // and the original would be lost.
    world.saved_wine = g_core.wine_version;
    g_core.wine_version = (char*)fake_wine_version();
    fake_log_mark();
}

void fake_game_end()
{
    g_core.hooks = core_hooks{};
    cs_enter(&g_text_queue.lock);
    // The list is detached under the lock and freed after it, so the lock isn't held during the
    // frees.
    text_request* left = g_text_queue.head;
    g_text_queue.head = nullptr;
    cs_leave(&g_text_queue.lock);
    free_request_list(left);
    // Comes before the blocks are freed, since rows from fake_skill_table live in one of them and
    // g_combat would otherwise point at freed memory.
    g_combat.skills = world.context_skills;
    g_combat.skill_count = 0;
    for (void* b : world.blocks)
        mem_free(b);
    world.blocks.clear();
    thread_faults_silent_set(0);
    game_effect_set_owner_check(nullptr);
    time_set_sources(nullptr, nullptr);
    g_core.wine_version = world.saved_wine;
    world.running = false;
}

static u32 fake_clock_source()
{
    return fake_clock_ms;
}

void fake_clock_start(u32 ms)
{
    fake_clock_ms = ms;
    time_set_sources(fake_clock_source, nullptr);
}

u64 fake_object(u32 bytes)
{
    void* block = mem_alloc(bytes);
    world.blocks.push_back(block);
    return (u64)block;
}

u64 fake_vtable(u64 object, u32 bytes)
{
    u64 table = fake_object(bytes);
    fake_put<u64>(object, 0, table);
    return table;
}

void fake_slot(u64 table, u32 offset, const void* function)
{
    fake_put<u64>(table, offset, (u64)function);
}

u64 fake_noaccess()
{
    system_objects_once();
    return (u64)(world.pages + FAKE_PAGE_BYTES);
}

u64 fake_object_straddling(u32 offset, u32 width)
{
    u32 readable = width / 2;
    // Places the object so that the field's second half starts at the page border. With offset 12
    // and width 2, one byte is readable: the object starts 13 bytes before the border and the
    // field 1 byte before it. Width 1 halves to 0, which puts the field on the border itself.
    return fake_noaccess() - readable - offset;
}

void fake_address(u32 index, u64 value)
{
    g_core.hooks.game_addresses[index] = value;
}

u64 fake_record(u64 a, u64 b, u64 c, u64 d)
{
    g_fake_calls.count++;
    g_fake_calls.args[0] = a;
    g_fake_calls.args[1] = b;
    g_fake_calls.args[2] = c;
    g_fake_calls.args[3] = d;
    return g_fake_calls.result;
}

f32 fake_record_f32(u64 a, u64 b, u64 c, u64 d)
{
    fake_record(a, b, c, d);
    return g_fake_calls.result_f32;
}

u64 fake_fault(u64 a, u64 b, u64 c, u64 d)
{
    fake_record(a, b, c, d);
    // The call is recorded first, so a test can still see it after the fault. The volatile read
    // keeps the compiler from dropping the access.
    return *(volatile u64*)fake_noaccess();
}

u64 fake_cast_timing(u64 record, u64 definition_holder, u64 phase)
{
    fake_timing& t = g_fake_timing;
    u32 n = t.calls++;
    // Two slots are used in turn: calls 0 and 1 fill slots 0 and 1, and a third call overwrites
    // slot 0.
    t.definitions[n & 1] = *(u64*)definition_holder;
    t.phases[n & 1] = phase;
    if (phase == 0) {
        f32 end_a, end_b;
        memcpy(&end_a, (const void*)(record + 36), sizeof end_a);
        memcpy(&end_b, (const void*)(record + 40), sizeof end_b);
        // Judges the record as the caller prepared it, from values copied out before the writes
        // below replace them.
        if (std::isinf(end_a) && std::isinf(end_b) && *(u64*)record == 0)
            t.records_prepared++;
        memcpy((void*)(record + 36), &t.end_a, sizeof t.end_a);
        memcpy((void*)(record + 40), &t.end_b, sizeof t.end_b);
        memcpy((void*)(record + 44), &t.value, sizeof t.value);
        g_core.hooks.captured_timing_object = t.timing_first;
    } else {
        // Faults before the capture changes, so the object captured by an earlier phase 0 call
        // stays in place.
        if (t.fault_second)
            return *(volatile u64*)fake_noaccess();
        g_core.hooks.captured_timing_object = t.timing_second;
    }
    return 0;
}

u64 fake_timing_object(const std::vector<std::pair<u8, u16>>& entries)
{
    // The extra byte keeps the request above zero for an empty list. Entries are packed, so the
    // u16 sits at an odd offset in the first one, and fake_put's memcpy copes with that.
    u64 array = fake_object((u32)entries.size() * SKILL_TIMING_ENTRY_BYTES + 1);
    for (size_t i = 0; i < entries.size(); i++) {
        fake_put<u8>(array + SKILL_TIMING_ENTRY_BYTES * i, 0, entries[i].first);
        fake_put<u16>(array + SKILL_TIMING_ENTRY_BYTES * i, 1, entries[i].second);
    }
    u64 object = fake_object(64);
    fake_put<u64>(object, 48, array);
    fake_put<u32>(object, 44, (u32)entries.size());
    return object;
}

u64 fake_skill_definition(u32 id)
{
    u64 effect_data = fake_object(128);
    fake_put<u8>(effect_data, 114, 0x2A);
    u64 def = fake_object(128);
    fake_put<u32>(def, 40, id);
    fake_put<u16>(def, 88, 0x0301);
    fake_put<u64>(def, 96, effect_data);
    return def;
}

static u32 owner_checks_left;

static bool owner_valid_while_counting(const agent*)
{
    if (owner_checks_left == 0)
        return false;
    // A count of 2 answers true, true, then false from there on; FAKE_OWNER_ALWAYS is never
    // counted down.
    if (owner_checks_left != FAKE_OWNER_ALWAYS)
        owner_checks_left--;
    return true;
}

void fake_effect_owner_valid_for(u32 checks)
{
    owner_checks_left = checks;
    game_effect_set_owner_check(owner_valid_while_counting);
}

skill_row* fake_skill_table(u32 count)
{
    auto* rows = (skill_row*)fake_object(count * sizeof(skill_row));
    for (u32 i = 0; i < count; i++)
        rows[i].id = i;
    g_combat.skills = rows;
    g_combat.skill_count = count;
    return rows;
}

void fake_log_mark()
{
    for (u32 channel = 0; channel < LOG_CHANNELS; channel++)
        world.log_marks[channel] = slot_ring_prev(g_message_log.channels[channel], nullptr, nullptr);
}

std::vector<std::string> fake_log_lines(u32 channel)
{
    std::vector<std::string> out;
    if (channel >= LOG_CHANNELS)
        return out;
    slot_ring* ring = g_message_log.channels[channel];
    cs_enter(&g_message_log.lock);
    void* start = slot_ring_prev(ring, nullptr, nullptr);
    // Walks from the newest record back to the mark, which is itself left out. A null mark, from a
    // channel that was empty then, lets the walk run until the ring or the text ends.
    for (void* s = start; s && s != world.log_marks[channel]; s = slot_ring_prev(ring, s, start)) {
        auto* record = (log_record*)s;
        if (!record->text[0])
            break;
        // Copies the text while the lock is held, so the result doesn't depend on the ring
        // afterwards.
        out.push_back(record->text);
    }
    cs_leave(&g_message_log.lock);
    // The walk collected the newest line first; callers get the oldest first.
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<std::string> fake_status_lines()
{
    return fake_log_lines(LOG_CHANNEL_STATUS);
}
