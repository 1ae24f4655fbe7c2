// An independent reader of the combat log file format, for the tests: it
// knows only the file's layout (header, agent table, skill table, event
// stream to the end of the file), not the writer's code.
#pragma once

#include "runtime/types.h"

#include <cstring>
#include <string>
#include <vector>

// Decodes a combat log held in memory into plain structs, walking it once from front to back with
// a single running offset. Each table's size is checked against the file length before its records
// are read, so the fixed-offset reads inside a record need no checks of their own. A failed check
// returns early with ok false and error set, and whatever was decoded before that point stays in
// the log.
struct evtc_read_agent {
    u64 serial;
    u32 class_id;      // profession, species, or gadget id | 0xFFFF0000
    u32 elite;         // 0xFFFFFFFF for non-players
    i16 column_a, column_b, column_c, size_second, column_d, size_first;
    std::string name;     // up to the first NUL
    std::string account;  // players in the squad: after the name's NUL
    std::string subgroup; // after the account's NUL
    u8 squad_flag;     // players: 1 not in the squad, 2 in it
    u8 engaged;
    // The whole record as stored, which also keeps bytes 94 and 95 that no field above decodes.
    u8 raw[96];
};

struct evtc_read_skill {
    u32 id;
    std::string name;
};

struct evtc_read_event {
    u64 time, src, dst;
    i32 value, buff_damage;
    u32 overstack, skill_id;
    u16 src_id, dst_id, src_master_id, dst_master_id;
    u8 attitude, buff, result, activation, buff_remove, src_healthy, dst_low, src_moving;
    u8 kind, flank, shield, offcycle;
    u32 stack_id;
    u8 raw[64];
};

struct evtc_read_log {
    bool ok = false;
    std::string error;
    // One byte longer than the four copied in, so the zero fill leaves it NUL-terminated.
    char magic[5] = {};
    std::string build_date;  // 8 characters after the magic
    u8 revision = 0;
    u16 target_species = 0;
    u8 header_last = 0;
    std::vector<evtc_read_agent> agents;
    std::vector<evtc_read_skill> skills;
    std::vector<evtc_read_event> events;
};

namespace evtc_reader_detail {
// Copies rather than casting the pointer, because fields can be unaligned: the species sits at
// offset 13. The bytes are taken in the host's order.
template <typename T> T at(const u8* p, size_t offset)
{
    T v;
    memcpy(&v, p + offset, sizeof v);
    return v;
}
// Reads text up to a NUL or the end of the field, whichever is first. *used also counts the NUL,
// so adding it to a position lands on the next string: "Ann" and its NUL return "Ann" with 4 used.
inline std::string text_at(const u8* p, size_t size, size_t* used)
{
    size_t n = 0;
    while (n < size && p[n])
        n++;
    *used = n < size ? n + 1 : n;
    return std::string((const char*)p, n);
}
} // namespace evtc_reader_detail

inline evtc_read_log evtc_read(const std::vector<u8>& file)
{
    using namespace evtc_reader_detail;
    evtc_read_log log;
    const u8* p = file.data();
    size_t n = file.size();
    if (n < 16 + 4) {
        log.error = "shorter than header and agent count";
        return log;
    }
    // Magic and revision are stored without being judged; a test compares them itself.
    memcpy(log.magic, p, 4);
    log.build_date.assign((const char*)p + 4, 8);
    log.revision = p[12];
    log.target_species = at<u16>(p, 13);
    log.header_last = p[15];

    size_t offset = 16;
    u32 agent_count = at<u32>(p, offset);
    offset += 4;
    // The extra 4 covers the skill count read after the table, so a log without agents needs 24
    // bytes. The count is widened before multiplying, since 268,435,456 * 96 would wrap to 0 in 32
    // bits.
    if (n < offset + (size_t)agent_count * 96 + 4) {
        log.error = "agent table runs past the end";
        return log;
    }
    for (u32 i = 0; i < agent_count; i++, offset += 96) {
        const u8* r = p + offset;
        evtc_read_agent a;
        a.serial = at<u64>(r, 0);
        a.class_id = at<u32>(r, 8);
        a.elite = at<u32>(r, 12);
        a.column_a = at<i16>(r, 16);
        a.column_b = at<i16>(r, 18);
        a.column_c = at<i16>(r, 20);
        a.size_second = at<i16>(r, 22);
        a.column_d = at<i16>(r, 24);
        a.size_first = at<i16>(r, 26);
        // Three strings share bytes 28 to 91. A 64-byte name without a NUL moves pos to 92,
        // leaving account and subgroup empty.
        size_t used = 0, pos = 28;
        a.name = text_at(r + pos, 64, &used);
        pos += used;
        if (pos < 92) {
            a.account = text_at(r + pos, 92 - pos, &used);
            pos += used;
        }
        if (pos < 92)
            a.subgroup = text_at(r + pos, 92 - pos, &used);
        a.squad_flag = r[92];
        a.engaged = r[93];
        memcpy(a.raw, r, 96);
        log.agents.push_back(a);
    }

    u32 skill_count = at<u32>(p, offset);
    offset += 4;
    if (n < offset + (size_t)skill_count * 68) {
        log.error = "skill table runs past the end";
        return log;
    }
    for (u32 i = 0; i < skill_count; i++, offset += 68) {
        evtc_read_skill s;
        s.id = at<u32>(p, offset);
        size_t used = 0;
        s.name = text_at(p + offset + 4, 64, &used);
        log.skills.push_back(s);
    }

    // The check above ensures offset is at most n, so the subtraction cannot wrap. Zero remaining
    // bytes pass as an empty stream.
    if ((n - offset) % 64 != 0) {
        log.error = "event stream is not whole 64-byte records";
        return log;
    }
    for (; offset < n; offset += 64) {
        const u8* r = p + offset;
        evtc_read_event e;
        e.time = at<u64>(r, 0);
        e.src = at<u64>(r, 8);
        e.dst = at<u64>(r, 16);
        e.value = at<i32>(r, 24);
        e.buff_damage = at<i32>(r, 28);
        e.overstack = at<u32>(r, 32);
        e.skill_id = at<u32>(r, 36);
        e.src_id = at<u16>(r, 40);
        e.dst_id = at<u16>(r, 42);
        e.src_master_id = at<u16>(r, 44);
        e.dst_master_id = at<u16>(r, 46);
        e.attitude = r[48];
        e.buff = r[49];
        e.result = r[50];
        e.activation = r[51];
        e.buff_remove = r[52];
        e.src_healthy = r[53];
        e.dst_low = r[54];
        e.src_moving = r[55];
        e.kind = r[56];
        e.flank = r[57];
        e.shield = r[58];
        e.offcycle = r[59];
        e.stack_id = at<u32>(r, 60);
        memcpy(e.raw, r, 64);
        log.events.push_back(e);
    }
    log.ok = true;
    return log;
}
