// Game messages in the fake world, dispatched as the game's two dispatch
// sites hand them to the system: a type object whose chain (+72, +8) leads
// to the record of the message id (+16) and field count (+32), a payload
// starting with its id, and the game frame holding the payload 24 bytes
// below rbp. Also a short text of a queued event, for tables of expected
// producer calls.
#pragma once

#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/combat_hooks.h"
#include "fake_game/fake_world.h"
#include "host/game_messages.h"
#include "host/hook_stub.h"
#include "scenario/scenario.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#define FAKE_PAYLOAD_BYTES 96

inline u64 fake_message_type(u32 id, u32 fields)
{
    u64 record = fake_object(40);
    fake_put<u32>(record, GAME_MESSAGE_RECORD_ID, id);
    fake_put<u32>(record, GAME_MESSAGE_RECORD_FIELDS, fields);
    u64 descriptor = fake_object(32);
    fake_put<u64>(descriptor, GAME_MESSAGE_DESCRIPTOR_RECORD, record);
    u64 type = fake_object(96);
    fake_put<u64>(type, GAME_MESSAGE_TYPE_DESCRIPTOR, descriptor);
    return type;
}

// A payload of the message: its id at +0, the rest zero.
inline u64 fake_payload(u32 id)
{
    u64 m = fake_object(FAKE_PAYLOAD_BYTES);
    fake_put<u16>(m, 0, (u16)id);
    return m;
}

// The dispatch site's registers for a message (payload 0: none).
inline hook_context fake_dispatch_context(u64 type, u64 payload)
{
    u64 frame = fake_object(64);
    fake_put<u64>(frame, 0, payload);
    hook_context c = {};
    c.rbx = type;
    c.rbp = frame - GAME_MESSAGE_FRAME_PAYLOAD;
    return c;
}

// Passes the dispatch site with the message; the message stays this
// thread's current one afterwards, as in the game until the next dispatch.
inline void fake_dispatch(u32 id, u32 fields, u64 payload)
{
    hook_context c = fake_dispatch_context(fake_message_type(id, fields), payload);
    hook_message_dispatch(&c);
}

// A short text of what a queued event is:
//   "hit <skill> v<value> b<barrier> r<result> <src>><dst>"
//   "buff <skill> v<value> <src>><dst>", "remove <skill> t<type> <src>><dst>"
//   "start <skill> <agent>", "end r<result> <agent>" (finished or
//   interrupted), "reset r<result> <agent>"
//   "kind <k> f<flag> <agent>" for the life states, "kind 51 e<effect> <a>
//   <b> <src>><dst>" for a placed effect, "kind 55 v<value> <agent>",
//   "kind <k> <agent>" for the other kinds.
// name() names an agent address ("-" for the null agent).
inline std::string fake_event_text(const combat_event* e, const std::function<std::string(u64)>& name)
{
    char text[160];
    std::string src = name(e->src), dst = name(e->dst);
    if (e->kind) {
        switch (e->kind) {
        case KIND_UP:
        case KIND_DEAD:
        case KIND_DOWN: snprintf(text, sizeof text, "kind %u f%u %s", e->kind, e->offcycle, src.c_str()); break;
        case KIND_PLACED_EFFECT: {
            u32 a, b;
            memcpy(&a, (const u8*)e + 48, 4);
            memcpy(&b, (const u8*)e + 52, 4);
            snprintf(text, sizeof text, "kind 51 e%u %u %u %s>%s", e->skill_id, a, b, src.c_str(), dst.c_str());
            break;
        }
        case KIND_AGENT_FLAG: snprintf(text, sizeof text, "kind 55 v%d %s", e->value, src.c_str()); break;
        default: snprintf(text, sizeof text, "kind %u %s", e->kind, src.c_str()); break;
        }
        return text;
    }
    if (e->activation == ACTIVATION_START) {
        snprintf(text, sizeof text, "start %u %s", e->skill_id, src.c_str());
    } else if (e->activation == ACTIVATION_RESET) {
        snprintf(text, sizeof text, "reset r%u %s", e->result, src.c_str());
    } else if (e->activation) {
        snprintf(text, sizeof text, "end r%u %s", e->result, src.c_str());
    } else if (e->buff_remove) {
        snprintf(text, sizeof text, "remove %u t%u %s>%s", e->skill_id, e->buff_remove, src.c_str(), dst.c_str());
    } else if (e->buff) {
        snprintf(text, sizeof text, "buff %u v%d %s>%s", e->skill_id, e->value, src.c_str(), dst.c_str());
    } else {
        snprintf(text, sizeof text, "hit %u v%d b%u r%u %s>%s", e->skill_id, e->value, e->overstack, e->result,
                 src.c_str(), dst.c_str());
    }
    return text;
}

// The texts of the events queued so far, oldest first, the agents named by
// the script ("-" the null agent, "local" the local agent, an address
// otherwise).
inline std::vector<std::string> fake_queued_texts(const scenario& script, const scenario_run& run)
{
    auto name = [&](u64 address) -> std::string {
        if (address == (u64)g_combat.null_agent)
            return "-";
        if (address == (u64)g_combat.local_agent)
            return "local";
        for (u32 i = 0; i < script.agents.size(); i++)
            if ((u64)run.records[i] == address)
                return script.agents[i].name;
        return std::to_string(address);
    };
    std::vector<std::string> out;
    for (u64 i = 0; scenario_queued_event(i); i++)
        out.push_back(fake_event_text(scenario_queued_event(i), name));
    return out;
}
