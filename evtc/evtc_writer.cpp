#include "evtc/evtc_writer.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/content_tables.h"
#include "combat/skill_table.h"
#include "evtc/evtc_format.h"
#include "evtc/log_save.h"
#include "host/game_calls.h"
#include "host/game_memory.h"
#include "host/game_readers.h"
#include "runtime/build_string.h"
#include "runtime/core.h"
#include "runtime/game_clock.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/process_info.h"
#include "runtime/time.h"
#include "stats/skill_facts.h"

#include <cstdio>
#include <cstring>
#include <ctime>

// Output is gathered and written in large blocks; the bytes are the same as
// record-by-record writes at their offsets.
#define EVTC_OUT_BUFFER (1u << 20)
// Column maxima of player rows start here, so a small value never counts as
// the best of the squad.
#define EVTC_COLUMN_A_FLOOR 9
#define EVTC_COLUMN_BCD_FLOOR 71
// A player's column within 1.5 of the squad's best reads 10, below it 0.
#define EVTC_COLUMN_RATIO 1.5f
// Timing entries of one skill; the count comes from game memory.
#define EVTC_TIMING_ENTRIES_MAX 256
#define EVTC_TIMING_ENTRY_BYTES 9
#define CONTENT_TYPE_EFFECT 177
#define CONTENT_TYPE_MARKER 284
#define REQUIREMENT_TYPE_SKILL 60

static const u32 fixed_skills[EVTC_FIXED_SKILL_COUNT] = {
    717, 718, 719, 723, 725, 726, 736, 738, 742, 861, 873, 19426, 29025, 29466, 30328, 42883, 43499, 44871, 51683,
};

// Reference values of the content tables, by their place in the lists.
#define REF_CATEGORY_762 0
#define REF_CATEGORY_52329 1
#define REF_CATEGORY_27737 2
#define REF_CATEGORY_31413 3
#define REF_FACT_TYPE_736_FIRST 11
#define REF_FACT_TYPE_19426_SECOND 13
// The base of the requirement types, read from skill 1001's data.
#define REF_FACT_TYPE_REQUIREMENT_BASE 16

struct evtc_out {
    FILE* file;
    u8* buffer;
    u32 fill;
    u32 total;
    bool failed;
};

static evtc_file_write_fn file_write = fwrite_checked;

void evtc_write_set_file_write(evtc_file_write_fn write)
{
    file_write = write ? write : fwrite_checked;
}

static bool out_flush(evtc_out* out)
{
    if (out->failed)
        return false;
    if (out->fill && file_write(out->buffer, 1, out->fill, out->file) != out->fill)
        out->failed = true;
    out->fill = 0;
    return !out->failed;
}

static bool out_put(evtc_out* out, const void* data, u32 length)
{
    if (out->failed)
        return false;
    if (out->fill + length > EVTC_OUT_BUFFER && !out_flush(out))
        return false;
    memcpy(out->buffer + out->fill, data, length);
    out->fill += length;
    out->total += length;
    return true;
}

// The set of row serials that events are linked through: open addressing,
// sized to twice the rows so a probe is short.
struct serial_set {
    u64* slots;
    u8* used;
    u32 mask;
};

static void serial_set_init(serial_set* set, u32 rows)
{
    u32 size = 16;
    while (size < rows * 2)
        size <<= 1;
    set->slots = (u64*)mem_alloc((size_t)size * sizeof(u64));
    set->used = (u8*)mem_alloc(size);
    set->mask = size - 1;
}

static u32 serial_hash(u64 v) { return (u32)((v * 0x9E3779B97F4A7C15ull) >> 32); }

static void serial_set_add(serial_set* set, u64 serial)
{
    for (u32 i = serial_hash(serial) & set->mask;; i = (i + 1) & set->mask) {
        if (!set->used[i]) {
            set->used[i] = 1;
            set->slots[i] = serial;
            return;
        }
        if (set->slots[i] == serial)
            return;
    }
}

static bool serial_set_has(const serial_set* set, u64 serial)
{
    for (u32 i = serial_hash(serial) & set->mask; set->used[i]; i = (i + 1) & set->mask)
        if (set->slots[i] == serial)
            return true;
    return false;
}

static void serial_set_free(serial_set* set)
{
    mem_free(set->slots);
    mem_free(set->used);
}

static bool is_player_row(const evtc_agent* row) { return row->elite != EVTC_NOT_A_PLAYER; }

static i16 normalised_column(i16 value, i16 maximum)
{
    f32 v = (f32)value < 1.0f ? 1.0f : (f32)value;
    return (f32)maximum / v > EVTC_COLUMN_RATIO ? 0 : 10;
}

// Appends one of the writer's own records as an event: zero-filled beyond
// its 64 bytes, so its routing flags are clear and it is always written.
template <typename T> static void append_record(pool* events, const T& record)
{
    static_assert(sizeof(T) == COMBAT_EVENT_FILE_BYTES, "an appended record is one event record");
    combat_event e = {};
    memcpy(&e, &record, sizeof record);
    pool_add(events, &e);
}

static void append_buff_skill(combat_context* context, pool* events, const skill_row* row, u32 id, u64 effect)
{
    u32 category = row->buff_category;
    evtc_buff_info info = {};
    info.skill_id = id;
    info.effect_value = game_read_u32_112(effect);
    info.max_stacks = row->max_stacks;
    info.kind = KIND_SKILL_DATA_30;
    info.category_762 = category == context->category_refs[REF_CATEGORY_762] ||
                        category == context->category_refs[REF_CATEGORY_52329];
    info.category_27737 = category == context->category_refs[REF_CATEGORY_27737];
    info.buff_class = row->buff_class;
    info.stacking_kind = row->stacking_kind;
    info.category_31413 = category == context->category_refs[REF_CATEGORY_31413];
    append_record(events, info);

    u32 base = context->fact_type_refs[REF_FACT_TYPE_REQUIREMENT_BASE];
    for (u32 i = 0; i < row->fact_count && row->facts; i++) {
        const fact_modifier* m = &row->facts[i];
        if (!game_mode_matches(context, m->mode, nullptr))
            continue;
        evtc_buff_formula f = {};
        f.skill_id = id;
        f.formula_kind = (f32)m->formula_kind;
        f.slot = (f32)m->slot;
        f.source = (f32)m->source;
        f.value = m->value;
        f.per_level = m->per_level;
        f.attribute = m->attribute;
        f.trait_source = (f32)m->trait_source;
        f.trait_target = (f32)m->trait_target;
        f.buff_source = (f32)m->buff_source;
        f.buff_target = (f32)m->buff_target;
        u32 type = m->requirement_type;
        if (type == REQUIREMENT_TYPE_SKILL) {
            f.requirement_kind = EVTC_REQUIREMENT_SKILL;
            f.requirement = (f32)m->requirement;
        } else if (type >= base) {
            u32 d = type - base;
            if (d == 6 || d == 9) {
                f.requirement_bits = m->requirement; // already a float's bits
                f.requirement_kind = EVTC_REQUIREMENT_VALUE;
            } else if (d == 3 || d == 4) {
                f.requirement = (f32)m->requirement;
                f.requirement_kind = EVTC_REQUIREMENT_VALUE;
            } else if (d == 13) {
                f.requirement = (f32)(i32)m->requirement;
                f.requirement_kind = EVTC_REQUIREMENT_VALUE;
            }
        }
        f.kind = KIND_SKILL_DATA_31;
        append_record(events, f);
    }
}

static void append_plain_skill(combat_context* context, pool* events, const skill_row* row, u32 id, u64 effect)
{
    evtc_skill_info info = {};
    info.skill_id = id;
    info.effect_value = (f32)game_read_u32_144(effect);
    u64 pair = game_read_ptr288(effect);
    if (context->map_wvw && pair)
        info.effect_value = (f32)game_read_at<i32>(pair, 4, 0);
    info.effect_float_a = game_read_f32_160(effect);
    info.effect_float_b = game_read_f32_164(effect);
    info.timing_value = (f32)row->timing_value;
    info.kind = KIND_SKILL_DATA_32;
    append_record(events, info);

    u64 timing = row->timing_object;
    if (!timing)
        return;
    u32 count = game_read_u32_44(timing);
    u64 entries = game_read_ptr48(timing);
    if (count > EVTC_TIMING_ENTRIES_MAX)
        count = EVTC_TIMING_ENTRIES_MAX;
    for (u32 i = 0; i < count && entries; i++) {
        u8 entry[EVTC_TIMING_ENTRY_BYTES];
        if (!game_read_into(entries + (u64)i * EVTC_TIMING_ENTRY_BYTES, 0, &entry))
            break;
        evtc_skill_timing t = {};
        t.skill_id = id;
        t.action = entry[0];
        u16 ms;
        memcpy(&ms, entry + 1, sizeof ms);
        t.at_ms = ms;
        t.kind = KIND_SKILL_DATA_33;
        append_record(events, t);
    }
}

static void append_content_ids(pool* events, const u8* marks, u32 count, u32 content_type, u32 is_marker)
{
    for (u32 id = 0; id < count; id++) {
        if (!marks[id])
            continue;
        u64 entry = game_call_content_entry(id, content_type);
        if (!entry)
            continue;
        evtc_content_id r = {};
        r.id = id;
        r.is_marker = is_marker;
        u8 head[EVTC_CONTENT_HEAD_BYTES];
        if (game_read_into(entry, 0, &head))
            memcpy(r.content_head, head, sizeof head);
        r.kind = KIND_CONTENT_ID;
        append_record(events, r);
    }
}

static void append_note(pool* events, const char* text)
{
    evtc_note note = {};
    snprintf(note.text, sizeof note.text, "%s", text);
    note.kind = KIND_NOTES;
    append_record(events, note);
}

static void append_notes_and_end(combat_context* context, pool* events, const log_save_context* job)
{
    core* c = core_get();
    if (job->runon_species) {
        char text[EVTC_NOTE_BYTES];
        snprintf(text, sizeof text, "possible run-on species %u", job->runon_species);
        append_note(events, text);
    }
    if (c->hooks.missing_nonessential_patterns)
        append_note(events, "missing nonessential patterns");
    if (c->qpc_variance)
        append_note(events, "qpc timer variance");
    if (c->timegettime_variance)
        append_note(events, "timegettime timer variance");
    if (!context->category_refs[REF_CATEGORY_762] || !context->fact_type_refs[REF_FACT_TYPE_736_FIRST] ||
        !context->fact_type_refs[REF_FACT_TYPE_19426_SECOND])
        append_note(events, "sim incomplete");

    // The end says what the log start of the header says, at the end.
    combat_event end = {};
    end.time = time_now_ms();
    end.src = LOG_SIGNATURE;
    end.value = (i32)core_unix_time(c);
    end.buff_damage = (i32)time(nullptr);
    end.kind = KIND_LOG_END;
    pool_add(events, &end);
}

// Marks the skill, effect and marker ids the first fight_events events of
// the log use (the writer's own records come after them and name no skill).
static void mark_ids(combat_context* context, pool* events, u32 fight_events, u8* skills, u32 skill_count,
                     u8* effects, u8* markers)
{
    for (u32 id : fixed_skills)
        if (id < skill_count)
            skills[id] = 1;
    pool_iter it;
    u32 seen = 0;
    for (auto* e = (combat_event*)pool_first(events, &it); e && seen < fight_events;
         e = (combat_event*)pool_next(events, &it), seen++) {
        if ((e->category != CATEGORY_STATE_CHANGE ||
             e->kind == KIND_INITIAL_BUFF || e->kind == KIND_EXTENSION_SKILL_EVENT) &&
            e->skill_id < skill_count)
            skills[e->skill_id] = 1;
        if (e->kind == KIND_PLACED_EFFECT && e->skill_id < context->effect_id_limit)
            effects[e->skill_id] = 1;
        if (e->kind == KIND_MARKER && e->value >= 0 && (u32)e->value < context->marker_id_limit)
            markers[e->value] = 1;
    }
}

u32 evtc_write(FILE* file, log_save_context* job)
{
    combat_context* context = job->combat;
    evtc_out out = {file, (u8*)mem_alloc(EVTC_OUT_BUFFER), 0, 0, false};
    // The lists are made final by the first write that gets past the
    // header, all the way even when a later write fails: a write of the
    // same job at another place then gives the same file.
    bool first = !job->lists_final;

    // 1. Header.
    char build[BUILD_STRING_BYTES];
    const char* build_text = core_get()->build_string;
    if (!build_text) {
        build_string_make(build);
        build_text = build;
    }
    // The magic and the build's date part: the first twelve characters of
    // "EVTC" and the build string.
    char text[32] = {};
    snprintf(text, sizeof text, "EVTC%s", build_text);
    evtc_header header = {};
    memcpy(&header, text, offsetof(evtc_header, revision));
    header.revision = EVTC_REVISION;
    header.target_species = (u16)job->target_species;
    if (!out_put(&out, &header, EVTC_HEADER_BYTES) || !out_flush(&out)) {
        mem_free(out.buffer);
        return 0;
    }

    // 2. Column maxima of the player rows, and the serials events link to.
    i16 maxima[4] = {EVTC_COLUMN_A_FLOOR, EVTC_COLUMN_BCD_FLOOR, EVTC_COLUMN_BCD_FLOOR, EVTC_COLUMN_BCD_FLOOR};
    u32 row_count = pool_count(job->rows);
    pool_iter it;
    if (first) {
        serial_set serials;
        serial_set_init(&serials, row_count);
        for (auto* row = (evtc_agent*)pool_first(job->rows, &it); row; row = (evtc_agent*)pool_next(job->rows, &it)) {
            if (is_player_row(row)) {
                const i16 columns[4] = {row->column_a, row->column_b, row->column_c, row->column_d};
                for (int k = 0; k < 4; k++)
                    if (columns[k] > maxima[k])
                        maxima[k] = columns[k];
            }
            serial_set_add(&serials, row->serial);
        }
        for (auto* e = (combat_event*)pool_first(job->events, &it); e;
             e = (combat_event*)pool_next(job->events, &it)) {
            if (!e->log_if_agent_row)
                continue;
            // A side that holds a value (a health fraction, a maximum health)
            // names no agent, even when the number equals some row's serial.
            bool linked = (!e->src_is_value && serial_set_has(&serials, e->src)) ||
                          (!e->dst_is_value && serial_set_has(&serials, e->dst)) ||
                          (row_count && e->src == 0 && e->dst == 0);
            if (linked)
                e->skip_log = e->log_if_agent_row = 0;
        }
        serial_set_free(&serials);
    }

    // 3. Agent table.
    out_put(&out, &row_count, 4);
    for (auto* row = (evtc_agent*)pool_first(job->rows, &it); row; row = (evtc_agent*)pool_next(job->rows, &it)) {
        if (first && is_player_row(row)) {
            row->column_a = normalised_column(row->column_a, maxima[0]);
            row->column_b = normalised_column(row->column_b, maxima[1]);
            row->column_c = normalised_column(row->column_c, maxima[2]);
            row->column_d = normalised_column(row->column_d, maxima[3]);
        }
        out_put(&out, row, EVTC_AGENT_BYTES);
    }

    // 4. The ids the log uses.
    if (first)
        job->fight_events = pool_count(job->events);
    u32 skill_count = context->skills ? context->skill_count : 0;
    u8* skill_marks = (u8*)mem_alloc(skill_count ? skill_count : 1);
    u8* effect_marks = (u8*)mem_alloc(context->effect_id_limit ? context->effect_id_limit : 1);
    u8* marker_marks = (u8*)mem_alloc(context->marker_id_limit ? context->marker_id_limit : 1);
    mark_ids(context, job->events, job->fight_events, skill_marks, skill_count, effect_marks, marker_marks);

    // 5. Skill table, with each skill's data appended to the events.
    u32 marked = 0;
    for (u32 id = 0; id < skill_count; id++)
        marked += skill_marks[id];
    out_put(&out, &marked, 4);
    for (u32 id = 0; id < skill_count; id++) {
        if (!skill_marks[id])
            continue;
        skill_row* row = skill_row_ensure_name(context, id, nullptr);
        evtc_skill record = {};
        record.id = id;
        if (row) {
            if (first) {
                u64 effect = game_read_ptr96(row->definition);
                if (game_read_u16_88(row->definition) != 0)
                    append_buff_skill(context, job->events, row, id, effect);
                else
                    append_plain_skill(context, job->events, row, id, effect);
            }
            snprintf(record.name, sizeof record.name, "%s", row->name ? row->name : "");
        }
        if (!record.name[0])
            snprintf(record.name, sizeof record.name, "%u", id);
        out_put(&out, &record, EVTC_SKILL_BYTES);
    }
    mem_free(skill_marks);

    // 6. Effect and marker ids; 7. notes and the log end.
    if (first) {
        append_content_ids(job->events, effect_marks, context->effect_id_limit, CONTENT_TYPE_EFFECT, 0);
        append_content_ids(job->events, marker_marks, context->marker_id_limit, CONTENT_TYPE_MARKER, 1);
        append_notes_and_end(context, job->events, job);
        job->lists_final = 1;
    }
    mem_free(effect_marks);
    mem_free(marker_marks);

    // 8. Event stream; past a failed write nothing more can reach the file.
    for (auto* e = (combat_event*)pool_first(job->events, &it); e && !out.failed;
         e = (combat_event*)pool_next(job->events, &it))
        if (!e->skip_log && !e->log_if_agent_row)
            out_put(&out, e, EVTC_EVENT_BYTES);

    bool ok = out_flush(&out);
    mem_free(out.buffer);
    return ok ? out.total : 0;
}
