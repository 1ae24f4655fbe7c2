// The world's objects, content and texts, and the game functions the
// stand-in's code reaches through its thunks.
#include "standin/world/world.h"
#include "combat/agent.h"
#include "combat/agent_readers.h"
#include "combat/combat_event.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

// The code builds a world out of raw memory: zeroed blocks whose fields sit at fixed byte offsets,
// with tables of function addresses that the objects point to from offset 0. world_build makes the
// tables and shared roots in g_world and has to run before world_agent_make, which copies the
// table addresses into each new agent's objects. From then on a virtual call lands in one of the
// small functions here, which finds the agent record through the address indexes or reads a field
// directly. Texts take two steps: a request is queued, and world_texts_answer later calls back
// with the string.
world_state g_world;

namespace {

// The game's content: definitions and entries by (id, type).
struct content_entry {
    u32 id, type;
    u64 definition;
};
// Searched from the front, so the first definition registered for an (id, type) pair answers and
// later ones stay hidden. Map 38, for example, is registered as a reference map and again when the
// script plays on it.
std::vector<content_entry> contents;

struct text_entry {
    u32 code;
    std::wstring text;
};
// The reverse of contents: of several texts with one code, the last one added is the answer.
std::vector<text_entry> texts;

struct pending_text {
    u64 callback;
    u64 user;
    u32 code;
};
// Requests in the order they came. The code is copied out of the handle at the request, so the
// handle is not read again when the answer is given.
std::vector<pending_text> pending;

// The pointer borrows from the texts list, which a later world_text may reallocate, so a callback
// has to copy what it wants to keep.
typedef void (*text_answer_fn)(u64 user, const wchar_t* text);

// Game effects: +8 skill id, +24 stack id, +40 source object, +64 duration,
// +68 start time (ms, the multimedia timer), +76 active. A list: +32 count,
// +40 its array of 24-byte entries (stack id, effect), +176 its owner.
#define EFFECT_BYTES 128
#define EFFECT_SKILL_FIELD 8
#define EFFECT_STACK_FIELD 24
#define EFFECT_SOURCE_FIELD 40
#define EFFECT_DURATION_FIELD 64
#define EFFECT_START_FIELD 68
#define EFFECT_ACTIVE_FIELD 76
#define EFFECT_LIST_BYTES 256
#define EFFECT_LIST_COUNT_FIELD 32
#define EFFECT_LIST_ARRAY_FIELD 40
#define EFFECT_LIST_OWNER_FIELD 176
#define EFFECT_ENTRY_BYTES 24
#define EFFECT_ENTRIES_MAX 64
// The slot of an effect list's table that removes effects (row 9's call).
#define EFFECT_LIST_REMOVE_SLOT 0x40
// Room for 32 slots of eight bytes. Slot offsets count bytes and slot() does not check them, so
// the highest usable one is 248.
#define TABLE_BYTES 256
// A text handle: a first byte that is not 0, the code at +4.
#define TEXT_HANDLE_BYTES 16
#define TEXT_HANDLE_CODE_FIELD 4
// The world's game values.
#define WORLD_BUILD_ID 151000u
#define WORLD_PING_MS 40u
#define WORLD_PING_AVERAGE_MS 42u
#define WORLD_FRAME_RATE 60u
#define PROFESSION_TEXT_BASE 8000u

// The agents by their objects and ids, the first agent made with each (as a
// walk of the agents in order finds it). A game answers these questions from
// the object itself; a walk over a squad's agents on every call would put
// the stand-in's own search into the time the system's hooks are charged.
std::unordered_map<u64, world_agent*> agents_by_game_agent, agents_by_character, agents_by_id;

world_agent* agent_in(const std::unordered_map<u64, world_agent*>& index, u64 key)
{
    // find rather than operator[], so that asking for an unknown key adds no entry.
    auto found = index.find(key);
    return found == index.end() ? nullptr : found->second;
}

world_agent* by_game_agent(u64 game_agent)
{
    return agent_in(agents_by_game_agent, game_agent);
}

world_agent* by_character(u64 character)
{
    return character ? agent_in(agents_by_character, character) : nullptr;
}

// ---- the game's virtual functions -------------------------------------------------

u64 object_agent(u64 object)
{
    world_agent* a = by_game_agent(object);
    // An agent object is its own agent, so the answer is the address passed in, or 0 while the
    // agent is not present: before it is created or joins, and after it leaves.
    return a && a->present ? object : 0;
}

u64 character_agent(u64 character)
{
    world_agent* a = by_character(character);
    return a && a->present ? a->game_agent : 0;
}

u64 character_master(u64 character)
{
    world_agent* a = by_character(character);
    // Unlike the agent lookup this ignores presence, so the owner's character is still reported
    // for an agent that has left.
    return a ? a->master : 0;
}

u64 character_player(u64 character)
{
    world_agent* a = by_character(character);
    return a ? a->player : 0;
}

u64 group_member(u64, u64 player)
{
    // The group argument is not used: the member hangs on the player, where world_agent_make put
    // it.
    return player ? world_take<u64>(player, FAKE_PLAYER_MEMBER_FIELD) : 0;
}

u64 player_none(u64)
{
    return 0;
}

void copy_vector(u64 transform, u32 field, u64 out)
{
    memcpy((void*)out, (const void*)(transform + field), 3 * sizeof(f32));
}

u64 transform_velocity(u64 transform, u64 out)
{
    copy_vector(transform, FAKE_TRANSFORM_VELOCITY_FIELD, out);
    return 1;
}

u64 transform_position(u64 transform, u64 out)
{
    copy_vector(transform, FAKE_TRANSFORM_POSITION_FIELD, out);
    return 1;
}

u64 transform_facing(u64 transform, u64 out)
{
    copy_vector(transform, FAKE_TRANSFORM_FACING_FIELD, out);
    return 1;
}

// Row 9's call: the list's effects of the message's skill are removed by
// the world itself, before the stacks' own removal sites run.
u64 effect_list_remove(u64 list)
{
    return list;
}

u64 table(u32 bytes)
{
    return world_object(bytes);
}

void slot(u64 table, u32 offset, const void* function)
{
    world_put<u64>(table, offset, (u64)function);
}

// max_chars counts the terminator. With 64, a name of 70 characters is cut to 63 and the
// terminating zero goes to byte 126, which fills the 128-byte field exactly.
void put_wide(u64 at, const std::wstring& text, u32 max_chars)
{
    u32 n = 0;
    for (; n < text.size() && n + 1 < max_chars; n++)
        world_put<u16>(at, 2 * n, (u16)text[n]);
    world_put<u16>(at, 2 * n, 0);
}

} // namespace

u64 world_object(u32 bytes)
{
    // Zeroed memory matters: unset fields, empty table slots and list counts all read as 0. The
    // minimum of 16 bytes leaves room for two eight-byte fields in even the smallest object.
    // Callers write to the block at once without testing it, hence the abort on failure.
    void* block = calloc(1, bytes < 16 ? 16 : bytes);
    if (!block)
        abort();
    return (u64)block;
}

void world_content(u32 id, u32 type, u64 definition)
{
    contents.push_back({id, type, definition});
}

void world_text(u32 code, const std::wstring& text)
{
    texts.push_back({code, text});
}

void world_texts_answer()
{
    std::vector<pending_text> now;
    // The queue is emptied before any callback runs. A callback may request another text, which
    // would grow the vector being walked; such a request now waits for the next call instead.
    now.swap(pending);
    for (const pending_text& p : now) {
        // A code without a text is still answered, with an empty string, so no requester is left
        // waiting.
        const wchar_t* text = L"";
        for (const text_entry& t : texts)
            if (t.code == p.code)
                text = t.text.c_str();
        ((text_answer_fn)p.callback)(p.user, text);
    }
}

// Finds the agent whether or not it is present; standin_game_agent_by_id adds that test for the
// game's side.
world_agent* world_agent_of_id(u64 id)
{
    return agent_in(agents_by_id, id);
}

// Makes the record and its game objects and links them, but does not mark the agent present; the
// scenario player does that when it passes the agent-created site.
world_agent* world_agent_make(u16 id, u16 kind)
{
    auto* a = new world_agent{};
    a->id = id;
    a->kind = kind;
    a->game_agent = world_object(FAKE_AGENT_BYTES);
    // The body address lies inside its block, not at the start, because the character or gadget
    // object begins at a lower address in the same block.
    a->body = world_object(FAKE_BODY_BLOCK_BYTES) + FAKE_BODY_OFFSET;
    a->health = world_object(FAKE_HEALTH_BYTES);
    a->values = world_object(FAKE_VALUES_BYTES);
    a->transform = world_object(FAKE_TRANSFORM_BYTES);
    world_put<u64>(a->transform, 0, g_world.transform_table);

    u64 g = a->game_agent;
    world_put<u64>(g, 0, g_world.agent_table);
    world_put<u16>(g, FAKE_AGENT_ID_FIELD, id);
    world_put<u64>(g, FAKE_AGENT_BODY_FIELD, a->body);
    world_put<u64>(g, FAKE_AGENT_SELF_FIELD, g);
    world_put<u16>(g, FAKE_AGENT_KIND_FIELD, kind);
    world_put<u8>(g, FAKE_AGENT_STATUS_FIELD, FAKE_AGENT_STATUS_LIVE);
    world_put<u64>(g, FAKE_AGENT_TRANSFORM_FIELD, a->transform);

    if (kind == AGENT_KIND_NPC || kind == AGENT_KIND_PLAYER) {
        // No allocation of its own: the character is reached by stepping back from the body, so
        // FAKE_BODY_OFFSET must be at least FAKE_CHARACTER_BACK. The gadget below follows the same
        // scheme.
        u64 c = a->character = a->body - FAKE_CHARACTER_BACK;
        a->effects = world_object(EFFECT_LIST_BYTES);
        world_put<u64>(a->effects, 0, g_world.effect_list_table);
        // Allocated once at full size, 64 entries of 24 bytes or 1536 in all, and never grown;
        // world_effect_add refuses an entry beyond that.
        world_put<u64>(a->effects, EFFECT_LIST_ARRAY_FIELD, world_object(EFFECT_ENTRY_BYTES * EFFECT_ENTRIES_MAX));
        world_put<u64>(a->effects, EFFECT_LIST_OWNER_FIELD, c);
        world_put<u64>(c, 0, g_world.character_table);
        world_put<u64>(c, FAKE_CHARACTER_AGENT_FIELD, g);
        world_put<u64>(c, FAKE_CHARACTER_EFFECTS_FIELD, a->effects);
        world_put<u64>(c, FAKE_R63_VALUES, a->values);
        world_put<u64>(c, FAKE_R63_HEALTH, a->health);
    } else if (kind == AGENT_KIND_GADGET) {
        a->gadget = a->body - FAKE_GADGET_BACK;
        // A gadget's health hangs on the body, where a character keeps its own pointer to it.
        // Gadgets get no effect list, so adding an effect to one returns 0.
        world_put<u64>(a->body, FAKE_GADGET_HEALTH_FIELD, a->health);
    }
    if (kind == AGENT_KIND_PLAYER) {
        a->player = world_object(FAKE_PLAYER_BYTES);
        a->member = world_object(FAKE_MEMBER_BYTES);
        u64 group = world_object(64);
        world_put<u64>(group, 0, g_world.group_table);
        world_put<u64>(a->player, 0, g_world.player_table);
        world_put<u64>(a->player, FAKE_PLAYER_CHARACTER_FIELD, a->character);
        // The pointer leads to the name buffer inside the player itself, so world_player_name can
        // fill the buffer later without touching the pointer.
        world_put<u64>(a->player, FAKE_PLAYER_NAME_POINTER_FIELD, a->player + FAKE_PLAYER_NAME_FIELD);
        world_put<u64>(a->player, FAKE_PLAYER_GROUP_FIELD, group);
        world_put<u64>(a->player, FAKE_PLAYER_MEMBER_FIELD, a->member);
    }
    g_world.agents.push_back(a);
    // emplace leaves an existing entry alone, which is what makes the first agent win when an id
    // is used twice.
    agents_by_game_agent.emplace(a->game_agent, a);
    // Gadgets have character 0 and would otherwise all be filed under that key.
    if (a->character)
        agents_by_character.emplace(a->character, a);
    agents_by_id.emplace(a->id, a);
    return a;
}

// Players only, since it writes through both the player and the character. The name is stored
// twice: as characters in the player, and as a text code in the character that is resolved through
// a text request. An empty name gets no code.
void world_player_name(world_agent* a, const std::wstring& name)
{
    put_wide(a->player + FAKE_PLAYER_NAME_FIELD, name, 64);
    if (name.empty())
        return;
    u32 code = FAKE_CHARACTER_NAME_TEXT_BASE + a->id;
    world_put<u32>(a->character, FAKE_CHARACTER_NAME_CODE_FIELD, code);
    world_text(code, name);
}

void world_player_account(world_agent* a, const std::wstring& account)
{
    put_wide(a->member + FAKE_MEMBER_ACCOUNT_FIELD, account, 64);
}

void world_player_identity(world_agent* a, u32 index)
{
    // Sixteen bytes from 16 x index + 1, with the index itself in the last
    // two: a squad of more than 16 players still has 16 distinct first
    // bytes only, and the squad's entries are found by the whole identity.
    for (u32 i = 0; i < 14; i++)
        world_put<u8>(a->player, FAKE_PLAYER_IDENTITY_FIELD + i, (u8)(16 * index + 1 + i));
    // Index 0 gives bytes 1 to 14 and then 1; index 16 starts at 257, which wraps to 1, so its
    // first 14 bytes are the same and only the last two, now 17, tell them apart.
    world_put<u16>(a->player, FAKE_PLAYER_IDENTITY_FIELD + 14, (u16)(index + 1));
}

// Needs the identity written first, because the entry takes a copy of it. The subgroup counts from
// 0 here; callers subtract one from the script's number. A full squad changes nothing, not even
// the member's flag.
void world_squad_member(world_agent* a, u32 game_subgroup)
{
    if (g_world.squad_count >= FAKE_SQUAD_ENTRIES_MAX)
        return;
    u64 array = world_take<u64>(g_world.squad, FAKE_SQUAD_MEMBERS_FIELD);
    u64 entry = array + (u64)g_world.squad_count * FAKE_SQUAD_ENTRY_BYTES;
    memcpy((void*)entry, (const void*)(a->player + FAKE_PLAYER_IDENTITY_FIELD), 16);
    world_put<u32>(entry, FAKE_SQUAD_ENTRY_SUBGROUP_FIELD, game_subgroup);
    g_world.squad_count++;
    // The count lives both in g_world and in the squad object, and the two must change together.
    world_put<u32>(g_world.squad, FAKE_SQUAD_COUNT_FIELD, g_world.squad_count);
    world_put<u64>(g_world.squad, FAKE_SQUAD_ACTIVE_FIELD, 1);
    world_put<u32>(a->member, FAKE_MEMBER_IN_SQUAD_FIELD, 1);
}

void world_squad_leave(world_agent* a)
{
    u64 array = world_take<u64>(g_world.squad, FAKE_SQUAD_MEMBERS_FIELD);
    for (u32 i = 0; i < g_world.squad_count; i++) {
        u64 entry = array + (u64)i * FAKE_SQUAD_ENTRY_BYTES;
        if (memcmp((const void*)entry, (const void*)(a->player + FAKE_PLAYER_IDENTITY_FIELD), 16) != 0)
            continue;
        // Closes the gap so that the list stays dense and in order. Removing entry 1 of 5 moves
        // three entries down; removing the last moves zero bytes.
        memmove((void*)entry, (const void*)(entry + FAKE_SQUAD_ENTRY_BYTES),
                (size_t)(g_world.squad_count - i - 1) * FAKE_SQUAD_ENTRY_BYTES);
        g_world.squad_count--;
        world_put<u32>(g_world.squad, FAKE_SQUAD_COUNT_FIELD, g_world.squad_count);
        break;
    }
    // Cleared even when no entry matched, so the flag is down after the call in either case.
    world_put<u32>(a->member, FAKE_MEMBER_IN_SQUAD_FIELD, 0);
}

// Returns the effect's address, or 0 if the agent has no list or the list is full; buff_apply
// passes the effect's own site only for a nonzero result. Equal skills or stack ids are not
// merged: each call adds an entry.
u64 world_effect_add(world_agent* a, u32 skill, u32 stack, u32 duration, world_agent* source)
{
    if (!a->effects)
        return 0;
    u32 count = world_take<u32>(a->effects, EFFECT_LIST_COUNT_FIELD);
    if (count >= EFFECT_ENTRIES_MAX)
        return 0;
    u64 effect = world_object(EFFECT_BYTES);
    world_put<u32>(effect, EFFECT_SKILL_FIELD, skill);
    world_put<u32>(effect, EFFECT_STACK_FIELD, stack);
    world_put<u64>(effect, EFFECT_SOURCE_FIELD, source ? source->game_agent : 0);
    world_put<u32>(effect, EFFECT_DURATION_FIELD, duration);
    world_put<u32>(effect, EFFECT_START_FIELD, (u32)GetTickCount());
    world_put<u16>(effect, EFFECT_ACTIVE_FIELD, 1);
    u64 entry = world_take<u64>(a->effects, EFFECT_LIST_ARRAY_FIELD) + (u64)count * EFFECT_ENTRY_BYTES;
    world_put<u64>(entry, 0, stack);
    world_put<u64>(entry, 8, effect);
    world_put<u32>(a->effects, EFFECT_LIST_COUNT_FIELD, count + 1);
    return effect;
}

// Removes every effect of the skill and returns them in list order. The effect blocks stay
// allocated, because buff_remove still hands each one to a removal site afterwards.
std::vector<u64> world_effects_take(world_agent* a, u32 skill)
{
    std::vector<u64> taken;
    if (!a->effects)
        return taken;
    u32 count = world_take<u32>(a->effects, EFFECT_LIST_COUNT_FIELD);
    u64 array = world_take<u64>(a->effects, EFFECT_LIST_ARRAY_FIELD);
    u32 kept = 0;
    for (u32 i = 0; i < count; i++) {
        u64 entry = array + (u64)i * EFFECT_ENTRY_BYTES;
        u64 effect = world_take<u64>(entry, 8);
        if (world_take<u32>(effect, EFFECT_SKILL_FIELD) == skill) {
            taken.push_back(effect);
            continue;
        }
        // Kept entries slide down over removed ones. For skills A, B, A, C with A taken, B goes to
        // place 0 and C to place 1, and the last two entries, 48 bytes, are zeroed. Before the
        // first removal source and target are the same entry, which memmove allows.
        memmove((void*)(array + (u64)kept * EFFECT_ENTRY_BYTES), (const void*)entry, EFFECT_ENTRY_BYTES);
        kept++;
    }
    memset((void*)(array + (u64)kept * EFFECT_ENTRY_BYTES), 0, (u64)(count - kept) * EFFECT_ENTRY_BYTES);
    world_put<u32>(a->effects, EFFECT_LIST_COUNT_FIELD, kept);
    return taken;
}

void world_build()
{
    world_state& w = g_world;
    w.agent_table = table(TABLE_BYTES);
    slot(w.agent_table, FAKE_OBJECT_AGENT_SLOT, (const void*)object_agent);
    w.character_table = table(TABLE_BYTES);
    slot(w.character_table, FAKE_OBJECT_AGENT_SLOT, (const void*)character_agent);
    slot(w.character_table, FAKE_CHARACTER_SLOT_MASTER, (const void*)character_master);
    slot(w.character_table, FAKE_CHARACTER_SLOT_PLAYER, (const void*)character_player);
    w.transform_table = table(TABLE_BYTES);
    slot(w.transform_table, FAKE_TRANSFORM_SLOT, (const void*)transform_velocity);
    slot(w.transform_table, FAKE_TRANSFORM_POSITION_SLOT, (const void*)transform_position);
    slot(w.transform_table, FAKE_TRANSFORM_FACING_SLOT, (const void*)transform_facing);
    w.group_table = table(TABLE_BYTES);
    slot(w.group_table, FAKE_GROUP_SLOT_MEMBER, (const void*)group_member);
    w.player_table = table(TABLE_BYTES);
    slot(w.player_table, FAKE_PLAYER_BUILD_SLOT, (const void*)world_player_build);
    slot(w.player_table, FAKE_PLAYER_GUILD_SLOT, (const void*)player_none);
    w.effect_list_table = table(TABLE_BYTES);
    slot(w.effect_list_table, EFFECT_LIST_REMOVE_SLOT, (const void*)effect_list_remove);

    w.context = world_object(64);
    w.content_root = world_object(64);
    world_put<u64>(w.context, FAKE_CONTENT_ROOT_FIELD, w.content_root);
    w.squad = world_object(FAKE_SQUAD_BYTES);
    // Sized by the same maximum that world_squad_member tests before it appends; the two have to
    // stay equal.
    world_put<u64>(w.squad, FAKE_SQUAD_MEMBERS_FIELD, world_object(FAKE_SQUAD_ENTRY_BYTES * FAKE_SQUAD_ENTRIES_MAX));
    w.frame = world_object(256);
    w.scratch = world_object(256);
    w.map_word = world_object(16);

    // The start-up check of the game's content.
    u64 check = world_object(256);
    world_put<u16>(check, WORLD_CONTENT_CHECK_FIELD, WORLD_CONTENT_CHECK_VALUE);
    world_content(WORLD_CONTENT_CHECK_ID, WORLD_CONTENT_CHECK_TYPE, check);
}

// ---- the game functions -------------------------------------------------------------

extern "C" {

uint64_t standin_game_agent_by_id(uint64_t id)
{
    world_agent* a = world_agent_of_id(id);
    return a && a->present ? a->game_agent : 0;
}

uint64_t standin_game_context(void)
{
    return g_world.context;
}

uint64_t standin_game_thread_init(uint64_t, uint64_t, uint64_t, uint64_t)
{
    return 1;
}

uint64_t standin_game_player_group(uint64_t player)
{
    return player ? world_take<u64>(player, FAKE_PLAYER_GROUP_FIELD) : 0;
}

uint64_t standin_game_member_in_squad(uint64_t member)
{
    return member ? world_take<u32>(member, FAKE_MEMBER_IN_SQUAD_FIELD) : 0;
}

uint64_t standin_game_squad(void)
{
    return g_world.squad;
}

uint64_t standin_game_guild_name(uint64_t)
{
    return 0;
}

uint64_t standin_game_row45(uint64_t)
{
    return 0;
}

uint64_t standin_game_row48(uint64_t)
{
    return 0;
}

// Both content functions answer from one table, as the game's share one store.
uint64_t standin_game_content_entry(uint64_t root, uint64_t type, uint64_t id)
{
    // The expected root is the address eight bytes into the content root block. The plain
    // content_root that the context holds finds nothing.
    if (root != g_world.content_root + 8)
        return 0;
    // The arguments come as type, then id, while world_content takes id, then type; swapping them
    // compiles and simply finds no entry.
    for (const content_entry& c : contents)
        if (c.id == id && c.type == type)
            return c.definition;
    return 0;
}

uint64_t standin_game_content_def(uint64_t root, uint64_t type, uint64_t id)
{
    return standin_game_content_entry(root, type, id);
}

uint64_t standin_game_text_handle(uint64_t code, uint64_t)
{
    // Every call makes a new handle, even for a code asked for before.
    u64 handle = world_object(TEXT_HANDLE_BYTES);
    world_put<u8>(handle, 0, 1);
    world_put<u32>(handle, TEXT_HANDLE_CODE_FIELD, (u32)code);
    return handle;
}

uint64_t standin_game_text_request(uint64_t handle, uint64_t callback, uint64_t user)
{
    if (!handle || !callback)
        return 0;
    // Only queues: 1 means accepted, and the callback runs at the next world_texts_answer, which
    // standin_world_frame calls before it performs the script's steps.
    pending.push_back({callback, user, world_take<u32>(handle, TEXT_HANDLE_CODE_FIELD)});
    return 1;
}

uint64_t standin_game_text_compose(uint64_t id, uint64_t)
{
    // The result is an ordinary handle, so the text still has to be requested: id 3 gives a handle
    // for code 8003.
    return standin_game_text_handle(PROFESSION_TEXT_BASE + (u32)id, 0);
}

uint32_t standin_game_build_id(void)
{
    return WORLD_BUILD_ID;
}

uint64_t standin_game_ping(uint64_t* current, uint64_t* average)
{
    // Either pointer may be null when the caller wants just one of the values.
    if (current)
        *current = WORLD_PING_MS;
    if (average)
        *average = WORLD_PING_AVERAGE_MS;
    return 1;
}

uint32_t standin_game_framerate(uint64_t, uint64_t)
{
    return WORLD_FRAME_RATE;
}

// The four level-scaling functions: a value per level, one scale per table.
uint64_t standin_game_level_0(uint64_t level)
{
    // The four results stay in the ratio 1 to 4, so a value shows which function gave it: level 80
    // yields 900, 1800, 2700 and 3600.
    return 100 + 10 * level;
}

uint64_t standin_game_level_1(uint64_t level)
{
    return 200 + 20 * level;
}

uint64_t standin_game_level_2(uint64_t level)
{
    return 300 + 30 * level;
}

uint64_t standin_game_level_3(uint64_t level)
{
    return 400 + 40 * level;
}

} // extern "C"
