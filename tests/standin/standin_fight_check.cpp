// Reads the .zevtc the stand-in's fight was saved as (standin_fight_test.sh)
// and checks what the fight put in it: the buff's skill, stack and duration
// and the strike's value and skill, between the two agents of the script,
// and the boss's maximum health, which readers of the log use to tell the
// encounter's modes apart.
// Also checks the message-log layout the stand-in reads through the pointer
// block against the system's own.
//
//   standin_fight_check.exe <file.zevtc>     exit 0 when all is there
#include "runtime/message_log.h"
#include "runtime/slot_ring.h"
#include "standin/standin_abi.h"
#include "support/evtc_reader.h"
#include "support/zip_reader.h"

#include <cstddef>
#include <cstdio>
#include <string>

static_assert(offsetof(message_log, channels) == 0);
static_assert(offsetof(message_log, lock) == STANDIN_LOG_LOCK);
static_assert(offsetof(slot_ring, slot_index) == STANDIN_RING_INDEX);
static_assert(offsetof(slot_ring, total) == STANDIN_RING_TOTAL);
static_assert(offsetof(log_record, text) == STANDIN_RECORD_TEXT);
static_assert(sizeof(((log_record*)nullptr)->text) == STANDIN_RECORD_TEXT_BYTES);
static_assert(LOG_CHANNEL_STATUS == STANDIN_LOG_STATUS_CHANNEL);

// The script's values (standin_fight_test.sh).
#define BUFF_SKILL 740
#define BUFF_STACK 3
#define BUFF_DURATION 8000
#define STRIKE_SKILL 5492
#define STRIKE_VALUE 4321
#define BOSS_SPECIES 15438
#define BOSS_MAX_HEALTH 500000
#define MAX_HEALTH_KIND 12

static int failures;
static void check(bool ok, const char* what)
{
    printf("%s: %s\n", ok ? "ok" : "FAIL", what);
    if (!ok)
        failures++;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        printf("usage: standin_fight_check <file.zevtc>\n");
        return 2;
    }
    bool ok = false;
    std::vector<zip_entry_read> entries = zip_read_all(argv[1], &ok);
    check(ok && entries.size() == 1, "one entry in the archive, its CRC good");
    if (entries.empty())
        return 1;
    evtc_read_log log = evtc_read(entries[0].bytes);
    check(log.ok, ("the log reads: " + log.error).c_str());
    check(std::string(log.magic) == "EVTC", "the EVTC magic");
    check(log.target_species == BOSS_SPECIES, "the boss is the log's target");

    u64 alice = 0, boss = 0;
    for (const evtc_read_agent& a : log.agents) {
        if (a.name == "Alice")
            alice = a.serial;
        if (a.class_id == BOSS_SPECIES)
            boss = a.serial;
    }
    check(alice != 0, "Alice is in the agent table");
    check(boss != 0, "the boss is in the agent table");
    bool buff_skill = false, strike_skill = false;
    for (const evtc_read_skill& s : log.skills) {
        buff_skill |= s.id == BUFF_SKILL;
        strike_skill |= s.id == STRIKE_SKILL;
    }
    check(buff_skill, "the buff's skill is in the skill table");
    check(strike_skill, "the strike's skill is in the skill table");

    u32 buffs = 0, strikes = 0, boss_maxima = 0;
    for (const evtc_read_event& e : log.events) {
        bool plain = e.kind == 0 && e.activation == 0 && e.buff_remove == 0;
        if (plain && e.buff == 1 && e.skill_id == BUFF_SKILL && e.stack_id == BUFF_STACK &&
            e.value == BUFF_DURATION && e.src == alice && e.dst == alice)
            buffs++;
        if (plain && e.buff == 0 && e.skill_id == STRIKE_SKILL && e.value == STRIKE_VALUE && e.src == alice &&
            e.dst == boss)
            strikes++;
        if (e.kind == MAX_HEALTH_KIND && e.src == boss && e.dst == BOSS_MAX_HEALTH)
            boss_maxima++;
    }
    printf("%zu agents, %zu skills, %zu events\n", log.agents.size(), log.skills.size(), log.events.size());
    check(buffs == 1, "the buff: skill 740, stack 3, 8000 ms, Alice on herself");
    check(strikes == 1, "the strike: 4321 of skill 5492, Alice on the boss");
    check(boss_maxima >= 1, "the boss's maximum health, 500000");
    if (failures)
        for (const evtc_read_event& e : log.events)
            printf("event kind %u buff %u act %u skill %u value %d stack %u src %llu dst %llu\n", e.kind, e.buff,
                   e.activation, e.skill_id, e.value, e.stack_id, (unsigned long long)e.src,
                   (unsigned long long)e.dst);
    return failures ? 1 : 0;
}
