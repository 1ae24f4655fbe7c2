/*
 * Runs evtc_write against a fake game and checks the bytes it leaves on disk. A test fills the
 * job's row and event pools and the skill table in g_combat, the fixture writes the job to a file,
 * and evtc_read turns that file back into agents, skills and events to compare. Game lookups made
 * during the write are answered from maps at namespace scope, which the fixture empties before
 * each test. Writing also appends records to the job's own event pool, so a second write in one
 * test starts from a changed list unless the pool is cleared. Tests also change g_combat and
 * g_core, which outlive them, and put the fields back.
 */
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/skill_table.h"
#include "evtc/evtc_format.h"
#include "evtc/evtc_writer.h"
#include "evtc/log_save.h"
#include "fake_game/fake_game.h"
#include "host/game_addresses.h"
#include "runtime/core.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/time.h"
#include "stats/skill_facts.h"
#include "support/evtc_reader.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <map>

namespace {

// Skill definitions the fake game hands out, by id.
std::map<u32, u64> definitions;
// Answers for content type 60 only; another type or an unregistered id gives 0. Looking up with
// find instead of the index operator keeps a miss from adding an empty entry to the map.
u64 content_def(u64, u64 type, u64 id)
{
    auto found = definitions.find((u32)id);
    return type == 60 && found != definitions.end() ? found->second : 0;
}

std::map<u32, u64> effect_entries; // content type 177
std::map<u32, u64> marker_entries; // content type 284
// Any type but 177 selects the marker map here, so the return has to test the type again: without
// that, type 60 with id 3 would get the entry of marker 3.
u64 content_entry(u64, u64 type, u64 id)
{
    const std::map<u32, u64>& entries = type == 177 ? effect_entries : marker_entries;
    auto found = entries.find((u32)id);
    return (type == 177 || type == 284) && found != entries.end() ? found->second : 0;
}

// Kept at namespace scope because game_context is registered as a plain function pointer and can't
// carry state of its own. SetUp gives it a new object for each test.
u64 context_object;
u64 game_context() { return context_object; }

// Builds a player row with raw column values, which the writer later replaces by normalised ones.
// The rest of the row is zero, and snprintf cuts a name that doesn't fit while still ending it
// with a null.
evtc_agent player(u64 serial, i16 a, i16 b, i16 c, i16 d, const char* name)
{
    evtc_agent row = {};
    row.serial = serial;
    row.class_id = 1;
    row.elite = 0;
    row.column_a = a;
    row.column_b = b;
    row.column_c = c;
    row.column_d = d;
    row.squad = 2;
    snprintf(row.name, sizeof row.name, "%s", name);
    return row;
}

// Puts EVTC_NOT_A_PLAYER in elite, which sets the row apart from a player's, so its columns must
// come through a write unchanged. Columns C and D get fixed non-zero values so that a test can see
// whether they were touched.
evtc_agent npc(u64 serial, u32 species, i16 a)
{
    evtc_agent row = {};
    row.serial = serial;
    row.class_id = species;
    row.elite = EVTC_NOT_A_PLAYER;
    row.column_a = a;
    row.column_c = 5;
    row.column_d = 6;
    snprintf(row.name, sizeof row.name, "npc%u", species);
    return row;
}

// Leaves kind at 0, which lets a test pick the hits out of a log that also holds the writer's
// records. The skip and value flags are 0 too, so the event is written whether or not a row
// matches it.
combat_event hit(u64 src, u64 dst, u32 skill, i32 value)
{
    combat_event e = {};
    e.time = 1000;
    e.src = src;
    e.dst = dst;
    e.skill_id = skill;
    e.value = value;
    e.category = CATEGORY_DIRECT_HIT;
    return e;
}

// Owns the two pools the job points at and the path of the output file. The job borrows g_combat,
// so changes a test makes to that table are seen by the writer without being copied into the job.
struct evtc_writer_test : fake_game_test {
    log_save_context job = {};
    std::wstring path;
    // The base is set up first here and torn down last in TearDown, so the fake objects and
    // functions are registered and used within the base's lifetime.
    void SetUp() override
    {
        fake_game_test::SetUp();
        definitions.clear();
        effect_entries.clear();
        marker_entries.clear();
        context_object = fake_object(256);
        // The offset 200 must equal the value registered below for GAME_ADDR_CONTENT_ROOT_FIELD,
        // since that is where a reader of the context looks for the root pointer.
        fake_put<u64>(context_object, 200, fake_object(64));
        fake_function(GAME_ADDR_CONTEXT, (const void*)game_context);
        fake_address(GAME_ADDR_CONTENT_ROOT_FIELD, 200);
        fake_function(GAME_ADDR_CONTENT_DEF, (const void*)content_def);
        fake_function(GAME_ADDR_CONTENT_ENTRY, (const void*)content_entry);
        // Ids 0 to 999 have a row. Tests rely on this bound: 873 is inside the table, 5492 is
        // outside.
        fake_skill_table(1000);
        job.events = pool_create(64, sizeof(combat_event), nullptr, nullptr);
        job.rows = pool_create(16, sizeof(evtc_agent), nullptr, nullptr);
        job.combat = &g_combat;
        job.target_species = 15438;
        path = test_file_path(L"writer.evtc");
    }
    void TearDown() override
    {
        pool_free(job.events);
        pool_free(job.rows);
        // g_combat survives the test, so a limit left set would make a later test's log look for
        // content ids it doesn't expect.
        g_combat.effect_id_limit = g_combat.marker_id_limit = 0;
        DeleteFileW(path.c_str());
        fake_game_test::TearDown();
    }
    void add_row(const evtc_agent& row) { pool_add(job.rows, &row); }
    void add_event(const combat_event& e) { pool_add(job.events, &e); }
    // Opening with wb+ empties the file, so each call leaves just its own output, and closing it
    // before the read flushes what is still buffered. The optional count is the writer's return
    // value, the number of bytes written.
    evtc_read_log write_and_read(u32* written = nullptr)
    {
        FILE* f = _wfopen(path.c_str(), L"wb+");
        u32 n = evtc_write(f, &job);
        fclose(f);
        if (written)
            *written = n;
        return evtc_read(test_file_read(path.c_str()));
    }
    // Fills in a row as if the game had already delivered the name. The id must be below the
    // table's skill count, and the name with its null must fit in SKILL_NAME_BYTES because strcpy
    // doesn't check.
    void name_skill(u32 id, const char* name)
    {
        skill_row* row = &g_combat.skills[id];
        row->name = (char*)fake_object(SKILL_NAME_BYTES);
        strcpy(row->name, name);
        row->name_state = NAME_STATE_ARRIVED;
    }
};

} // namespace

TEST_F(evtc_writer_test, header_rows_skills_and_events)
{
    add_row(player(2001, 20, 100, 80, 70, "Player One"));
    add_row(player(2002, 13, 60, 81, 71, "Player Two"));
    add_row(npc(2003, 15438, 1500));
    combat_event start = {};
    start.src = LOG_SIGNATURE;
    start.kind = KIND_LOG_START;
    add_event(start);
    // Skill 5492 lies past the 1000 rows of the table, so the event itself is kept but the id gets
    // no entry in the skill list.
    add_event(hit(2001, 2003, 5492, 900));
    add_event(hit(2002, 2003, 123, 400));
    name_skill(492, "unused"); // a named row the log does not use
    name_skill(123, "Strike");

    u32 written = 0;
    evtc_read_log log = write_and_read(&written);
    ASSERT_TRUE(log.ok) << log.error;
    EXPECT_EQ(written, (u32)test_file_read(path.c_str()).size());
    EXPECT_STREQ(log.magic, "EVTC");
    EXPECT_EQ(log.build_date, "20240627");
    EXPECT_EQ(log.revision, 1);
    EXPECT_EQ(log.target_species, 15438);
    EXPECT_EQ(log.header_last, 0);

    ASSERT_EQ(log.agents.size(), 3u);
    EXPECT_EQ(log.agents[0].name, "Player One");
    EXPECT_EQ(log.agents[2].class_id, 15438u);
    EXPECT_EQ(log.agents[2].column_a, 1500) << "non-player columns keep their values";

    // Fixed ids below the skill count, and every id the events use.
    std::vector<u32> ids;
    for (auto& s : log.skills)
        ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<u32>{0, 123, 717, 718, 719, 723, 725, 726, 736, 738, 742, 861, 873}))
        << "id 0 of the header event, the strike's skill and the fixed ids; 5492 is beyond the table";
    // The list is in ascending id order, so index 1 is 123 and index 2 is 717, the first fixed id.
    // 492 has a name but no event uses it, so it is absent.
    EXPECT_EQ(log.skills[1].name, "Strike");
    EXPECT_EQ(log.skills[2].name, "717") << "a skill the game has not named is its id";

    ASSERT_GE(log.events.size(), 4u);
    EXPECT_EQ(log.events[0].kind, KIND_LOG_START);
    EXPECT_EQ(log.events[0].src, LOG_SIGNATURE);
    EXPECT_EQ(log.events[1].value, 900);
    EXPECT_EQ(log.events[2].skill_id, 123u);
    const evtc_read_event& end = log.events.back();
    EXPECT_EQ(end.kind, KIND_LOG_END);
    EXPECT_EQ(end.src, LOG_SIGNATURE);
    // Between the fight's events and the end: each logged skill's data (kind
    // 32 for these, no buffs) and the one note of missing reference values.
    size_t skill_data = 0, notes = 0;
    // Starts at 3 to pass the three events added above and stops one short of the last, which is
    // the log end. What remains was appended by the writer.
    for (size_t i = 3; i + 1 < log.events.size(); i++) {
        skill_data += log.events[i].kind == KIND_SKILL_DATA_32;
        if (log.events[i].kind == KIND_NOTES) {
            notes++;
            EXPECT_STREQ((const char*)log.events[i].raw, "sim incomplete");
        }
    }
    // No skill here has the buff flag, so each of the 13 listed skills gets exactly one record of
    // kind 32.
    EXPECT_EQ(skill_data, log.skills.size());
    EXPECT_EQ(notes, 1u);
}

// The writer reads the skill table of the context the log came from, not
// the global one beside it.
TEST_F(evtc_writer_test, the_skill_table_comes_from_the_jobs_context)
{
    add_row(player(2001, 20, 100, 80, 70, "Player One"));
    add_event(hit(2001, 2001, 123, 400));
    name_skill(123, "Strike");
    // Shares its rows with g_combat and differs in the count, so a writer that took the count from
    // the global table would list 123 and fail the check. The object is static and keeps its
    // contents if the test is repeated in one process, hence the memset.
    static combat_context other;
    memset(&other, 0, sizeof other);
    other.skills = g_combat.skills;
    other.skill_count = 100; // 123 and the fixed ids lie beyond it
    job.combat = &other;
    evtc_read_log log = write_and_read();
    ASSERT_TRUE(log.ok) << log.error;
    std::vector<u32> ids;
    for (auto& s : log.skills)
        ids.push_back(s.id);
    EXPECT_EQ(ids, std::vector<u32>{}) << "nothing the log uses lies in that table";
    // The writer appends to the list it writes: start again from the hit.
    pool_clear(job.events);
    add_event(hit(2001, 2001, 123, 400));
    job.combat = &g_combat;
    log = write_and_read();
    ASSERT_TRUE(log.ok) << log.error;
    EXPECT_EQ(log.skills.size(), 12u) << "the global table of 1000 skills holds 123 and the eleven fixed ids below it";
}

TEST_F(evtc_writer_test, player_columns_are_normalised_at_the_boundaries)
{
    // Column A maximum 30: 20 is exactly two thirds (ratio 1.5, reads 10),
    // 19 is below (0); B's maximum stays at its floor 71; C and D.
    add_row(player(1, 30, 71, 0, -5, "max"));
    add_row(player(2, 20, 48, 71, 71, "two thirds"));
    // In column B, 71/48 is about 1.48 and reads 10, while 71/47 is about 1.51 and reads 0. Column
    // C has the maximum 72, so 71 still reads 10; column D has the maximum 200, and 200/71 is
    // about 2.8, so the same 71 reads 0 there.
    add_row(player(3, 19, 47, 72, 200, "below"));
    add_row(npc(4, 7, 3));
    evtc_read_log log = write_and_read();
    ASSERT_TRUE(log.ok);
    struct { i16 a, b, c, d; } expected[] = {{10, 10, 0, 0}, {10, 10, 10, 0}, {0, 0, 10, 10}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(log.agents[i].column_a, expected[i].a) << i;
        EXPECT_EQ(log.agents[i].column_b, expected[i].b) << i;
        EXPECT_EQ(log.agents[i].column_c, expected[i].c) << i;
        EXPECT_EQ(log.agents[i].column_d, expected[i].d) << i;
    }
    EXPECT_EQ(log.agents[3].column_a, 3) << "the non-player row is left as built";
    EXPECT_EQ(log.agents[3].column_d, 6);
}

// An event with skip_log set is dropped unless log_if_agent_row is set too and one of its sides
// names a row. A side flagged as a value doesn't count as a serial, even when the number happens
// to equal one.
TEST_F(evtc_writer_test, events_are_linked_to_rows_or_skipped)
{
    add_row(player(2001, 10, 10, 10, 10, "p"));
    // Serials start at 2000 and health, barrier and maximum health values run
    // past 10000, so a value side often equals some row's serial.
    struct { u64 src, dst; u8 skip_log, log_if_row, src_is_value, dst_is_value; bool written; } cases[] = {
        {2001, 9, 1, 1, 0, 0, true},     // linked by source
        {9, 2001, 1, 1, 0, 0, true},     // linked by target
        {0, 0, 1, 1, 0, 0, true},        // linked once the log has a row
        {9, 9, 1, 1, 0, 0, false},       // no row of it
        {9, 9, 1, 0, 0, 0, false},       // skipped
        {9, 9, 0, 0, 0, 0, true},        // plain
        {9, 2001, 1, 1, 0, 1, false},    // a health of 20.01 % is no agent
        {2001, 9, 1, 1, 1, 0, false},    // nor is a value in the source
        {2001, 2001, 1, 1, 0, 1, true},  // the agent's own value: linked by source
    };
    u32 count = sizeof cases / sizeof cases[0];
    std::vector<i32> expected;
    for (u32 i = 0; i < count; i++) {
        // The value 100 + i marks each case, so the list of surviving values shows which case went
        // wrong: a stray 106 would be the seventh row, the health value.
        combat_event e = hit(cases[i].src, cases[i].dst, 1, (i32)(100 + i));
        e.skip_log = cases[i].skip_log;
        e.log_if_agent_row = cases[i].log_if_row;
        e.src_is_value = cases[i].src_is_value;
        e.dst_is_value = cases[i].dst_is_value;
        add_event(e);
        if (cases[i].written)
            expected.push_back((i32)(100 + i));
    }
    evtc_read_log log = write_and_read();
    ASSERT_TRUE(log.ok);
    std::vector<i32> values;
    // Kind 0 leaves just the hits; the skill data, notes and log end that the writer appends have
    // other kinds.
    for (auto& e : log.events)
        if (e.kind == 0)
            values.push_back(e.value);
    EXPECT_EQ(values, expected);

    // Without rows the 0/0 event has nothing to link to.
    pool_clear(job.rows);
    pool_clear(job.events);
    combat_event lone = hit(0, 0, 1, 7);
    lone.skip_log = lone.log_if_agent_row = 1;
    add_event(lone);
    log = write_and_read();
    for (auto& e : log.events)
        EXPECT_NE(e.value, 7);
}

// Follows a buff from the game's structures to its records: one of kind 30 for the skill, then one
// of kind 31 for each fact that applies to the current game mode.
TEST_F(evtc_writer_test, buff_skills_carry_their_data_and_facts)
{
    // The definition holds the buff flag at 88 and a pointer to the effect at 96; the value 4242
    // at 112 in the effect ends up at offset 32 of the kind 30 record.
    u64 definition = fake_object(128), effect = fake_object(512);
    fake_put<u16>(definition, 88, 1); // the buff flag
    fake_put<u64>(definition, 96, effect);
    fake_put<u32>(effect, 112, 4242);
    definitions[740] = definition;
    skill_row* row = &g_combat.skills[740];
    row->definition = definition;
    row->max_stacks = 25;
    row->buff_class = 3;
    row->stacking_kind = 1;
    row->buff_category = 77;
    // A category slot that equals the row's buff_category sets a byte in the record. Slot 2
    // matches here and sets byte 58; slot 0 doesn't, so byte 57 stays 0.
    g_combat.category_refs[2] = 77; // the category of skill 27737
    // The table row will point at this local array, so it has to stay in scope until the write is
    // done.
    fact_modifier facts[3] = {};
    facts[0].formula_kind = 41;
    facts[0].value = 0.25f;
    facts[0].requirement_type = 60;
    facts[0].requirement = 736;
    facts[1].mode = 3; // World versus World only: not on this map
    facts[2].slot = 7;
    row->facts = facts;
    row->fact_count = 3;
    row->facts_parsed = FACTS_PARSED; // the fields stand for a parse already made

    combat_event buff = {};
    buff.skill_id = 740;
    buff.buff = 1;
    buff.value = 5000;
    buff.category = CATEGORY_BUFF_APPLY;
    add_event(buff);
    evtc_read_log log = write_and_read();
    ASSERT_TRUE(log.ok);
    std::vector<const evtc_read_event*> data;
    for (auto& e : log.events)
        if (e.skill_id == 740 && (e.kind == KIND_SKILL_DATA_30 || e.kind == KIND_SKILL_DATA_31))
            data.push_back(&e);
    ASSERT_EQ(data.size(), 3u) << "one kind 30 and the two facts of this game mode";
    EXPECT_EQ(data[0]->kind, KIND_SKILL_DATA_30);
    EXPECT_EQ(data[0]->overstack, 4242u) << "the effect value at 32";
    EXPECT_EQ(data[0]->src_master_id, 25) << "the maximum stack count at 44";
    EXPECT_EQ(data[0]->raw[57], 0);
    EXPECT_EQ(data[0]->raw[58], 1);
    EXPECT_EQ(data[0]->raw[59], 3);
    EXPECT_EQ(data[0]->raw[60], 1);
    // The fact's fields are stored as floats whatever their type in fact_modifier, so the integers
    // 41 and 736 come back as 41.0 and 736.0. memcpy reads them from the byte array without
    // alignment or aliasing trouble.
    f32 v;
    memcpy(&v, data[1]->raw + 0, 4);
    EXPECT_EQ(v, 41.0f);
    memcpy(&v, data[1]->raw + 12, 4);
    EXPECT_EQ(v, 0.25f);
    memcpy(&v, data[1]->raw + 32, 4);
    EXPECT_EQ(v, 736.0f);
    EXPECT_EQ(data[1]->raw[60], 2) << "a skill requirement";
    memcpy(&v, data[2]->raw + 4, 4);
    EXPECT_EQ(v, 7.0f);
}

TEST_F(evtc_writer_test, effect_ids_notes_and_the_end)
{
    // The limit is exclusive: 42 and 43 are below it and can be looked up, while 100 is the first
    // id outside.
    g_combat.effect_id_limit = 100;
    u64 entry = fake_object(64);
    // Bytes 1 to 16 make the copy easy to place: the entry fills record offsets 8 to 23, so raw[8]
    // is 1 and raw[23] is 16.
    for (u8 i = 0; i < 16; i++)
        fake_put<u8>(entry, i, (u8)(i + 1));
    effect_entries[42] = entry;
    combat_event placed = {};
    placed.kind = KIND_PLACED_EFFECT;
    placed.category = CATEGORY_STATE_CHANGE;
    placed.skill_id = 42;
    add_event(placed);
    combat_event unknown = placed;
    unknown.skill_id = 43; // no content entry: no record
    add_event(unknown);
    combat_event beyond = placed;
    beyond.skill_id = 100; // outside the marks
    add_event(beyond);
    job.runon_species = 16246;
    g_core.qpc_variance = 1;

    evtc_read_log log = write_and_read();
    // Reset before the first ASSERT, which returns from the test on failure and would leave the
    // variance set for the tests that follow.
    g_core.qpc_variance = 0;
    ASSERT_TRUE(log.ok);
    std::vector<std::string> notes;
    const evtc_read_event* effect = nullptr;
    for (auto& e : log.events) {
        if (e.kind == KIND_NOTES)
            notes.push_back((const char*)e.raw);
        if (e.kind == KIND_CONTENT_ID) {
            EXPECT_EQ(effect, nullptr) << "one record per marked id with an entry";
            effect = &e;
        }
    }
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->skill_id, 42u);
    EXPECT_EQ(effect->raw[8], 1);
    EXPECT_EQ(effect->raw[23], 16);
    // The order matters as well as the text: the species note comes first, then the timer note,
    // and the note on missing reference values last.
    EXPECT_EQ(notes, (std::vector<std::string>{"possible run-on species 16246", "qpc timer variance",
                                               "sim incomplete"}));
    EXPECT_EQ(log.events.back().kind, KIND_LOG_END);
    EXPECT_EQ(log.skills.size(), 11u) << "state changes other than 18 and 49 mark no skill";
}

// The empty file is created first because opening a missing file for reading gives no stream at
// all. The result must be 0 and the file must still be empty.
TEST_F(evtc_writer_test, a_failed_write_returns_zero)
{
    add_row(player(1, 1, 1, 1, 1, "p"));
    // A stream opened for reading only: every write fails.
    test_file_write(L"writer.evtc", "", 0);
    FILE* f = _wfopen(path.c_str(), L"rb");
    EXPECT_EQ(evtc_write(f, &job), 0u);
    fclose(f);
    EXPECT_EQ(test_file_read(path.c_str()).size(), 0u);
}

namespace {
// A disk with room for the header alone: later writes fall short.
size_t header_room;
// Counts whole items as fwrite does, so a partly written item is reported as missing: with 10
// bytes of room and one item of 64, 10 bytes reach the file and the result is 10/64 = 0. Once the
// room is used up it returns 0 without touching the file.
size_t write_header_only(const void* buffer, size_t size, size_t count, FILE* file)
{
    size_t n = size * count < header_room ? size * count : header_room;
    header_room -= n;
    return n ? fwrite(buffer, 1, n, file) / size : 0;
}
} // namespace

// A job whose write failed past the header (a full disk) is written again
// at another place: the lists were made final once, so the second file has
// each column normalised once, the writer's records once and one log end,
// and a third write gives the same bytes.
TEST_F(evtc_writer_test, a_job_written_again_gives_the_same_file)
{
    add_row(player(1, 30, 71, 0, 0, "max"));
    add_row(player(2, 19, 71, 71, 71, "below"));
    add_row(npc(3, 7, 3));
    add_event(hit(1, 3, 5, 100));
    add_event(hit(2, 3, 6, 200));
    job.runon_species = 16246;
    u32 events_before = pool_count(job.events);

    FILE* f = _wfopen(path.c_str(), L"wb+");
    header_room = EVTC_HEADER_BYTES;
    // The replacement stays in force for every later write until nullptr brings back the normal
    // one, so it must be undone before write_and_read below.
    evtc_write_set_file_write(write_header_only);
    EXPECT_EQ(evtc_write(f, &job), 0u) << "the events did not fit";
    evtc_write_set_file_write(nullptr);
    fclose(f);
    EXPECT_EQ(test_file_read(path.c_str()).size(), (size_t)EVTC_HEADER_BYTES);
    u32 events_after_first = pool_count(job.events);
    EXPECT_GT(events_after_first, events_before) << "the writer's records were appended";

    u32 second_length = 0;
    std::vector<u8> second;
    evtc_read_log log = write_and_read(&second_length);
    // Kept as a copy because the third write overwrites the same file.
    second = test_file_read(path.c_str());
    ASSERT_TRUE(log.ok) << log.error;
    EXPECT_EQ(second_length, second.size());
    EXPECT_EQ(pool_count(job.events), events_after_first) << "nothing appended twice";
    // The maximum 71 reads 10 after one pass. A second pass would compare that 10 with the floor
    // of 71, a ratio of 7.1, and give 0.
    EXPECT_EQ(log.agents[0].column_b, 10) << "normalised once (twice would read 0)";
    EXPECT_EQ(log.agents[1].column_a, 0);
    u32 ends = 0, notes = 0, skill_data = 0;
    for (auto& e : log.events) {
        ends += e.kind == KIND_LOG_END;
        notes += e.kind == KIND_NOTES && strcmp((const char*)e.raw, "possible run-on species 16246") == 0;
        skill_data += e.kind == KIND_SKILL_DATA_32 && e.skill_id == 5;
    }
    EXPECT_EQ(ends, 1u);
    EXPECT_EQ(notes, 1u);
    EXPECT_EQ(skill_data, 1u);
    EXPECT_EQ(log.skills.size(), 2u + 11u) << "the fight's two skills and the fixed ones below the skill count";

    write_and_read();
    // The log end carries clock values, so equal bytes also show that the end record from the
    // first attempt is reused and not stamped again.
    EXPECT_EQ(test_file_read(path.c_str()), second) << "the same bytes again";
}

// The records the writer appends, each compared whole with the bytes a reader
// of the format expects at each offset.
namespace {
// Builds an expected record from zeroes, so each byte a test doesn't set is checked to be 0. The
// type given to at decides how many bytes are written, and offset plus that size must stay within
// 64. It returns the record itself so that calls can be chained.
struct record64 {
    u8 b[64] = {};
    template <typename T> record64& at(u32 offset, T v)
    {
        memcpy(b + offset, &v, sizeof v);
        return *this;
    }
};

// Gives two digits per byte, so in a failed comparison the byte at offset n is found at characters
// 2n and 2n + 1.
std::string hex(const u8* p)
{
    std::string s;
    char digits[4];
    for (int i = 0; i < 64; i++) {
        snprintf(digits, sizeof digits, "%02x", p[i]);
        s += digits;
    }
    return s;
}
} // namespace

// Sets up a buff, two plain skills, two content ids and each note condition, then compares the
// appended records byte for byte. Distinct numbers in the source fields make a swapped or shifted
// field visible.
TEST_F(evtc_writer_test, every_appended_record_holds_its_fields_at_their_offsets)
{
    // A buff with one fact per requirement rule.
    u64 buff_definition = fake_object(128), buff_effect = fake_object(512);
    fake_put<u16>(buff_definition, 88, 1);
    fake_put<u64>(buff_definition, 96, buff_effect);
    fake_put<u32>(buff_effect, 112, 4242);
    definitions[740] = buff_definition;
    skill_row* buff = &g_combat.skills[740];
    buff->definition = buff_definition;
    buff->max_stacks = 25;
    buff->buff_class = 3;
    buff->stacking_kind = 2;
    buff->buff_category = 77;
    g_combat.category_refs[0] = 77; // skill 762: byte 57
    g_combat.category_refs[2] = 77; // skill 27737: byte 58
    g_combat.category_refs[3] = 77; // skill 31413: byte 61
    // With the base at 100, types 106, 103 and 113 are the base plus 6, 3 and 13, each with its
    // own conversion of the requirement. Type 60 is a skill requirement apart from the base; 101
    // and 50 match no rule, so their records hold 0 at offsets 32 and 60.
    g_combat.fact_type_refs[16] = 100; // the requirement base
    f32 bits_source = 1.25f;
    u32 float_bits;
    memcpy(&float_bits, &bits_source, 4);
    const u32 types[] = {60, 106, 103, 113, 101, 50};
    const u32 requirements[] = {736, float_bits, 0xFFFFFFF0u, (u32)-5, 9, 9};
    fact_modifier facts[6] = {};
    for (u32 i = 0; i < 6; i++) {
        // The fields don't land in one unbroken run: 11 and 12 go to offsets 24 and 28, 13 and 14
        // to 40 and 44. The gap between holds the requirement at 32 and the skill id at 36.
        facts[i] = {41, 7, 3, 0.25f, 1.5f, 2.5f, 0, 0, 11, 12, 13, 14, requirements[i], types[i], {}, {}};
    }
    buff->facts = facts;
    buff->fact_count = 6;
    buff->facts_parsed = FACTS_PARSED; // the fields stand for a parse already made

    // Two plain skills on a WvW map: one with the pair value, one without.
    u64 plain_definition = fake_object(128), plain_effect = fake_object(512), pair = fake_object(16);
    fake_put<u64>(plain_definition, 96, plain_effect);
    // Skill 500 has a pair object, so the -7 in it is written at offset 0 and this 1234 must not
    // appear. Skill 501 has no pair, and there the value at 144, 99, is used.
    fake_put<u32>(plain_effect, 144, 1234);
    fake_put<f32>(plain_effect, 160, 1.5f);
    fake_put<f32>(plain_effect, 164, 2.5f);
    fake_put<u64>(plain_effect, 288, pair);
    fake_put<i32>(pair, 4, -7);
    definitions[500] = plain_definition;
    skill_row* plain = &g_combat.skills[500];
    plain->definition = plain_definition;
    plain->timing_value = 300;
    u64 timing = fake_object(64), entries = fake_object(32);
    // Two entries of nine bytes each, packed without padding: a byte and then a 16-bit number, at
    // 0 and 1 for the first, 9 and 10 for the second. Each becomes one record of kind 33, 1 with
    // 250 and 0 with 600.
    fake_put<u32>(timing, 44, 2);
    fake_put<u64>(timing, 48, entries);
    fake_put<u8>(entries, 0, 1);
    fake_put<u16>(entries, 1, 250);
    fake_put<u8>(entries, 9, 0);
    fake_put<u16>(entries, 10, 600);
    plain->timing_object = timing;
    u64 second_effect = fake_object(512);
    fake_put<u32>(second_effect, 144, 99);
    u64 second_definition = fake_object(128);
    fake_put<u64>(second_definition, 96, second_effect);
    definitions[501] = second_definition;
    g_combat.skills[501].definition = second_definition;
    g_combat.map_wvw = 1;

    // An effect id and a marker id with content entries.
    g_combat.effect_id_limit = 50;
    g_combat.marker_id_limit = 10;
    u64 effect_entry = fake_object(64), marker_entry = fake_object(64);
    for (u8 i = 0; i < 16; i++) {
        fake_put<u8>(effect_entry, i, (u8)(i + 1));
        fake_put<u8>(marker_entry, i, (u8)(0xA0 + i));
    }
    effect_entries[42] = effect_entry;
    marker_entries[3] = marker_entry;

    // Added out of id order on purpose of the check below, which expects the records of 500, 501
    // and 740 in ascending order. No rows exist, but plain hits are written without one.
    for (u32 skill : {740u, 500u, 501u})
        add_event(hit(2001, 2002, skill, 10));
    combat_event placed = {};
    placed.kind = KIND_PLACED_EFFECT;
    placed.category = CATEGORY_STATE_CHANGE;
    placed.skill_id = 42;
    add_event(placed);
    combat_event marker = {};
    marker.kind = KIND_MARKER;
    marker.category = CATEGORY_STATE_CHANGE;
    // A marker event carries its id in value, whereas a placed effect carries it in skill_id.
    marker.value = 3;
    add_event(marker);
    job.runon_species = 16246;
    g_core.hooks.missing_nonessential_patterns = 1;
    g_core.qpc_variance = 1;
    g_core.timegettime_variance = 1;

    // Clock readings on both sides of the write give a range for the times in the end record,
    // whose exact values can't be known beforehand.
    u64 ms_before = time_now_ms();
    u32 unix_before = (u32)time(nullptr);
    evtc_read_log log = write_and_read();
    u32 unix_after = (u32)time(nullptr);
    u64 ms_after = time_now_ms();
    // TearDown resets only the two id limits, so the other globals are put back here, ahead of the
    // first ASSERT that could leave the test early.
    g_core.hooks.missing_nonessential_patterns = g_core.qpc_variance = g_core.timegettime_variance = 0;
    g_combat.map_wvw = 0;
    memset(g_combat.category_refs, 0, sizeof g_combat.category_refs);
    g_combat.fact_type_refs[16] = 0;
    ASSERT_TRUE(log.ok) << log.error;

    // Skills in ascending id, each with its own records.
    std::vector<record64> expected;
    expected.push_back(record64()
                           .at<u32>(36, 500)
                           .at<f32>(0, -7.0f)
                           .at<f32>(4, 1.5f)
                           .at<f32>(8, 2.5f)
                           .at<f32>(12, 300.0f)
                           .at<u8>(56, KIND_SKILL_DATA_32));
    expected.push_back(record64().at<u32>(36, 500).at<u64>(8, 1).at<u64>(16, 250).at<u8>(56, KIND_SKILL_DATA_33));
    expected.push_back(record64().at<u32>(36, 500).at<u64>(8, 0).at<u64>(16, 600).at<u8>(56, KIND_SKILL_DATA_33));
    expected.push_back(record64().at<u32>(36, 501).at<f32>(0, 99.0f).at<u8>(56, KIND_SKILL_DATA_32));
    expected.push_back(record64()
                           .at<u32>(36, 740)
                           .at<u32>(32, 4242)
                           .at<u16>(44, 25)
                           .at<u8>(56, KIND_SKILL_DATA_30)
                           .at<u8>(57, 1)
                           .at<u8>(58, 1)
                           .at<u8>(59, 3)
                           .at<u8>(60, 2)
                           .at<u8>(61, 1));
    for (u32 i = 0; i < 6; i++) {
        record64 r;
        r.at<u32>(36, 740).at<f32>(0, 41.0f).at<f32>(4, 7.0f).at<f32>(8, 3.0f).at<f32>(12, 0.25f);
        r.at<f32>(16, 1.5f).at<f32>(20, 2.5f).at<f32>(24, 11.0f).at<f32>(28, 12.0f).at<f32>(40, 13.0f);
        r.at<f32>(44, 14.0f).at<u8>(56, KIND_SKILL_DATA_31);
        if (i == 0)
            r.at<f32>(32, 736.0f).at<u8>(60, 2);
        if (i == 1)
            r.at<u32>(32, float_bits).at<u8>(60, 1);
        // Read as unsigned, the requirement is 4294967280, which rounds to 4294967296 as a float;
        // a signed reading would give -16. The next case is the reverse: its bits must be read as
        // signed to give -5.
        if (i == 2)
            r.at<f32>(32, (f32)0xFFFFFFF0u).at<u8>(60, 1);
        if (i == 3)
            r.at<f32>(32, -5.0f).at<u8>(60, 1);
        expected.push_back(r);
    }
    record64 effect_id, marker_id;
    // Both kinds of content id share one record kind; the number at offset 32 tells them apart, 0
    // for an effect and 1 for a marker.
    effect_id.at<u32>(36, 42).at<u32>(32, 0).at<u8>(56, KIND_CONTENT_ID);
    marker_id.at<u32>(36, 3).at<u32>(32, 1).at<u8>(56, KIND_CONTENT_ID);
    for (u8 i = 0; i < 16; i++) {
        effect_id.b[8 + i] = (u8)(i + 1);
        marker_id.b[8 + i] = (u8)(0xA0 + i);
    }
    expected.push_back(effect_id);
    expected.push_back(marker_id);
    for (const char* note : {"possible run-on species 16246", "missing nonessential patterns", "qpc timer variance",
                             "timegettime timer variance", "sim incomplete"}) {
        record64 r;
        // The text starts at offset 0 and the rest is zero, which also ends the string. A note
        // must stay shorter than 56 bytes or it would run into the kind.
        memcpy(r.b, note, strlen(note));
        expected.push_back(r.at<u8>(56, KIND_NOTES));
    }

    // The appended records of those skills, ids and notes, in stream order.
    std::vector<const evtc_read_event*> appended;
    for (const evtc_read_event& e : log.events) {
        // The fixed skills get data records as well; filtering by id leaves only those of the
        // three skills set up here.
        bool skill_data = e.kind >= KIND_SKILL_DATA_30 && e.kind <= KIND_SKILL_DATA_33 &&
                          (e.skill_id == 740 || e.skill_id == 500 || e.skill_id == 501);
        if (skill_data || e.kind == KIND_CONTENT_ID || e.kind == KIND_NOTES)
            appended.push_back(&e);
    }
    // Must be an ASSERT: the loop below indexes appended by the expected size and would run past
    // its end if records were missing.
    ASSERT_EQ(appended.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_EQ(hex(appended[i]->raw), hex(expected[i].b)) << "record " << i << " of kind " << (int)appended[i]->kind;

    // The end: the clock, "kel", server and local unix time.
    const evtc_read_event& end = log.events.back();
    ASSERT_EQ(end.kind, KIND_LOG_END);
    record64 end_fixed;
    // Stored in little-endian order, 0x6C656B gives the bytes 6B 65 6C, which spell "kel".
    end_fixed.at<u64>(8, 0x6C656Bull).at<u8>(56, KIND_LOG_END);
    u8 end_bytes[64];
    memcpy(end_bytes, end.raw, 64);
    // The clock at 0 and the two unix times at 24 and 28 change from run to run. They are blanked
    // in the copy so the remaining bytes can be compared exactly, then checked by range from the
    // untouched record.
    memset(end_bytes + 0, 0, 8);
    memset(end_bytes + 24, 0, 8);
    EXPECT_EQ(hex(end_bytes), hex(end_fixed.b));
    EXPECT_GE(end.time, ms_before);
    EXPECT_LE(end.time, ms_after);
    u32 server, local;
    memcpy(&server, end.raw + 24, 4);
    memcpy(&local, end.raw + 28, 4);
    EXPECT_GE(local, unix_before);
    EXPECT_LE(local, unix_after);
    EXPECT_GE(server, unix_before) << "no server time known: the system clock";
    EXPECT_LE(server, unix_after);
}
