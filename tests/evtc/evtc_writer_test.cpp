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
#include "stats/skill_facts.h"
#include "support/evtc_reader.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

// Skill definitions the fake game hands out, by id.
std::map<u32, u64> definitions;
u64 content_def(u64, u64 type, u64 id)
{
    auto found = definitions.find((u32)id);
    return type == 60 && found != definitions.end() ? found->second : 0;
}

std::map<u32, u64> effect_entries; // content type 177
u64 content_entry(u64, u64 type, u64 id)
{
    auto found = effect_entries.find((u32)id);
    return type == 177 && found != effect_entries.end() ? found->second : 0;
}

u64 context_object;
u64 game_context() { return context_object; }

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

struct evtc_writer_test : fake_game_test {
    log_save_context job = {};
    std::wstring path;
    void SetUp() override
    {
        fake_game_test::SetUp();
        definitions.clear();
        effect_entries.clear();
        context_object = fake_object(256);
        fake_put<u64>(context_object, 200, fake_object(64));
        fake_function(GAME_ADDR_CONTEXT, (const void*)game_context);
        fake_address(GAME_ADDR_CONTENT_ROOT_FIELD, 200);
        fake_function(GAME_ADDR_CONTENT_DEF, (const void*)content_def);
        fake_function(GAME_ADDR_CONTENT_ENTRY, (const void*)content_entry);
        fake_skill_table(1000);
        job.events = pool_create(64, sizeof(combat_event), nullptr, nullptr);
        job.rows = pool_create(16, sizeof(evtc_agent), nullptr, nullptr);
        job.target_species = 15438;
        path = test_file_path(L"writer.evtc");
    }
    void TearDown() override
    {
        pool_free(job.events);
        pool_free(job.rows);
        g_combat.effect_id_limit = g_combat.marker_id_limit = 0;
        DeleteFileW(path.c_str());
        fake_game_test::TearDown();
    }
    void add_row(const evtc_agent& row) { pool_add(job.rows, &row); }
    void add_event(const combat_event& e) { pool_add(job.events, &e); }
    evtc_read_log write_and_read(u32* written = nullptr)
    {
        FILE* f = _wfopen(path.c_str(), L"wb+");
        u32 n = evtc_write(f, &job);
        fclose(f);
        if (written)
            *written = n;
        return evtc_read(test_file_read(path.c_str()));
    }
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
    start.src = EVTC_SIGNATURE;
    start.kind = KIND_LOG_START;
    add_event(start);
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
    EXPECT_EQ(log.skills[1].name, "Strike");
    EXPECT_EQ(log.skills[2].name, "717") << "a skill the game has not named is its id";

    ASSERT_GE(log.events.size(), 4u);
    EXPECT_EQ(log.events[0].kind, KIND_LOG_START);
    EXPECT_EQ(log.events[0].src, EVTC_SIGNATURE);
    EXPECT_EQ(log.events[1].value, 900);
    EXPECT_EQ(log.events[2].skill_id, 123u);
    const evtc_read_event& end = log.events.back();
    EXPECT_EQ(end.kind, KIND_LOG_END);
    EXPECT_EQ(end.src, EVTC_SIGNATURE);
    // Between the fight's events and the end: each logged skill's data (kind
    // 32 for these, no buffs) and the one note of missing reference values.
    size_t skill_data = 0, notes = 0;
    for (size_t i = 3; i + 1 < log.events.size(); i++) {
        skill_data += log.events[i].kind == KIND_SKILL_DATA_32;
        if (log.events[i].kind == KIND_NOTES) {
            notes++;
            EXPECT_STREQ((const char*)log.events[i].raw, "sim incomplete");
        }
    }
    EXPECT_EQ(skill_data, log.skills.size());
    EXPECT_EQ(notes, 1u);
}

TEST_F(evtc_writer_test, player_columns_are_normalised_at_the_boundaries)
{
    // Column A maximum 30: 20 is exactly two thirds (ratio 1.5, reads 10),
    // 19 is below (0); B's maximum stays at its floor 71; C and D.
    add_row(player(1, 30, 71, 0, -5, "max"));
    add_row(player(2, 20, 48, 71, 71, "two thirds"));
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

TEST_F(evtc_writer_test, events_are_linked_to_rows_or_skipped)
{
    add_row(player(2001, 10, 10, 10, 10, "p"));
    struct { u64 src, dst; u8 skip_log, log_if_row; bool written; } cases[] = {
        {2001, 9, 1, 1, true},   // linked by source
        {9, 2001, 1, 1, true},   // linked by target
        {0, 0, 1, 1, true},      // linked once the log has a row
        {9, 9, 1, 1, false},     // no row of it
        {9, 9, 1, 0, false},     // skipped
        {9, 9, 0, 0, true},      // plain
    };
    for (u32 i = 0; i < 6; i++) {
        combat_event e = hit(cases[i].src, cases[i].dst, 1, (i32)(100 + i));
        e.skip_log = cases[i].skip_log;
        e.log_if_agent_row = cases[i].log_if_row;
        add_event(e);
    }
    evtc_read_log log = write_and_read();
    ASSERT_TRUE(log.ok);
    std::vector<i32> values;
    for (auto& e : log.events)
        if (e.kind == 0)
            values.push_back(e.value);
    EXPECT_EQ(values, (std::vector<i32>{100, 101, 102, 105}));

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

TEST_F(evtc_writer_test, buff_skills_carry_their_data_and_facts)
{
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
    g_combat.category_refs[2] = 77; // the category of skill 27737
    fact_modifier facts[3] = {};
    facts[0].formula_kind = 41;
    facts[0].value = 0.25f;
    facts[0].requirement_type = 60;
    facts[0].requirement = 736;
    facts[1].mode = 3; // World versus World only: not on this map
    facts[2].slot = 7;
    row->facts = facts;
    row->fact_count = 3;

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
    g_combat.effect_id_limit = 100;
    u64 entry = fake_object(64);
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
    EXPECT_EQ(notes, (std::vector<std::string>{"possible run-on species 16246", "qpc timer variance",
                                               "sim incomplete"}));
    EXPECT_EQ(log.events.back().kind, KIND_LOG_END);
    EXPECT_EQ(log.skills.size(), 11u) << "state changes other than 18 and 49 mark no skill";
}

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
