#include "host/game_calls.h"
#include "fake_game/fake_game.h"
#include "runtime/core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using game_calls = fake_game_test;

// At namespace scope because the table below stores these addresses as expected arguments while a
// lambda without captures passes the same ones.
u64 ping_current, ping_average;
const u64 handle_text = 0x41; // a text handle whose first byte is not 0
// Does nothing: the tests pass its address along and compare it with the recorded argument.
void text_callback_for_test(text_request*, const wchar_t*) {}

// A gateway called with fixed test values, and the arguments the game
// function must see.
struct function_case {
    const char* name;
    u32 index;
    // A plain function pointer, so the lambdas in the table can't capture anything; whatever they
    // pass must be a constant or a namespace-scope object.
    u64 (*invoke)();
    // Limits how many recorded arguments are compared; unused places in args are 0 and are not
    // checked.
    u32 arg_count;
    u64 args[4];
};

// Some rows pin down more than a plain pass-through. Level table 3 must use the address three
// after GAME_ADDR_LEVEL_TABLE and pass on the level alone; the text handle gateway adds a second
// argument of 0. A player of 0 still reaches the game in the player group call, unlike the zero
// arguments that are refused in the test of missing arguments.
const function_case function_gateways[] = {
    {"agent by id", GAME_ADDR_AGENT_BY_ID, [] { return game_call_agent_by_id(0x1234); }, 1, {0x1234}},
    {"context", GAME_ADDR_CONTEXT, [] { return game_call_context(); }, 0, {}},
    {"thread init", GAME_ADDR_THREAD_INIT, [] { return game_call_thread_init(1, 2, 3, 4); }, 4, {1, 2, 3, 4}},
    {"player group", GAME_ADDR_PLAYER_GROUP, [] { return game_call_player_group(0x500); }, 1, {0x500}},
    {"player group of none", GAME_ADDR_PLAYER_GROUP, [] { return game_call_player_group(0); }, 1, {0}},
    {"member in squad", GAME_ADDR_MEMBER_IN_SQUAD, [] { return game_call_member_in_squad(0x600); }, 1, {0x600}},
    {"squad", GAME_ADDR_SQUAD, [] { return game_call_squad(); }, 0, {}},
    {"build id", GAME_ADDR_BUILD_ID, [] { return (u64)game_call_build_id(); }, 0, {}},
    {"frame rate", GAME_ADDR_FRAMERATE, [] { return (u64)game_call_framerate(4, 3); }, 2, {4, 3}},
    {"ping", GAME_ADDR_PING, [] { return game_call_ping(&ping_current, &ping_average); }, 2,
     {(u64)&ping_current, (u64)&ping_average}},
    {"level table 0", GAME_ADDR_LEVEL_TABLE, [] { return game_call_level_table(0, 100); }, 1, {100}},
    {"level table 3", GAME_ADDR_LEVEL_TABLE + 3, [] { return game_call_level_table(3, 0); }, 1, {0}},
    {"text handle", GAME_ADDR_TEXT_HANDLE, [] { return game_call_text_handle(77); }, 2, {77, 0}},
    {"text request", GAME_ADDR_TEXT_REQUEST,
     [] { return game_call_text_request((u64)&handle_text, text_callback_for_test, (text_request*)0x70, nullptr); },
     3, {(u64)&handle_text, (u64)text_callback_for_test, 0x70}},
    {"text compose", GAME_ADDR_TEXT_COMPOSE, [] { return game_call_text_compose(9, 0x800); }, 2, {9, 0x800}},
};

TEST_F(game_calls, a_function_gateway_calls_its_row_or_returns_0)
{
    for (const function_case& c : function_gateways) {
        SCOPED_TRACE(c.name);
        // The fake game restarts for each row, so the call, fault and status line counts below are
        // per row, and no function registered for an earlier row can answer this one.
        fake_game_end();
        fake_game_begin();
        // Set after the restart and before the first call, so a 0 from the gateway can't be
        // mistaken for the game's own result.
        g_fake_calls.result = 0xC0FFEE;

        EXPECT_EQ(c.invoke(), 0u); // row not found: no call
        EXPECT_EQ(g_fake_calls.count, 0u);

        fake_function(c.index, (const void*)fake_record);
        u64 result = c.invoke();
        EXPECT_EQ(g_fake_calls.count, 1u);
        for (u32 a = 0; a < c.arg_count; a++)
            EXPECT_EQ(g_fake_calls.args[a], c.args[a]) << "argument " << a;
        u64 expected = c.index == GAME_ADDR_BUILD_ID || c.index == GAME_ADDR_FRAMERATE ? 0xC0FFEE & 0xFFFFFFFF
                                                                                     : 0xC0FFEE;
        EXPECT_EQ(result, expected);

        fake_function(c.index, (const void*)fake_fault);
        EXPECT_EQ(c.invoke(), 0u);
        EXPECT_EQ(g_fake_calls.count, 2u);
        EXPECT_EQ(g_core.fault_count, 1u);
        EXPECT_EQ(fake_status_lines().size(), 1u);
    }
}

TEST_F(game_calls, tested_arguments_that_are_missing_make_no_call)
{
    // Every row gets a working function, so a result of 0 with no recorded call can come only from
    // the gateway's own check of its arguments, not from a missing address.
    for (u32 i = 0; i < GAME_ADDRESS_COUNT; i++)
        fake_function(i, (const void*)fake_record);
    u64 out;
    skill_timing timing_out;
    // The gateway receives the address of the handle, so this one is a non-zero argument whose
    // first byte is 0. It must be refused just like the missing handle.
    const u64 empty_handle = 0;
    // The calls run while this array is being initialised; the loop afterwards just compares their
    // results. The level limits meet the rows of the function table: table 3 and level 100 are
    // passed on there, table 4 and level 101 are refused here. Content id 0 must be refused before
    // the context is looked up, since the context function is a recorder here and would raise the
    // count.
    struct {
        const char* name;
        u64 result;
    } cases[] = {
        {"agent id 0", game_call_agent_by_id(0)},
        {"member entry none", game_call_member_in_squad(0)},
        {"guild none", game_call_guild_name(0)},
        {"item definition none", (u64)game_call_item_factor(0)},
        {"ping without current", game_call_ping(nullptr, &out)},
        {"ping without average", game_call_ping(&out, nullptr)},
        {"level table 4", game_call_level_table(4, 10)},
        {"level 101", game_call_level_table(0, 101)},
        {"text handle none", game_call_text_request(0, text_callback_for_test, nullptr, nullptr)},
        {"text handle empty", game_call_text_request((u64)&empty_handle, text_callback_for_test, nullptr, nullptr)},
        {"compose id 0", game_call_text_compose(0, 0x800)},
        {"content id 0", game_call_content_def(0, 60)},
        {"skill definition none", game_call_skill_timing(0, &timing_out)},
        {"transform none", game_call_transform_velocity(0, (f32*)&out)},
    };
    for (auto c : cases)
        EXPECT_EQ(c.result, 0u) << c.name;
    EXPECT_EQ(g_fake_calls.count, 0u);
}

TEST_F(game_calls, the_text_request_says_whether_the_game_was_called)
{
    // Starts at 7, neither of the two answers, so the check fails if the gateway leaves the flag
    // unwritten.
    u32 made = 7;
    EXPECT_EQ(game_call_text_request((u64)&handle_text, text_callback_for_test, nullptr, &made), 0u);
    EXPECT_EQ(made, 0u); // row missing
    fake_function(GAME_ADDR_TEXT_REQUEST, (const void*)fake_fault);
    made = 7;
    EXPECT_EQ(game_call_text_request((u64)&handle_text, text_callback_for_test, nullptr, &made), 0u);
    EXPECT_EQ(made, 1u); // faulted, but the game had it
    fake_function(GAME_ADDR_TEXT_REQUEST, (const void*)fake_record);
    // The game may itself answer 0. The flag is then what separates that from a call that was not
    // made, as the return value is 0 in both cases.
    g_fake_calls.result = 0;
    made = 7;
    game_call_text_request((u64)&handle_text, text_callback_for_test, nullptr, &made);
    EXPECT_EQ(made, 1u);
}

TEST_F(game_calls, a_guild_name_is_0_when_empty)
{
    fake_function(GAME_ADDR_GUILD_NAME, (const void*)fake_record);
    static const wchar_t name[] = L"Guild";
    static const wchar_t empty[] = L"";
    // The gateway looks at the text behind the returned pointer: a non-empty name comes back as
    // the same pointer, while a pointer to an empty text becomes 0.
    g_fake_calls.result = (u64)name;
    EXPECT_EQ(game_call_guild_name(0x900), (u64)name);
    EXPECT_EQ(g_fake_calls.args[0], 0x900u);
    g_fake_calls.result = (u64)empty;
    EXPECT_EQ(game_call_guild_name(0x900), 0u);
    g_fake_calls.result = 0;
    EXPECT_EQ(game_call_guild_name(0x900), 0u);
    // A pointer that can't be read gives 0 as well, so reading the first character must not bring
    // the caller down.
    g_fake_calls.result = fake_noaccess();
    EXPECT_EQ(game_call_guild_name(0x900), 0u);
}

TEST_F(game_calls, the_item_factor_passes_two_fields_and_returns_a_float)
{
    // The 16-bit field at byte 96 and the 32-bit field at byte 76 become the second and third
    // arguments, after the item itself. Their values differ, so swapped fields or a wrong width
    // would show.
    u64 item = fake_object(128);
    fake_put<u16>(item, 96, 0x1234);
    fake_put<u32>(item, 76, 0xABCDEF);
    EXPECT_EQ(game_call_item_factor(item), 0.0f);
    fake_function(GAME_ADDR_ITEM_FACTOR, (const void*)fake_record_f32);
    g_fake_calls.result_f32 = 1.25f;
    EXPECT_EQ(game_call_item_factor(item), 1.25f);
    EXPECT_EQ(g_fake_calls.args[0], item);
    EXPECT_EQ(g_fake_calls.args[1], 0x1234u);
    EXPECT_EQ(g_fake_calls.args[2], 0xABCDEFu);
    fake_function(GAME_ADDR_ITEM_FACTOR, (const void*)fake_fault);
    EXPECT_EQ(game_call_item_factor(item), 0.0f);
}

// ---- content --------------------------------------------------------------

u64 context_object;
// Doesn't record its call, so g_fake_calls.count in the test below covers the content functions
// alone.
u64 context_function()
{
    return context_object;
}

TEST_F(game_calls, content_calls_go_through_the_root_of_the_game_context)
{
    // The path is context, then the field at byte 200, then the root. The context has 256 bytes,
    // so the 8-byte field fits.
    u64 root = fake_object(64);
    context_object = fake_object(256);
    fake_put<u64>(context_object, 200, root);
    fake_function(GAME_ADDR_CONTENT_DEF, (const void*)fake_record);
    fake_function(GAME_ADDR_CONTENT_ENTRY, (const void*)fake_record);
    g_fake_calls.result = 0xDEF;

    // Without the context function or the root's field offset, no root.
    EXPECT_EQ(game_call_content_root(), 0u);
    EXPECT_EQ(game_call_content_def(5, 60), 0u);
    fake_function(GAME_ADDR_CONTEXT, (const void*)context_function);
    EXPECT_EQ(game_call_content_root(), 0u);
    // The value registered here is a byte offset into the context, not the address of a function.
    fake_address(GAME_ADDR_CONTENT_ROOT_FIELD, 200);
    EXPECT_EQ(game_call_content_root(), root);
    EXPECT_EQ(g_fake_calls.count, 0u);

    // The gateway takes the id first and 60 second, but the game gets them the other way round:
    // root + 8, then 60, then the id 5.
    EXPECT_EQ(game_call_content_def(5, 60), 0xDEFu);
    EXPECT_EQ(g_fake_calls.args[0], root + 8);
    EXPECT_EQ(g_fake_calls.args[1], 60u);
    EXPECT_EQ(g_fake_calls.args[2], 5u);
    EXPECT_EQ(game_call_content_entry(9, 304), 0xDEFu);
    EXPECT_EQ(g_fake_calls.args[1], 304u);
    EXPECT_EQ(g_fake_calls.args[2], 9u);

    fake_put<u64>(context_object, 200, 0); // a root of 0 makes no call
    EXPECT_EQ(game_call_content_entry(9, 304), 0u);
    EXPECT_EQ(g_fake_calls.count, 2u);
}

// ---- virtual slots --------------------------------------------------------

f32 filled[3];
// Returns 0 on purpose: the transform gateway must still answer 1, because it reports that the
// call returned and ignores the function's own result.
u64 fill_vector(u64, u64 out)
{
    f32* v = (f32*)out;
    v[0] = 1.0f;
    v[1] = 2.0f;
    v[2] = 3.0f;
    return 0; // the game's result is not the gateway's
}

struct slot_case {
    const char* name;
    u32 index;      // the slot offset's game address; GAME_ADDRESS_COUNT for the fixed slot
    u32 slot_value; // what the address holds
    u32 slot;       // the byte offset the function must sit at
    u64 (*invoke)(u64 object);
    u64 second;     // expected second argument
    bool returns_one; // the transform calls report that the call returned
};

// The three transform rows share one address holding 64 and differ by a fixed distance: velocity
// sits at 64, position at 64 + 56 = 120 and facing at 64 - 8 = 56. The object agent row has its
// slot fixed at 16 and needs no address.
const slot_case slot_gateways[] = {
    {"character master", GAME_ADDR_CHARACTER_MASTER_SLOT, 40, 40, [](u64 o) { return game_call_character_master(o); }, 0, false},
    {"character player", GAME_ADDR_CHARACTER_PLAYER_SLOT, 48, 48, [](u64 o) { return game_call_character_player(o); }, 0, false},
    {"object agent", GAME_ADDRESS_COUNT, 0, 16, [](u64 o) { return game_call_object_agent(o); }, 0, false},
    {"player guild", GAME_ADDR_PLAYER_GUILD_SLOT, 24, 24, [](u64 o) { return game_call_player_guild(o); }, 0, false},
    {"player build", GAME_ADDR_PLAYER_BUILD_SLOT, 56, 56, [](u64 o) { return game_call_player_build(o); }, 0, false},
    {"transform velocity", GAME_ADDR_TRANSFORM_SLOT, 64, 64,
     [](u64 o) { return (u64)game_call_transform_velocity(o, filled); }, (u64)filled, true},
    {"transform position", GAME_ADDR_TRANSFORM_SLOT, 64, 64 + 56,
     [](u64 o) { return (u64)game_call_transform_position(o, filled); }, (u64)filled, true},
    {"transform facing", GAME_ADDR_TRANSFORM_SLOT, 64, 64 - 8,
     [](u64 o) { return (u64)game_call_transform_facing(o, filled); }, (u64)filled, true},
};

TEST_F(game_calls, a_slot_gateway_calls_the_objects_slot_or_returns_0)
{
    for (const slot_case& c : slot_gateways) {
        SCOPED_TRACE(c.name);
        fake_game_end();
        fake_game_begin();
        g_fake_calls.result = 0x5107;
        u64 expected = c.returns_one ? 1 : 0x5107;

        u64 object = fake_object(64);
        // The fixed slot has no address that could be missing, so its row skips this step.
        if (c.index != GAME_ADDRESS_COUNT) {
            EXPECT_EQ(c.invoke(object), 0u); // the slot offset was not found
            fake_address(c.index, c.slot_value);
        }
        EXPECT_EQ(c.invoke(object), 0u); // no function table
        // From here the object gains one missing piece at a time, and the gateway must stop at
        // each gap without calling or faulting.
        u64 table = fake_vtable(object, 256);
        EXPECT_EQ(c.invoke(object), 0u); // an empty slot
        EXPECT_EQ(g_fake_calls.count, 0u);

        fake_slot(table, c.slot, (const void*)fake_record);
        EXPECT_EQ(c.invoke(object), expected);
        EXPECT_EQ(g_fake_calls.count, 1u);
        EXPECT_EQ(g_fake_calls.args[0], object);
        // A second of 0 means that the row makes no claim about the second argument.
        if (c.second) {
            EXPECT_EQ(g_fake_calls.args[1], c.second);
        }
        // An object of 0 is turned away without a fault, whereas the unreadable one costs a fault.
        // That difference is why the total at the end of the row is 2 and not 3.
        EXPECT_EQ(c.invoke(0), 0u);
        EXPECT_EQ(c.invoke(fake_noaccess()), 0u); // an object that went away
        EXPECT_EQ(g_fake_calls.count, 1u);

        fake_slot(table, c.slot, (const void*)fake_fault);
        EXPECT_EQ(c.invoke(object), 0u);
        EXPECT_EQ(g_core.fault_count, 2u); // the gone object and the faulting call
    }
}

TEST_F(game_calls, a_transform_call_fills_the_vector)
{
    u64 transform = fake_object(64);
    u64 table = fake_vtable(transform, 256);
    fake_address(GAME_ADDR_TRANSFORM_SLOT, 64);
    // Installed at byte 120, where the position gateway looks when the transform slot is 64.
    fake_slot(table, 64 + 56, (const void*)fill_vector);
    f32 position[3] = {};
    EXPECT_EQ(game_call_transform_position(transform, position), 1u);
    EXPECT_EQ(position[2], 3.0f);

    // A call that faults leaves the vector as it was.
    f32 kept[3] = {7, 8, 9};
    fake_slot(table, 64 + 56, (const void*)fake_fault);
    EXPECT_EQ(game_call_transform_position(transform, kept), 0u);
    EXPECT_EQ(kept[0], 7.0f);
}

u64 group_object;
// Ignores the player and records nothing, so the count in the next test shows the slot calls
// alone.
u64 group_of(u64)
{
    return group_object;
}

TEST_F(game_calls, the_group_member_is_a_slot_of_the_players_group)
{
    // Any non-zero number will do: the player is handed to the group function and on to the slot
    // as it is, with no object behind it.
    u64 player = 0x4040;
    group_object = fake_object(64);
    u64 table = fake_vtable(group_object, 128);
    fake_slot(table, 32, (const void*)fake_record);
    g_fake_calls.result = 0x3E3;
    EXPECT_EQ(game_call_group_member(player), 0u);
    fake_function(GAME_ADDR_PLAYER_GROUP, (const void*)group_of);
    EXPECT_EQ(game_call_group_member(player), 0u); // slot offset unknown
    fake_address(GAME_ADDR_GROUP_MEMBER_SLOT, 32);
    EXPECT_EQ(game_call_group_member(player), 0x3E3u);
    EXPECT_EQ(g_fake_calls.args[0], group_object);
    EXPECT_EQ(g_fake_calls.args[1], player);
    // Without a group there is no object whose slot could be called, so the count stays at 1 from
    // the successful call.
    group_object = 0;
    EXPECT_EQ(game_call_group_member(player), 0u);
    EXPECT_EQ(g_fake_calls.count, 1u);
}

// ---- cast timing ----------------------------------------------------------

TEST_F(game_calls, skill_timing_reads_both_calls_the_record_and_the_entries)
{
    u64 def = fake_skill_definition(5);
    fake_timing& t = g_fake_timing;
    // Each entry is a kind and a time in milliseconds. Kind 1 feeds the expected cast time and
    // kind 0 the return time, in seconds: the last of kind 1 is 1750, giving 1.75, the last of
    // kind 0 is 500, giving 0.5, and the first entry, 1500, gives 1.5.
    t.timing_first = fake_timing_object({{1, 1500}, {0, 250}, {1, 1750}, {0, 500}});
    t.timing_second = 0x5EC0;
    t.end_a = 0.75f;
    t.end_b = 0.5f;
    t.value = 0xBEEF;

    skill_timing out;
    EXPECT_EQ(game_call_skill_timing(def, &out), 0u); // no function
    // The stage is written even when no call could be made, so a caller can read it after a result
    // of 0.
    EXPECT_EQ(out.stage, (u32)SKILL_TIMING_STAGE_NONE);
    fake_function(GAME_ADDR_SKILL_TIMING, (const void*)fake_cast_timing);
    ASSERT_EQ(game_call_skill_timing(def, &out), 1u);

    // One gateway call makes two game calls with the same definition, phase 0 and then phase 1,
    // and the record is prepared once for both. The first call supplies timing_object and the
    // second timing_object_after.
    EXPECT_EQ(t.calls, 2u);
    EXPECT_EQ(t.records_prepared, 1u);
    EXPECT_EQ(t.definitions[0], def);
    EXPECT_EQ(t.definitions[1], def);
    EXPECT_EQ(t.phases[0], 0u);
    EXPECT_EQ(t.phases[1], 1u);
    EXPECT_EQ(out.stage, (u32)SKILL_TIMING_STAGE_DONE);
    EXPECT_EQ(out.fixed_speed, 0x01);
    EXPECT_EQ(out.effect_byte, 0x2A);
    EXPECT_EQ(out.cast_end_time, 0.75f);
    EXPECT_EQ(out.value, 0xBEEFu);
    EXPECT_EQ(out.timing_object, t.timing_first);
    EXPECT_EQ(out.timing_object_after, 0x5EC0u);
    // The last entry of each kind wins; the first entry gives the first time.
    EXPECT_EQ(out.entries_read, 4u);
    EXPECT_EQ(out.has_return_time, 1);
    EXPECT_EQ(out.has_expected_cast_time, 1);
    EXPECT_EQ(out.return_time, 0.5f);
    EXPECT_EQ(out.expected_cast_time, 1.75f);
    EXPECT_EQ(out.first_time, 1.5f);
}

TEST_F(game_calls, skill_timing_entries_fold_by_kind_and_skip_leading_zero_times)
{
    fake_function(GAME_ADDR_SKILL_TIMING, (const void*)fake_cast_timing);
    // Kind 3 counts towards the expected cast time just as kind 1 does. With {3, 0} and {0, 300}
    // the expected time is present but 0, and the first time skips the zero and becomes 0.3. The
    // flags, not the times, tell whether a kind occurred: in the last case both are set while
    // every time is 0.
    struct {
        const char* name;
        std::vector<std::pair<u8, u16>> entries;
        u8 has_return, has_expected;
        f32 return_time, expected, first;
    } cases[] = {
        {"none", {}, 0, 0, 0.0f, 0.0f, 0.0f},
        {"returns only", {{0, 100}, {0, 200}}, 1, 0, 0.2f, 0.0f, 0.1f},
        {"a zero time first", {{3, 0}, {0, 300}}, 1, 1, 0.3f, 0.0f, 0.3f},
        {"all zero", {{3, 0}, {0, 0}}, 1, 1, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_fake_timing.timing_first = fake_timing_object(c.entries);
        g_fake_timing.end_a = 0.25f;
        g_fake_timing.end_b = 0.25f;
        skill_timing out;
        ASSERT_EQ(game_call_skill_timing(fake_skill_definition(3), &out), 1u);
        EXPECT_EQ(out.cast_end_time, 0.25f);
        EXPECT_EQ(out.entries_read, (u32)c.entries.size());
        EXPECT_EQ(out.has_return_time, c.has_return);
        EXPECT_EQ(out.has_expected_cast_time, c.has_expected);
        EXPECT_EQ(out.return_time, c.return_time);
        EXPECT_EQ(out.expected_cast_time, c.expected);
        EXPECT_EQ(out.first_time, c.first);
    }
}

TEST_F(game_calls, skill_timing_keeps_what_was_read_before_a_fault)
{
    fake_function(GAME_ADDR_SKILL_TIMING, (const void*)fake_cast_timing);
    u64 object = fake_object(64);
    // The object holds the entry pointer at byte 48 and the entry count at byte 44. Starting 9
    // bytes before the unreadable address leaves room for one entry, with its kind at byte 0 and
    // its time at byte 1. The count promises 3, so reading goes on into the fault after 2000 has
    // been taken as 2.0 seconds.
    fake_put<u64>(object, 48, fake_noaccess() - 9); // the second entry is unreadable
    fake_put<u32>(object, 44, 3);
    fake_put<u8>(fake_noaccess() - 9, 0, 0);
    fake_put<u16>(fake_noaccess() - 9, 1, 2000);
    g_fake_timing.timing_first = object;
    skill_timing out;
    EXPECT_EQ(game_call_skill_timing(fake_skill_definition(1000), &out), 0u);
    EXPECT_EQ(g_fake_timing.calls, 1u); // the second call is not made
    EXPECT_EQ(g_core.fault_count, 1u);
    // The stage names the last step completed: the first call's results are in, but the entries
    // were not finished.
    EXPECT_EQ(out.stage, (u32)SKILL_TIMING_STAGE_MEASURED);
    EXPECT_EQ(out.timing_object, object);
    EXPECT_EQ(out.entries_read, 1u); // the entry before the fault was taken
    EXPECT_EQ(out.return_time, 2.0f);

    // The second call faults: everything but the second timing object.
    g_fake_timing = {};
    g_fake_timing.timing_first = fake_timing_object({{1, 400}});
    g_fake_timing.timing_second = 0x5EC0;
    g_fake_timing.fault_second = 1;
    EXPECT_EQ(game_call_skill_timing(fake_skill_definition(2), &out), 0u);
    EXPECT_EQ(g_fake_timing.calls, 2u);
    EXPECT_EQ(g_core.fault_count, 2u);
    EXPECT_EQ(out.stage, (u32)SKILL_TIMING_STAGE_ENTRIES);
    EXPECT_EQ(out.expected_cast_time, 0.4f);
    EXPECT_EQ(out.timing_object_after, 0u);

    // A faulting first call reads nothing.
    fake_function(GAME_ADDR_SKILL_TIMING, (const void*)fake_fault);
    // The same out is passed again after earlier runs filled it, so the zeros below show that old
    // results don't survive a failed first call.
    EXPECT_EQ(game_call_skill_timing(fake_skill_definition(2), &out), 0u);
    EXPECT_EQ(out.stage, (u32)SKILL_TIMING_STAGE_NONE);
    EXPECT_EQ(out.fixed_speed, 0);
    EXPECT_EQ(out.timing_object, 0u);
}

} // namespace
