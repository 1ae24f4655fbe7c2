#include "combat/skill_table.h"
#include "combat/combat_context.h"
#include "host/game_addresses.h"
#include "host/game_calls.h"
#include "host/game_readers.h"
#include "host/text_queue.h"
#include "runtime/memory.h"
#include "stats/skill_facts.h"

#include <cstdio>

skill_row* skill_row_get(combat_context* context, u32 id)
{
    // The count first: the table build publishes the rows before the count,
    // so a count that admits id comes with rows that hold it.
    u32 count = __atomic_load_n(&context->skill_count, __ATOMIC_ACQUIRE);
    skill_row* rows = __atomic_load_n(&context->skills, __ATOMIC_ACQUIRE);
    if (!rows)
        return nullptr;
    return id < count ? &rows[id] : &rows[0];
}

skill_row* skill_table_alloc(u32 count)
{
    if (count == 0)
        count = 1;
    auto* rows = (skill_row*)mem_alloc((size_t)count * sizeof(skill_row));
    for (u32 i = 0; i < count; i++)
        rows[i].id = i;
    return rows;
}

skill_row* skill_row_ensure_name(combat_context* context, u32 id, const char* text)
{
    skill_row* row = skill_row_get(context, id);
    if (!row)
        return nullptr;
    if (!__atomic_load_n(&row->named, __ATOMIC_ACQUIRE)) {
        if (!row->definition)
            row->definition = game_call_content_def(row->id, CONTENT_TYPE_SKILL);
        char* name = name_buffer_publish(&row->name, SKILL_NAME_BYTES);
        // A name the game already sent is kept.
        if (__atomic_load_n(&row->name_state, __ATOMIC_ACQUIRE) != NAME_STATE_ARRIVED) {
            char digits[16];
            if (!text) {
                snprintf(digits, sizeof digits, "%u", row->id);
                text = digits;
            }
            name_store(name, SKILL_NAME_BYTES, text);
        }
        __atomic_store_n(&row->named, (u8)1, __ATOMIC_RELEASE);
    }
    // Cheap once parsed; until the definition exists it is looked for again.
    skill_facts_parse(row);
    // The name's text code is read only while a request could go out: once
    // asked for (or arrived), every later event would read it for nothing.
    if (row->definition && __atomic_load_n(&row->name_state, __ATOMIC_ACQUIRE) == NAME_STATE_IDLE)
        name_request(&row->name_state, &row->name_request_time, &row->name_tries, row->id,
                     TEXT_TARGET_SKILL_ROW, game_read_skill_name_code(row->definition), row);
    return row;
}

u32 skill_row_measure_timing(combat_context* context, u64 skill_def)
{
    // Nothing of the definition is read while the game cannot measure it.
    if (!skill_def || !game_address(GAME_ADDR_SKILL_TIMING))
        return 0;
    skill_row* row = skill_row_get(context, game_read_def_id(skill_def));
    if (!row)
        return 0;
    skill_timing timing;
    u32 measured = game_call_skill_timing(skill_def, &timing);
    if (timing.stage == SKILL_TIMING_STAGE_NONE)
        return 0;
    row->fixed_speed = timing.fixed_speed;
    row->timing_effect_byte = timing.effect_byte;
    row->cast_end_time = timing.cast_end_time;
    row->timing_value = timing.value;
    row->timing_object = timing.timing_object;
    row->timing_measured = 1;
    if (timing.has_return_time)
        row->return_time = timing.return_time;
    if (timing.has_expected_cast_time)
        row->expected_cast_time = timing.expected_cast_time;
    // A second cast time the row already has is kept.
    if (timing.entries_read && row->second_cast_time == 0.0f)
        row->second_cast_time = timing.first_time;
    if (timing.stage == SKILL_TIMING_STAGE_DONE)
        row->timing_object_after = timing.timing_object_after;
    return measured;
}
