#include "fake_game/fake_world_agents.h"
#include "fake_game/fake_attributes.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "host/game_calls.h"
#include "host/text_queue.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "support/wait_until.h"

#include <cwchar>
#include <vector>

namespace {

// Every offset is fake_layout.h's, shared with the stand-in game; those the
// system also names must agree with it.
static_assert(FAKE_OBJECT_AGENT_SLOT == GAME_OBJECT_AGENT_SLOT, "the object-agent slot");
static_assert(FAKE_CHARACTER_BACK == BODY_CHARACTER_BACK && FAKE_GADGET_BACK == BODY_GADGET_BACK &&
                  FAKE_ATTACK_TARGET_BACK == BODY_ATTACK_TARGET_BACK,
              "the objects below the body");
static_assert(FAKE_R61 > 40 && FAKE_R61 < 256, "row 61's displacement is one byte in the game's code");

// Found by id and type together; of two equal pairs the one added first is returned.
struct content_entry {
    u32 id, type;
    u64 definition;
};
// A code may be listed more than once; fake_text_reply uses the entry added last.
struct text_entry {
    u32 code;
    std::wstring text;
};
// A request not yet answered. The code is copied out of the handle when the request is made, so
// answering does not need the handle.
struct pending_text {
    u64 callback;
    u64 user;
    u32 code;
};

// In the order they were made. The searches return the first match, so with a repeated id the
// older agent hides the newer one.
std::vector<fake_agent*> agents;
std::vector<content_entry> contents;
std::vector<text_entry> texts;
std::vector<pending_text> pending;
u64 game_context_object, content_root, squad_object, agent_table, transform_table, character_table,
    group_table;
// Kept equal to the count field in squad_object; entries 0 to squad_count - 1 of the member array
// are in use, without gaps.
u32 squad_count;

fake_agent* by_game_agent(u64 game_agent)
{
    for (fake_agent* f : agents)
        if (f->game_agent == game_agent)
            return f;
    return nullptr;
}

// ---- the game's functions ------------------------------------------------------
// Plain functions in the game's calling convention.

u64 game_agent_by_id(u64 id, u64, u64, u64)
{
    for (fake_agent* f : agents)
        if (f->id == id)
            return f->game_agent;
    return 0;
}

// Sits in the table that a game agent's first field points to, so the object asked is the agent
// itself. Any address that is not a listed game agent gives 0.
u64 object_agent(u64 object, u64, u64, u64)
{
    return by_game_agent(object) ? object : 0;
}

fake_agent* by_character(u64 character)
{
    for (fake_agent* f : agents)
        if (f->character == character)
            return f;
    return nullptr;
}

// The game passes only the character's address, so the owner is searched for; 0 means an unknown
// character or one without a master.
u64 character_master(u64 character, u64, u64, u64)
{
    fake_agent* f = by_character(character);
    return f ? f->master : 0;
}

u64 character_player(u64 character, u64, u64, u64)
{
    fake_agent* f = by_character(character);
    return f ? f->player : 0;
}

u64 player_group(u64 player, u64, u64, u64)
{
    return player ? fake_take<u64>(player, FAKE_PLAYER_GROUP_FIELD) : 0;
}

// The group argument is ignored: the member hangs on the player object, where fake_agent_make put
// it.
u64 group_member(u64, u64 player, u64, u64)
{
    return player ? fake_take<u64>(player, FAKE_PLAYER_MEMBER_FIELD) : 0;
}

// Needs a real member object; unlike the two functions above it has no answer for 0.
u64 member_in_squad(u64 member, u64, u64, u64)
{
    return fake_take<u32>(member, FAKE_MEMBER_IN_SQUAD_FIELD);
}

u64 the_squad(u64, u64, u64, u64)
{
    return squad_object;
}

u64 the_context(u64, u64, u64, u64)
{
    return game_context_object;
}

// Registered for both the definition and the entry address, so both give the same answer. The
// first argument is ignored, and 0 means that no such content was added.
u64 content_def(u64, u64 type, u64 id, u64)
{
    for (const content_entry& c : contents)
        if (c.id == id && c.type == type)
            return c.definition;
    return 0;
}

// Writes 12 bytes to out, which the caller provides.
void copy_vector(u64 transform, u32 field, u64 out)
{
    memcpy((void*)out, (const void*)(transform + field), 3 * sizeof(f32));
}

// The three vectors lie back to back: position at 16, velocity at 28, facing at 40. The setters
// write through the FAKE_TRANSFORM_ fields, so a moved field has to be changed here too.
u64 transform_velocity(u64 transform, u64 out, u64, u64)
{
    copy_vector(transform, 28, out);
    return 1;
}

u64 transform_position(u64 transform, u64 out, u64, u64)
{
    copy_vector(transform, 16, out);
    return 1;
}

u64 transform_facing(u64 transform, u64 out, u64, u64)
{
    copy_vector(transform, 40, out);
    return 1;
}

// A handle is a small object whose first byte is not 0 and whose +4 is the code.
u64 text_handle(u64 code, u64, u64, u64)
{
    u64 handle = fake_object(16);
    fake_put<u8>(handle, 0, 1);
    fake_put<u32>(handle, 4, (u32)code);
    return handle;
}

// Accepts the request without calling back, so the test decides when the answer comes and can look
// at the state before it.
u64 text_request_fake(u64 handle, u64 callback, u64 user, u64)
{
    pending.push_back({callback, user, fake_take<u32>(handle, 4)});
    return 1;
}

// max_chars counts the terminator: with 64, at most 63 characters are kept and the 0 lands at byte
// 126 at the latest. A null text is written as an empty one.
void put_wide(u64 at, const wchar_t* text, u32 max_chars)
{
    u32 n = 0;
    for (; text && text[n] && n + 1 < max_chars; n++)
        fake_put<u16>(at, 2 * n, (u16)text[n]);
    fake_put<u16>(at, 2 * n, 0);
}

} // namespace

// Only forgets the agents of an earlier world; combat records made from them are the business of
// fake_agents_clear.
void fake_agents_begin()
{
    agents.clear();
    contents.clear();
    texts.clear();
    pending.clear();
    squad_count = 0;
    fake_attributes_begin();
    fake_address(GAME_ADDR_CHARACTER_AGENT_FIELD, FAKE_R61);
    fake_address(GAME_ADDR_CHARACTER_STATE_FIELD, FAKE_R62);
    // Consecutive address numbers, one per field: 0 is the values pointer, 2 the health pointer
    // and 3 the gear field.
    fake_address(GAME_ADDR_CHARACTER_VALUES + 0, FAKE_R63_VALUES);
    fake_address(GAME_ADDR_CHARACTER_VALUES + 2, FAKE_R63_HEALTH);
    fake_address(GAME_ADDR_CHARACTER_VALUES + 3, FAKE_R63_GEAR);
    fake_address(GAME_ADDR_CHARACTER_MASTER_SLOT, FAKE_CHARACTER_SLOT_MASTER);
    fake_address(GAME_ADDR_CHARACTER_PLAYER_SLOT, FAKE_CHARACTER_SLOT_PLAYER);
    fake_address(GAME_ADDR_GROUP_MEMBER_SLOT, FAKE_GROUP_SLOT_MEMBER);
    fake_address(GAME_ADDR_TRANSFORM_SLOT, FAKE_TRANSFORM_SLOT);
    fake_address(GAME_ADDR_CONTENT_ROOT_FIELD, FAKE_CONTENT_ROOT_FIELD);
    fake_function(GAME_ADDR_AGENT_BY_ID, (const void*)game_agent_by_id);
    fake_function(GAME_ADDR_PLAYER_GROUP, (const void*)player_group);
    fake_function(GAME_ADDR_MEMBER_IN_SQUAD, (const void*)member_in_squad);
    fake_function(GAME_ADDR_SQUAD, (const void*)the_squad);
    fake_function(GAME_ADDR_CONTEXT, (const void*)the_context);
    fake_function(GAME_ADDR_CONTENT_DEF, (const void*)content_def);
    fake_function(GAME_ADDR_CONTENT_ENTRY, (const void*)content_def);
    fake_function(GAME_ADDR_TEXT_HANDLE, (const void*)text_handle);
    fake_function(GAME_ADDR_TEXT_REQUEST, (const void*)text_request_fake);

    game_context_object = fake_object(64);
    content_root = fake_object(64);
    fake_put<u64>(game_context_object, FAKE_CONTENT_ROOT_FIELD, content_root);
    squad_object = fake_object(FAKE_SQUAD_BYTES);
    // The member array has a fixed size and is never grown, so a squad holds at most
    // FAKE_SQUAD_ENTRIES_MAX entries.
    fake_put<u64>(squad_object, FAKE_SQUAD_MEMBERS_FIELD, fake_object(FAKE_SQUAD_ENTRY_BYTES * FAKE_SQUAD_ENTRIES_MAX));

    // Each table plays the part of a class's virtual function table: fake_agent_make stores its
    // address in the first 8 bytes of the objects, and a call goes through the slot's offset.
    agent_table = fake_object(64);
    fake_slot(agent_table, FAKE_OBJECT_AGENT_SLOT, (const void*)object_agent);
    character_table = fake_object(64);
    fake_slot(character_table, FAKE_CHARACTER_SLOT_MASTER, (const void*)character_master);
    fake_slot(character_table, FAKE_CHARACTER_SLOT_PLAYER, (const void*)character_player);
    transform_table = fake_object(256);
    fake_slot(transform_table, FAKE_TRANSFORM_SLOT, (const void*)transform_velocity);
    fake_slot(transform_table, FAKE_TRANSFORM_POSITION_SLOT, (const void*)transform_position);
    fake_slot(transform_table, FAKE_TRANSFORM_FACING_SLOT, (const void*)transform_facing);
    group_table = fake_object(64);
    fake_slot(group_table, FAKE_GROUP_SLOT_MEMBER, (const void*)group_member);
}

// Builds an agent and all objects that hang on it; kind decides which of them are linked. It makes
// no combat record, which is left to fake_agent_add.
fake_agent* fake_agent_make(u16 id, u16 kind)
{
    auto* f = (fake_agent*)fake_object(sizeof(fake_agent));
    f->id = id;
    f->game_agent = fake_object(FAKE_AGENT_BYTES);
    // Character, gadget and attack target are reached by going back a fixed distance from the
    // body, so all of them must lie in one block. FAKE_BODY_OFFSET has to be at least the largest
    // of these distances, or the addresses would fall before the block.
    u64 block = fake_object(FAKE_BODY_BLOCK_BYTES);
    f->body = block + FAKE_BODY_OFFSET;
    f->character = f->body - FAKE_CHARACTER_BACK;
    f->gadget = f->body - FAKE_GADGET_BACK;
    f->attack_target = f->body - FAKE_ATTACK_TARGET_BACK;
    f->health = fake_object(FAKE_HEALTH_BYTES);
    f->values = fake_object(FAKE_VALUES_BYTES);
    f->transform = fake_object(FAKE_TRANSFORM_BYTES);
    fake_put<u64>(f->transform, 0, transform_table);

    u64 g = f->game_agent;
    fake_put<u64>(g, 0, agent_table);
    fake_put<u16>(g, FAKE_AGENT_ID_FIELD, id);
    fake_put<u64>(g, FAKE_AGENT_BODY_FIELD, f->body);
    fake_put<u64>(g, FAKE_AGENT_SELF_FIELD, g);
    fake_put<u16>(g, FAKE_AGENT_KIND_FIELD, kind);
    fake_put<u8>(g, FAKE_AGENT_STATUS_FIELD, FAKE_AGENT_STATUS_LIVE);
    fake_put<u64>(g, FAKE_AGENT_TRANSFORM_FIELD, f->transform);

    // Characters lead to their health through the character object, gadgets through the body. For
    // another kind the health object exists but nothing points to it.
    if (kind == AGENT_KIND_NPC || kind == AGENT_KIND_PLAYER) {
        u64 c = f->character;
        fake_put<u64>(c, 0, character_table);
        fake_put<u64>(c, FAKE_CHARACTER_AGENT_FIELD, g);
        fake_put<u64>(c, FAKE_R63_VALUES, f->values);
        fake_put<u64>(c, FAKE_R63_HEALTH, f->health);
        fake_put<u32>(c, FAKE_CHARACTER_BODY_TYPE_FIELD, 0);
    } else if (kind == AGENT_KIND_GADGET) {
        fake_put<u64>(f->body, FAKE_GADGET_HEALTH_FIELD, f->health);
    }
    // f->player and f->member are set for this kind only, so the fake_player_ and fake_squad_
    // functions must be given a player.
    if (kind == AGENT_KIND_PLAYER) {
        f->player = fake_object(FAKE_PLAYER_BYTES);
        f->member = fake_object(FAKE_MEMBER_BYTES);
        u64 group = fake_object(64);
        fake_put<u64>(group, 0, group_table);
        fake_put<u64>(f->player, FAKE_PLAYER_CHARACTER_FIELD, f->character);
        // Points into the player object itself, so a later fake_player_name changes the text
        // without touching the pointer.
        fake_put<u64>(f->player, FAKE_PLAYER_NAME_POINTER_FIELD, f->player + FAKE_PLAYER_NAME_FIELD);
        fake_put<u64>(f->player, FAKE_PLAYER_GROUP_FIELD, group);
        fake_put<u64>(f->player, FAKE_PLAYER_MEMBER_FIELD, f->member);
    }
    agents.push_back(f);
    return f;
}

// Clears the status only. The agent stays listed and its memory stays readable, so a lookup by id
// still returns it and the reader has to notice the status.
void fake_agent_gone(fake_agent* f)
{
    fake_put<u8>(f->game_agent, FAKE_AGENT_STATUS_FIELD, 0);
}

void fake_agent_flags(fake_agent* f, u8 flags)
{
    fake_put<u8>(f->character, FAKE_CHARACTER_FLAGS_FIELD, flags);
}

void fake_agent_set_position(fake_agent* f, f32 x, f32 y, f32 z)
{
    fake_put<f32>(f->transform, FAKE_TRANSFORM_POSITION_FIELD, x);
    fake_put<f32>(f->transform, FAKE_TRANSFORM_POSITION_FIELD + 4, y);
    fake_put<f32>(f->transform, FAKE_TRANSFORM_POSITION_FIELD + 8, z);
}

void fake_agent_set_velocity(fake_agent* f, f32 x, f32 y, f32 z)
{
    fake_put<f32>(f->transform, FAKE_TRANSFORM_VELOCITY_FIELD, x);
    fake_put<f32>(f->transform, FAKE_TRANSFORM_VELOCITY_FIELD + 4, y);
    fake_put<f32>(f->transform, FAKE_TRANSFORM_VELOCITY_FIELD + 8, z);
}

void fake_agent_set_facing(fake_agent* f, f32 x, f32 y, f32 z)
{
    fake_put<f32>(f->transform, FAKE_TRANSFORM_FACING_FIELD, x);
    fake_put<f32>(f->transform, FAKE_TRANSFORM_FACING_FIELD + 4, y);
    fake_put<f32>(f->transform, FAKE_TRANSFORM_FACING_FIELD + 8, z);
}

// The name goes to two places: into the player object, and as a text code on the character whose
// text comes through a request. A null or empty name empties the first and leaves the code as it
// was.
void fake_player_name(fake_agent* f, const wchar_t* name)
{
    put_wide(f->player + FAKE_PLAYER_NAME_FIELD, name, 64);
    if (!name || !name[0])
        return;
    // One code per id. A renamed player keeps the code and gets a second text entry, which wins
    // because it is the later one.
    u32 code = FAKE_CHARACTER_NAME_TEXT_BASE + f->id;
    fake_put<u32>(f->character, FAKE_CHARACTER_NAME_CODE_FIELD, code);
    fake_text_set(code, name);
}

// Fills the 16 bytes with a rising run that wraps at 256: from 250 it is 250 to 255, then 0 to 9.
// Different first bytes thus give different identities.
void fake_player_identity(fake_agent* f, u8 first_byte)
{
    for (u32 i = 0; i < 16; i++)
        fake_put<u8>(f->player, FAKE_PLAYER_IDENTITY_FIELD + i, (u8)(first_byte + i));
}

void fake_player_account(fake_agent* f, const wchar_t* account)
{
    put_wide(f->member + FAKE_MEMBER_ACCOUNT_FIELD, account, 64);
}

// Sets only the flag that member_in_squad reads; the squad's member array is separate and changes
// through fake_squad_member.
void fake_player_in_squad(fake_agent* f, bool in_squad)
{
    fake_put<u32>(f->member, FAKE_MEMBER_IN_SQUAD_FIELD, in_squad ? 1 : 0);
}

// Appends an entry without looking for an existing one, so a second call for the same player lists
// it twice. The identity is copied, so it must be set before; a later change would not reach the
// entry. The caller keeps within FAKE_SQUAD_ENTRIES_MAX.
void fake_squad_member(fake_agent* f, u32 game_subgroup)
{
    u64 array = fake_take<u64>(squad_object, FAKE_SQUAD_MEMBERS_FIELD);
    u64 entry = array + (u64)squad_count * FAKE_SQUAD_ENTRY_BYTES;
    memcpy((void*)entry, (const void*)(f->player + FAKE_PLAYER_IDENTITY_FIELD), 16);
    fake_put<u32>(entry, FAKE_SQUAD_ENTRY_SUBGROUP_FIELD, game_subgroup);
    squad_count++;
    fake_put<u32>(squad_object, FAKE_SQUAD_COUNT_FIELD, squad_count);
    fake_put<u64>(squad_object, FAKE_SQUAD_ACTIVE_FIELD, 1);
}

// Removes the first entry with the player's identity and clears the in-squad flag, which happens
// even when no entry matched. The active field stays set, also when the last member leaves.
void fake_squad_leave(fake_agent* f)
{
    u64 array = fake_take<u64>(squad_object, FAKE_SQUAD_MEMBERS_FIELD);
    for (u32 i = 0; i < squad_count; i++) {
        u64 entry = array + (u64)i * FAKE_SQUAD_ENTRY_BYTES;
        if (memcmp((const void*)entry, (const void*)(f->player + FAKE_PLAYER_IDENTITY_FIELD), 16) != 0)
            continue;
        // Closes the gap so that the entries stay contiguous: with 5 members and a match at index
        // 1, 5 - 1 - 1 = 3 entries move down. The ranges overlap, hence memmove.
        memmove((void*)entry, (const void*)(entry + FAKE_SQUAD_ENTRY_BYTES),
                (size_t)(squad_count - i - 1) * FAKE_SQUAD_ENTRY_BYTES);
        squad_count--;
        fake_put<u32>(squad_object, FAKE_SQUAD_COUNT_FIELD, squad_count);
        break;
    }
    fake_player_in_squad(f, false);
}

// The identity has to be set before fake_squad_member, which copies it into the squad's entry.
fake_agent* fake_squad_player(u16 id, u16 profession, u8 identity, const wchar_t* name, const wchar_t* account,
                              u32 game_subgroup)
{
    fake_agent* f = fake_agent_make(id, AGENT_KIND_PLAYER);
    fake_put<u16>(f->values, FAKE_VALUES_PROFESSION_FIELD, profession);
    fake_player_identity(f, identity);
    fake_player_name(f, name);
    fake_player_account(f, account);
    fake_player_in_squad(f, true);
    fake_squad_member(f, game_subgroup);
    return f;
}

void fake_content_def(u32 id, u32 type, u64 definition)
{
    contents.push_back({id, type, definition});
}

// The text must not be null, since a std::wstring is made from it.
void fake_text_set(u32 code, const wchar_t* text)
{
    texts.push_back({code, text});
}

// Answers the requests waiting at the time of the call and returns their number.
u32 fake_text_reply()
{
    std::vector<pending_text> now;
    // Taken out first because a callback may request another text: that one goes into the emptied
    // list and waits for the next call, and the loop's vector does not change under it.
    now.swap(pending);
    for (const pending_text& p : now) {
        // A code without a text is still answered, with an empty string, so no request is left
        // hanging.
        const wchar_t* text = L"";
        for (const text_entry& t : texts)
            if (t.code == p.code)
                text = t.text.c_str();
        ((text_callback)p.callback)((text_request*)p.user, text);
    }
    return (u32)now.size();
}

u32 fake_text_pending()
{
    return (u32)pending.size();
}

// Makes the combat record for an agent. When agent_add refuses, the record is destroyed and freed
// here and the caller gets null.
agent* fake_agent_add(fake_agent* f)
{
    agent* a = agent_create();
    if (!agent_add(a, f->id)) {
        agent_destroy(a);
        mem_free(a);
        return nullptr;
    }
    return a;
}

void fake_agents_clear()
{
    combat_context* context = &g_combat;
    // Answered requests free themselves; they are answered while their
    // targets still exist.
    fake_text_reply();
    // Work still in the queue may ask for texts when it runs, so a second round of replies follows
    // the drain.
    text_queue_drain(&g_text_queue);
    fake_text_reply();
    // With no delay the removed records need not be waited for at their usual pace. The setting is
    // global, so the old value is put back once the wait is over.
    u32 delay = agent_destroy_delay_ms;
    agent_destroy_delay_ms = 0;
    for (u32 slot = 0; slot < context->instance_count; slot++) {
        agent* a = agent_of_id(context, context->instances[slot]);
        // An id without a record yields the shared null agent, which must not be removed.
        if (a != context->null_agent)
            agent_remove(a);
    }
    // Records removed by the test itself may still wait for their timers.
    wait_until([] { return agent_record_count() <= AGENT_PERMANENT_RECORDS; });
    agent_destroy_delay_ms = delay;
    context->instance_count = 0;
    // Would otherwise still point to a record that was just removed.
    context->self = context->null_agent;
    context->fallback_target_id = 0;
    pool_clear(context->departed);
    for (pool* list : context->named_lists)
        pool_clear(list);
}

// Quiet for this long: the frees that no counter tracks (notifications,
// deferred lines) are done.
#define HEAP_QUIET_MS 200

// Returns the number of heap blocks once it has stopped moving, so that a test can compare it
// before and after.
u64 fake_heap_settle()
{
    u64 blocks = heap_stats.blocks;
    ULONGLONG quiet_since = GetTickCount64();
    wait_until([&] {
        u64 now = heap_stats.blocks;
        // A changed count or a pending pool release starts the quiet time again: after a change at
        // 150 ms the wait ends at about 350 ms at the earliest.
        if (now != blocks || pool_releases_pending()) {
            blocks = now;
            quiet_since = GetTickCount64();
            return false;
        }
        return GetTickCount64() - quiet_since >= HEAP_QUIET_MS;
    });
    return heap_stats.blocks;
}
