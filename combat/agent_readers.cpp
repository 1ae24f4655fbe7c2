/*
 * Reads an agent's current state straight out of the game's memory and answers with a fallback
 * value when something on the way can't be reached. A read starts at the agent's game object,
 * passes the validity test, takes the body pointer, steps back to the enclosing character or
 * gadget, and adds an offset that is either fixed here or looked up at run time. The readers
 * ending in _of work on an agent_objects filled once by agent_objects_read, so several questions
 * share one validity test; their plain twins resolve the chain anew on each call. The effect-list
 * searches at the end share one walk and differ in the visit function they pass.
 */
#include "combat/agent_readers.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "host/game_addresses.h"
#include "host/game_calls.h"
#include "host/game_memory.h"
#include "host/game_readers.h"
#include "runtime/core.h"
#include "runtime/game_clock.h"

#include <cmath>

// Status bits of a game agent object: bit 3 set and bits 1 and 2 clear mean
// the object is in use.
#define AGENT_STATUS_LIVE 0x08
#define AGENT_STATUS_GONE 0x06
// A character of this body type reports no barrier or maximum health of its
// own unless every value is asked for.
#define BODY_TYPE_NO_HEALTH 8

// Offsets inside the objects reached from an agent.
#define HEALTH_CURRENT 12
#define HEALTH_MAXIMUM 16
#define HEALTH_BARRIER 40
#define BREAKBAR_STATE 64
#define PROFESSION_FIELD 300
#define LEVEL_PRESENT 172
#define LEVEL_FIELD 512
#define EFFECTIVE_LEVEL_PRESENT 224
#define EFFECTIVE_LEVEL_FIELD 564
// The team, body type and life state offsets are added to the r62 offset within the character
// itself; no further pointer is followed.
#define TEAM_FIELD 296
#define BODY_TYPE_FIELD 2
#define BODY_TYPE_UNKNOWN 32
#define LIFE_STATE_FIELD 16
// The two links and the gear set field count from the r61 offset in the character; SPECIES_BACK is
// subtracted from that same offset.
#define BREAKBAR_LINK 8
#define EFFECT_LIST_LINK 16
#define GEAR_SET_FIELD 24
#define SPECIES_BACK 32
// The gadget offsets have two bases: attitude, breakbar, health and level count from the body
// pointer, while the effect list and the id parts count from the gadget object, which lies
// BODY_GADGET_BACK before it.
#define GADGET_ATTITUDE 52
#define GADGET_BREAKBAR 312
#define GADGET_EFFECT_LIST 368
#define GADGET_HEALTH 480
#define GADGET_LEVEL 520
#define GADGET_ID_FIRST 588 // five u16 from here
#define GADGET_ID_PARTS 5
#define ATTITUDE_UNKNOWN 4
#define GADGET_LEVEL_UNKNOWN 4

static bool is_character_kind(u16 kind)
{
    return kind == AGENT_KIND_NPC || kind == AGENT_KIND_PLAYER;
}

// The three offset getters ask game_offset on each call. The character_field templates take an
// offset of 0 as not found and return their fallback.
static u32 r61()
{
    return game_offset(GAME_ADDR_CHARACTER_AGENT_FIELD);
}

static u32 r62()
{
    return game_offset(GAME_ADDR_CHARACTER_STATE_FIELD);
}

// Picks one of several consecutive offset entries: 0 leads to the object with profession and
// levels, 2 to the health object, 3 to the gear object.
static u32 r63(u32 n)
{
    return game_offset(GAME_ADDR_CHARACTER_VALUES + n);
}

// The tests go from cheap to costly, and the null tests must come first because the later ones
// dereference. a->id indexes the present table directly, so it has to lie within that table.
bool agent_is_valid(const agent* a)
{
    combat_context* context = &g_combat;
    if (!a || !a->game_agent || !context->present || !context->present[a->id])
        return false;
    // The object must still name its own address; memory that now holds something else fails here
    // before its status byte is believed.
    if (game_read_agent_self(a->game_agent) != a->game_agent)
        return false;
    // Status 0x08 passes; 0x0A fails because bit 1 is set, and 0x00 fails because bit 3 is
    // missing.
    u8 status = game_read_agent_status(a->game_agent);
    return (status & AGENT_STATUS_LIVE) && !(status & AGENT_STATUS_GONE);
}

u64 agent_body(const agent* a)
{
    return agent_is_valid(a) ? game_read_ptr16(a->game_agent) : 0;
}

// The body pointer points into a larger object, so its start is found by subtracting back. A
// missing body must stay 0: subtracting from it would wrap to a huge address that no longer looks
// missing.
static u64 body_part(const agent* a, bool kind_matches, u64 back)
{
    if (!kind_matches)
        return 0;
    u64 body = agent_body(a);
    return body ? body - back : 0;
}

// An invalid agent leaves body and character 0, so the _of readers fall back. Character is also 0
// for gadgets and attack targets. The validity found here is not tested again, so the result suits
// one pass over an agent and should not be kept.
void agent_objects_read(const agent* a, agent_objects* out)
{
    *out = {};
    out->transform = GAME_TRANSFORM_NONE;
    out->valid = agent_is_valid(a) ? 1 : 0;
    if (!out->valid)
        return;
    out->body = game_read_ptr16(a->game_agent);
    if (out->body && is_character_kind(a->kind))
        out->character = out->body - BODY_CHARACTER_BACK;
}

u64 agent_character(const agent* a)
{
    return body_part(a, a && is_character_kind(a->kind), BODY_CHARACTER_BACK);
}

// Reaches the character by two routes, the player's pointer at 32 and the agent's body, and
// returns it only when both agree.
u64 game_read_player_character(u64 player, const agent* a)
{
    u64 character = game_read_at<u64>(player, 32, 0);
    if (!character || character != agent_character(a))
        return 0;
    return character;
}

u64 agent_gadget_object(const agent* a)
{
    return body_part(a, a && a->kind == AGENT_KIND_GADGET, BODY_GADGET_BACK);
}

u64 agent_attack_target_object(const agent* a)
{
    return body_part(a, a && a->kind == AGENT_KIND_ATTACK_TARGET, BODY_ATTACK_TARGET_BACK);
}

u32 agent_class_id(const agent* a)
{
    if (!a)
        return 0;
    if (a->kind == AGENT_KIND_PLAYER)
        return a->profession;
    // The high half is set to keep gadgets and attack targets apart from characters with the same
    // species number: species 0x0012 gives 0xFFFF0012 here but 0x0012 for a character.
    if (a->kind == AGENT_KIND_GADGET || a->kind == AGENT_KIND_ATTACK_TARGET)
        return 0xFFFF0000u | a->species;
    return a->species;
}

// 255 has bits 1 and 2 set, which the validity test forbids, so it stands apart from the status
// that test accepts.
u8 agent_object_flags(const agent* a)
{
    return agent_is_valid(a) ? game_read_agent_status(a->game_agent) : 255;
}

// A field at character + R-offset + delta; fallback when the character, the
// offset or the read is missing.
template <typename T> static T character_field(const agent* a, u32 offset, i64 delta, T fallback)
{
    if (!offset)
        return fallback;
    // The sum is made in i64 so that a negative delta works: offset 100 with delta -32 reads at
    // 68.
    return game_read_at<T>(agent_character(a), (i64)offset + delta, fallback);
}

// The same with the character already found.
template <typename T> static T character_field_of(const agent_objects* o, u32 offset, i64 delta, T fallback)
{
    if (!offset)
        return fallback;
    return game_read_at<T>(o->character, (i64)offset + delta, fallback);
}

u32 agent_attitude_code_of(const agent* a, agent_objects* o)
{
    // A separate flag marks the value as read because the fallback 4 is stored too; a failed read
    // is not tried again for the same objects.
    if (o->attitude_code_read)
        return o->attitude_code;
    if (a && a->kind == AGENT_KIND_GADGET)
        o->attitude_code = game_read_at<u32>(o->body, GADGET_ATTITUDE, ATTITUDE_UNKNOWN);
    else
        o->attitude_code = character_field_of<u32>(o, r61(), 0, ATTITUDE_UNKNOWN);
    o->attitude_code_read = 1;
    return o->attitude_code;
}

u32 agent_attitude_code(const agent* a)
{
    agent_objects o;
    agent_objects_read(a, &o);
    return agent_attitude_code_of(a, &o);
}

// A player, or a character of the body type without health of its own.
static bool health_withheld(const agent* a)
{
    return a->kind == AGENT_KIND_PLAYER || agent_body_type(a) == BODY_TYPE_NO_HEALTH;
}

// Attack targets take the character path too, but their character is 0, so they get no health
// object.
static u64 health_object_of(const agent* a, const agent_objects* o)
{
    if (a && a->kind == AGENT_KIND_GADGET)
        return game_read_at<u64>(o->body, GADGET_HEALTH, 0);
    return character_field_of<u64>(o, r63(2), 0, 0);
}

static u8 body_type_of(const agent_objects* o)
{
    // Reads 32 bits but keeps the lowest byte, so the bytes beside it don't affect the comparison
    // with BODY_TYPE_NO_HEALTH.
    return (u8)character_field_of<u32>(o, r62(), BODY_TYPE_FIELD, BODY_TYPE_UNKNOWN);
}

f32 agent_barrier_of(const agent* a, const agent_objects* o, u32 all)
{
    if (!a || !is_character_kind(a->kind))
        return 0.0f;
    // With all set, as agent_poll does, the raw barrier is read for players and for the body type
    // without health of its own too.
    if (!all && (a->kind == AGENT_KIND_PLAYER || body_type_of(o) == BODY_TYPE_NO_HEALTH))
        return 0.0f;
    return game_read_at<f32>(health_object_of(a, o), HEALTH_BARRIER, 0.0f);
}

f32 agent_barrier(const agent* a, u32 all)
{
    if (!a || !is_character_kind(a->kind))
        return 0.0f;
    agent_objects o;
    agent_objects_read(a, &o);
    return agent_barrier_of(a, &o, all);
}

u64 agent_breakbar_object(const agent* a)
{
    if (a && a->kind == AGENT_KIND_GADGET)
        return game_read_at<u64>(agent_body(a), GADGET_BREAKBAR, 0);
    return character_field<u64>(a, r61(), BREAKBAR_LINK, 0);
}

// The fallback is 3 and not 0 because agent_cast_step takes state 0 as a reason to leave the cast
// step unscaled; an agent without a breakbar object keeps its haste scaling.
u16 agent_breakbar_state(const agent* a)
{
    return game_read_at<u16>(agent_breakbar_object(a), BREAKBAR_STATE, 3);
}

// The breakbar's fraction beside its state.
#define BREAKBAR_FRACTION 68

f32 agent_breakbar_fraction(const agent* a)
{
    return game_read_at<f32>(agent_breakbar_object(a), BREAKBAR_FRACTION, -1.0f);
}

// The targetable bits: players and characters have it in a state byte
// (bit 1 set: not targetable), attack targets in a word of their object.
#define TARGETABLE_STATE_BYTE 4
#define TARGETABLE_STATE_BLOCKED 0x02
#define ATTACK_TARGET_TARGETABLE 52

u16 agent_targetable_of(const agent* a, const agent_objects* o)
{
    if (!a)
        return 0;
    switch (a->kind) {
    case AGENT_KIND_PLAYER:
    case AGENT_KIND_NPC:
        // The bit means blocked, so the answer is inverted. A byte that can't be read counts as 0,
        // which makes the character targetable.
        return (character_field_of<u8>(o, r62(), TARGETABLE_STATE_BYTE, 0) & TARGETABLE_STATE_BLOCKED) ? 0 : 1;
    // Here the bit is not inverted, so an unreadable word means not targetable. This case resolves
    // the object from the agent again instead of using o.
    case AGENT_KIND_ATTACK_TARGET:
        return game_read_at<u16>(agent_attack_target_object(a), ATTACK_TARGET_TARGETABLE, 0) & 1;
    default: return 1;
    }
}

u64 agent_effect_list(const agent* a)
{
    if (a && a->kind == AGENT_KIND_GADGET)
        return game_read_at<u64>(agent_gadget_object(a), GADGET_EFFECT_LIST, 0);
    return character_field<u64>(a, r61(), EFFECT_LIST_LINK, 0);
}

u16 agent_life_state(const agent* a)
{
    return character_field<u16>(a, r62(), LIFE_STATE_FIELD, LIFE_UNKNOWN);
}

u16 agent_life_state_of(const agent_objects* o)
{
    return character_field_of<u16>(o, r62(), LIFE_STATE_FIELD, LIFE_UNKNOWN);
}

u64 agent_gear_object(const agent* a)
{
    return character_field<u64>(a, r63(3), 0, 0);
}

u8 agent_character_flags(const agent* a)
{
    return character_field<u8>(a, r62(), 0, 0);
}

u8 agent_character_flags_of(const agent_objects* o)
{
    return character_field_of<u8>(o, r62(), 0, 0);
}

u16 agent_team_word(const agent* a)
{
    return character_field<u16>(a, r62(), TEAM_FIELD, 0);
}

u16 agent_team_word_of(const agent_objects* o)
{
    return character_field_of<u16>(o, r62(), TEAM_FIELD, 0);
}

u8 agent_body_type(const agent* a)
{
    return (u8)character_field<u32>(a, r62(), BODY_TYPE_FIELD, BODY_TYPE_UNKNOWN);
}

u16 agent_gear_set_selector(const agent* a)
{
    return character_field<u16>(a, r61(), GEAR_SET_FIELD, 3);
}

// The object at character + R63[0]: profession and levels.
static u64 character_values_object(const agent* a)
{
    return character_field<u64>(a, r63(0), 0, 0);
}

static u64 character_values_object_of(const agent_objects* o)
{
    return character_field_of<u64>(o, r63(0), 0, 0);
}

u16 agent_profession(const agent* a)
{
    if (!a || a->kind != AGENT_KIND_PLAYER)
        return 0;
    return game_read_at<u16>(character_values_object(a), PROFESSION_FIELD, 0);
}

u16 agent_target_state_of(const agent* a, const agent_objects* o)
{
    if (!a)
        return LIFE_UNKNOWN;
    if (is_character_kind(a->kind))
        return agent_life_state_of(o);
    // A gadget has no life state field, so its health decides: fraction 0 gives 1, otherwise 0.
    // The fraction is also 0 when the health can't be read, and then the answer is 1 as well.
    if (a->kind == AGENT_KIND_GADGET)
        return agent_health_fraction_of(a, o) == 0.0f ? 1 : 0;
    return LIFE_UNKNOWN;
}

u16 agent_target_state(const agent* a)
{
    agent_objects o;
    agent_objects_read(a, &o);
    return agent_target_state_of(a, &o);
}

static u32 gadget_level_of(const agent* a, const agent_objects* o)
{
    if (!a || a->kind != AGENT_KIND_GADGET)
        return GADGET_LEVEL_UNKNOWN;
    return game_read_at<u32>(o->body, GADGET_LEVEL, GADGET_LEVEL_UNKNOWN);
}

u32 agent_gadget_level(const agent* a)
{
    agent_objects o;
    agent_objects_read(a, &o);
    return gadget_level_of(a, &o);
}

// The id is the sum of five words at 588 to 596, cut to 16 bits: parts 40000, 30000, 0, 0 and 0
// add up to 70000 and give 4464.
u16 agent_gadget_id(const agent* a)
{
    u64 gadget = agent_gadget_object(a);
    if (!gadget)
        return 0;
    u32 sum = 0;
    for (u32 i = 0; i < GADGET_ID_PARTS; i++) {
        u16 part;
        // One failed part discards the whole sum, since a partial sum would look like the id of
        // another gadget.
        if (!game_read_into(gadget, GADGET_ID_FIRST + 2 * i, &part))
            return 0;
        sum += part;
    }
    return (u16)sum;
}

u64 agent_health_object(const agent* a)
{
    if (a && a->kind == AGENT_KIND_GADGET)
        return game_read_at<u64>(agent_body(a), GADGET_HEALTH, 0);
    return character_field<u64>(a, r63(2), 0, 0);
}

f32 agent_max_health(const agent* a, u32 all)
{
    if (!a || (!is_character_kind(a->kind) && a->kind != AGENT_KIND_GADGET))
        return 0.0f;
    // The all flag matters for characters and players only; a gadget's maximum is reported either
    // way. agent_poll passes 1 and so gets the real value.
    if (!all && is_character_kind(a->kind) && health_withheld(a))
        return 0.0f;
    return game_read_at<f32>(agent_health_object(a), HEALTH_MAXIMUM, 0.0f);
}

// The current and maximum health lie side by side: one copy reads both.
static_assert(HEALTH_MAXIMUM == HEALTH_CURRENT + 4, "the two health values are read as one field");

f32 agent_health_fraction_of(const agent* a, const agent_objects* o)
{
    u64 health = health_object_of(a, o);
    f32 values[2];
    // One guarded copy takes the 8 bytes from offset 12, so current and maximum come from the same
    // read. A fault gives 0, the same answer as no health left.
    if (!health || !mem_copy_guarded((const void*)(health + HEALTH_CURRENT), sizeof values, values))
        return 0.0f;
    f32 current = values[0], maximum = values[1];
    // A maximum of 0 (or a value that is not a number) has no fraction.
    if (!(maximum > 0.0f) || !std::isfinite(current))
        return 0.0f;
    // The result is not clamped: 7500 of 10000 gives 0.75, and a current value above the maximum
    // gives more than 1.
    return current / maximum;
}

f32 agent_health_fraction(const agent* a)
{
    agent_objects o;
    agent_objects_read(a, &o);
    return agent_health_fraction_of(a, &o);
}

static u16 values_level(u64 values, i64 present_field, i64 level_field)
{
    // The level field counts only while its presence field is not 0; otherwise the level is 0,
    // whatever the field holds.
    if (!game_read_at<u16>(values, present_field, 0))
        return 0;
    return game_read_at<u16>(values, level_field, 0);
}

static u16 character_level(const agent* a, i64 present_field, i64 level_field)
{
    return values_level(character_values_object(a), present_field, level_field);
}

// The master chain of attack targets ends here: a master that is itself an
// attack target (or its own master) is not followed further.
static u16 level_of(const agent* a, bool effective, u32 depth)
{
    if (!a)
        return 0;
    if (a->kind == AGENT_KIND_ATTACK_TARGET) {
        // Depth is 0 only for the agent first asked about. An attack target of a gadget gets the
        // gadget's level, while one whose master is another attack target gets 0.
        if (depth || !a->master || a->master == a)
            return 0;
        return level_of(a->master, effective, depth + 1);
    }
    if (a->kind == AGENT_KIND_GADGET)
        return (u16)agent_gadget_level(a);
    if (!is_character_kind(a->kind))
        return 0;
    return effective ? character_level(a, EFFECTIVE_LEVEL_PRESENT, EFFECTIVE_LEVEL_FIELD)
                     : character_level(a, LEVEL_PRESENT, LEVEL_FIELD);
}

u16 agent_level(const agent* a)
{
    return level_of(a, false, 0);
}

u16 agent_level_of(const agent* a, const agent_objects* o)
{
    // An attack target's level belongs to its master, whose objects are not in o, so this case
    // resolves the master itself. Null goes the same way and gives 0.
    if (!a || a->kind == AGENT_KIND_ATTACK_TARGET)
        return level_of(a, false, 0);
    if (a->kind == AGENT_KIND_GADGET)
        return (u16)gadget_level_of(a, o);
    if (!is_character_kind(a->kind))
        return 0;
    return values_level(character_values_object_of(o), LEVEL_PRESENT, LEVEL_FIELD);
}

u16 agent_effective_level(const agent* a)
{
    return level_of(a, true, 0);
}

u16 agent_read_species_id(const agent* a)
{
    // A gadget has no species field; its summed id takes that place. For an attack target the
    // character is 0 and so is the result.
    if (a && a->kind == AGENT_KIND_GADGET)
        return agent_gadget_id(a);
    return character_field<u16>(a, r61(), -SPECIES_BACK, 0);
}

u16 agent_team_id(const agent* a)
{
    if (!a || !is_character_kind(a->kind))
        return 0;
    return agent_team_word(a);
}

bool agent_in_combat(const agent* a)
{
    return (agent_character_flags(a) & CHARACTER_FLAG_IN_COMBAT) != 0;
}

// A transform vector of the agent; false when the agent, its transform or the
// game's answer is missing. The transform is read once per objects.
static bool transform_vector_of(const agent* a, agent_objects* o, u32 (*call)(u64, f32*), f32* out)
{
    if (!o->valid)
        return false;
    // The lookup is marked done even when it finds no transform, so position, velocity and facing
    // of one poll share a single lookup, failed or not.
    if (!o->transform_read) {
        o->transform = game_read_agent_transform(a->game_agent);
        o->transform_read = 1;
    }
    u64 transform = o->transform;
    if (!transform || transform == GAME_TRANSFORM_NONE)
        return false;
    // The call fills a local copy, so out stays untouched on failure and a caller's stored vector
    // is never half written.
    f32 v[3] = {0, 0, 0};
    if (!call(transform, v))
        return false;
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
    return true;
}

static bool transform_vector(const agent* a, u32 (*call)(u64, f32*), f32* out)
{
    // Only valid and transform_read are set, because transform_vector_of reads nothing else before
    // writing it. If it comes to use another field, that field must be set here too.
    agent_objects o;
    o.valid = agent_is_valid(a) ? 1 : 0;
    o.transform_read = 0;
    return transform_vector_of(a, &o, call, out);
}

bool agent_is_moving_of(const agent* a, agent_objects* o)
{
    f32 v[3];
    if (!transform_vector_of(a, o, game_call_transform_velocity, v))
        return false;
    // Compares exactly with zero, so the slightest drift on one axis counts as moving.
    return v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f;
}

bool agent_velocity_of(const agent* a, agent_objects* o, f32* out)
{
    return out && transform_vector_of(a, o, game_call_transform_velocity, out);
}

bool agent_is_moving(const agent* a)
{
    f32 v[3];
    if (!transform_vector(a, game_call_transform_velocity, v))
        return false;
    return v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f;
}

bool agent_position_of(const agent* a, agent_objects* o, f32* out)
{
    return out && transform_vector_of(a, o, game_call_transform_position, out);
}

bool agent_facing_of(const agent* a, agent_objects* o, f32* out)
{
    return out && transform_vector_of(a, o, game_call_transform_facing, out);
}

bool agent_position(const agent* a, f32* out)
{
    return out && transform_vector(a, game_call_transform_position, out);
}

bool agent_facing(const agent* a, f32* out)
{
    return out && transform_vector(a, game_call_transform_facing, out);
}

// Both points must be non-null. An overflow or a coordinate that is not a number yields
// AGENT_DISTANCE_UNKNOWN, so callers have one value to test for.
f32 agent_point_distance(const f32* p, const f32* q)
{
    f32 dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    f32 d = sqrtf(dx * dx + dy * dy + dz * dz);
    return std::isfinite(d) ? d : AGENT_DISTANCE_UNKNOWN;
}

f32 agent_distance_to_point(const agent* a, const f32* point)
{
    f32 p[3];
    if (!point || !agent_position(a, p))
        return AGENT_DISTANCE_UNKNOWN;
    return agent_point_distance(p, point);
}

// Resolves b first, then a; if either has no position, the distance is unknown.
f32 agent_distance(const agent* a, const agent* b)
{
    f32 p[3];
    if (!agent_position(b, p))
        return AGENT_DISTANCE_UNKNOWN;
    return agent_distance_to_point(a, p);
}

// An id must lie within both the set's own size and the count of the table it belongs to before
// its byte is touched. Id 19 is bit 3 of byte 2.
static bool bit_of(const u8* set, u32 bits, u32 limit, u32 id)
{
    return set && id < bits && id < limit && (set[id / 8] >> (id % 8)) & 1;
}

bool agent_has_buff(const agent* a, u32 id)
{
    return a && bit_of(a->buffs, a->buff_bits, g_combat.skill_count, id);
}

bool agent_has_trait(const agent* a, u32 id)
{
    return a && bit_of(a->traits, a->trait_bits, g_combat.trait_count, id);
}

bool agent_is_self(const agent* a)
{
    combat_context* context = &g_combat;
    // self_agent can return the null agent, so without the second test the null agent would count
    // as the own agent.
    return a && a != context->null_agent && a == self_agent(context);
}

u32 agent_ms_to_tick(const agent* a)
{
    if (!a)
        return 0;
    // The signed difference holds across the tick's wrap: next_tick 5 at game tick 0xFFFFFFFB
    // gives 10 ticks to go. A tick that is due or past gives 0.
    i32 ticks = (i32)(a->next_tick - core_game_tick(&g_core));
    return ticks > 0 ? (u32)ticks * GAME_TICK_MS : 0;
}

// ---- effect-list walkers ----------------------------------------------------------

agent* game_effect_list_owner(u64 list)
{
    // Goes from the list to the game object it points to, from there to that object's agent, and
    // looks up the matching agent record.
    return agent_lookup(&g_combat, game_call_object_agent(game_read_ptr176(list)));
}

// What a walk step tells the walk.
enum effect_step : u32 {
    EFFECT_STEP_NEXT = 0,  // go on
    EFFECT_STEP_STOP = 1,  // found: stop here
    EFFECT_STEP_FAULT = 2, // a read faulted: end the walk
};
// Called once per entry with the entry's key, its effect pointer and the caller's own state; the
// returned step decides whether the walk goes on.
typedef effect_step (*effect_visit_fn)(u64 key, u64 effect, void* user);

// How a walk ended.
enum effect_walk_end : u32 {
    EFFECT_WALK_DONE = 0,    // every entry visited, or the list is empty
    EFFECT_WALK_STOPPED = 1, // the visit stopped it
    EFFECT_WALK_ENDED = 2,   // the owner stopped being valid, or a read faulted
};

static effect_owner_check_fn effect_owner_valid = agent_is_valid;

// Replaces the owner test for all later walks, whatever the list; passing null brings back
// agent_is_valid.
void game_effect_set_owner_check(effect_owner_check_fn check)
{
    effect_owner_valid = check ? check : agent_is_valid;
}

// The walk the four walkers share: visits the list's entries in order while
// the owner is valid.
static effect_walk_end game_effect_walk(u64 list, effect_visit_fn visit, void* user)
{
    if (!list)
        return EFFECT_WALK_DONE;
    // The owner is looked up once, but its validity is tested again before each entry is read.
    const agent* owner = game_effect_list_owner(list);
    for (u32 i = 0;; i++) {
        // The game may change the list between two entries.
        u32 count;
        u64 array;
        // Count and array are read anew for each index, so a list that shrank ends the walk and an
        // array that moved is followed to its new place.
        if (!game_read_into(list, 32, &count) || !game_read_into(list, 40, &array))
            return EFFECT_WALK_ENDED;
        // This test comes before the owner check, so an empty list ends as done even when its
        // owner is not valid.
        if (i >= count || !array)
            return EFFECT_WALK_DONE;
        if (!effect_owner_valid(owner))
            return EFFECT_WALK_ENDED;
        // An entry holds the key at 0 and the effect pointer at 8. The index is widened before the
        // multiplication so that the product can't wrap at 32 bits.
        u64 entry = array + (u64)i * EFFECT_ENTRY_BYTES;
        u64 key, effect;
        if (!game_read_into(entry, 0, &key) || !game_read_into(entry, 8, &effect))
            return EFFECT_WALK_ENDED;
        effect_step step = visit(key, effect, user);
        if (step == EFFECT_STEP_STOP)
            return EFFECT_WALK_STOPPED;
        if (step == EFFECT_STEP_FAULT)
            return EFFECT_WALK_ENDED;
    }
}

// The state a search shares with its visit function. The searches that stop at a match fill found;
// the counting one uses count instead.
struct effect_search {
    // Wide enough for a 64-bit key; the visits that look for a skill or class compare only the low
    // 32 bits.
    u64 wanted;
    u64 found;
    u32 count;
};

static effect_step visit_by_skill(u64, u64 effect, void* user)
{
    auto* s = (effect_search*)user;
    u32 skill_id;
    // A fault ends the whole walk instead of skipping the entry, as the list may no longer be what
    // it was.
    if (!game_read_into(effect, 8, &skill_id))
        return EFFECT_STEP_FAULT;
    if (skill_id != (u32)s->wanted)
        return EFFECT_STEP_NEXT;
    s->found = effect;
    return EFFECT_STEP_STOP;
}

static effect_step count_by_skill(u64, u64 effect, void* user)
{
    auto* s = (effect_search*)user;
    u32 skill_id;
    if (!game_read_into(effect, 8, &skill_id))
        return EFFECT_STEP_FAULT;
    if (skill_id == (u32)s->wanted)
        s->count++;
    // Never stops at a match, so each further effect of the same skill is counted too.
    return EFFECT_STEP_NEXT;
}

static effect_step visit_by_class(u64, u64 effect, void* user)
{
    auto* s = (effect_search*)user;
    u32 skill_id;
    if (!game_read_into(effect, 8, &skill_id))
        return EFFECT_STEP_FAULT;
    // The class is not in the effect but in the skill's row, so the skill id is read first; a
    // skill without a row never matches.
    skill_row* row = skill_row_get(&g_combat, skill_id);
    if (!row || row->buff_class != (u32)s->wanted)
        return EFFECT_STEP_NEXT;
    s->found = effect;
    return EFFECT_STEP_STOP;
}

// Compares the key the walk already read and never touches the effect, so this visit can't fault.
static effect_step visit_by_key(u64 key, u64 effect, void* user)
{
    auto* s = (effect_search*)user;
    if (key != s->wanted)
        return EFFECT_STEP_NEXT;
    s->found = effect;
    return EFFECT_STEP_STOP;
}

static u64 effect_find(u64 list, u64 wanted, effect_visit_fn visit)
{
    if (!list)
        return 0;
    effect_search s = {wanted, 0, 0};
    // Only a stopped walk means a match; done and ended both give 0, so callers can't tell an
    // absent effect from a walk cut short.
    if (game_effect_walk(list, visit, &s) != EFFECT_WALK_STOPPED)
        return 0;
    return s.found;
}

u64 game_effect_find_by_class(u64 list, u32 buff_class)
{
    return effect_find(list, buff_class, visit_by_class);
}

u64 game_effect_find_by_skill(u64 list, u32 skill_id)
{
    return effect_find(list, skill_id, visit_by_skill);
}

u64 game_effect_find_by_key(u64 list, u64 key)
{
    return effect_find(list, key, visit_by_key);
}

u32 game_effect_count_by_skill(u64 list, u32 skill_id)
{
    if (!list)
        return 0;
    effect_search s = {skill_id, 0, 0};
    // How the walk ended is not looked at: if it is cut short, the count covers the entries
    // visited until then.
    game_effect_walk(list, count_by_skill, &s);
    return s.count;
}
