/*
 * Builds the working pattern rows from a constant table and turns their matches into addresses,
 * offsets and values, or a code patch. pattern_table_fill copies each spec and picks its functions
 * by kind; once the scan has set found and target, the walkers run as callbacks, then the
 * appliers. Results go into g_core.hooks.game_addresses, and misses into two counters in
 * g_core.hooks.
 */
#include "host/pattern_table.h"
#include "host/code_area.h"
#include "host/code_search.h"
#include "host/game_addresses.h"
#include "host/hook_stub.h"
#include "runtime/core.h"

#include <initializer_list>

// The rows of host/pattern_rows.h as data.
constexpr u32 pattern_list_length(std::initializer_list<int> list)
{
    return (u32)list.size();
}

// Hook and patch rows fill no address entry: their macros drop the name and give 0, which
// pattern_table_fill does not read for these kinds.
#define PATTERN_ADDRESS_HOOK(name) 0
#define PATTERN_ADDRESS_FUNCTION_START(name) name
#define PATTERN_ADDRESS_REL32(name) name
#define PATTERN_ADDRESS_COPY(name) name
#define PATTERN_ADDRESS_PATCH(name) 0
#define PATTERN_ADDRESS_WALK_FORWARD(name) name
#define PATTERN_ADDRESS_WALK_BACK(name) name
#define PATTERN_ROW(row, kind, offset, size, skip, flags, name, bytes, second)                                \
    {row, PATTERN_KIND_##kind, offset, size, skip, flags, PATTERN_ADDRESS_##kind(name), {PATTERN_BYTES(bytes)}, \
     pattern_list_length({PATTERN_BYTES(bytes)}), {PATTERN_BYTES(second)}, pattern_list_length({PATTERN_BYTES(second)})},

// Declared extern in the header, so the constant table has external linkage.
constexpr pattern_row_spec pattern_row_specs[PATTERN_ROW_COUNT] = {
#include "host/pattern_rows.h"
};

#undef PATTERN_ROW


constexpr bool pattern_rows_in_order()
{
    for (u32 i = 0; i < PATTERN_ROW_COUNT; i++) {
        const pattern_row_spec& r = pattern_row_specs[i];
        // Exactly the first HOOK_ROW_COUNT rows must be hooks, because pattern_table_fill picks a
        // hook row's stub builder by row number.
        if (r.row != i || (i < HOOK_ROW_COUNT) != (r.kind == PATTERN_KIND_HOOK))
            return false;
        if (r.length < 5 || r.length > PATTERN_BYTES_MAX)
            return false;
    }
    return true;
}
static_assert(pattern_rows_in_order(), "rows in row order, hook rows first, patterns of 5 to 16 bytes");
static_assert(pattern_row_specs[PATTERN_ROW_LEVEL_WALK].address == GAME_ADDR_LEVEL_TABLE, "row 60");
static_assert(pattern_row_specs[PATTERN_ROW_VALUES_WALK].address == GAME_ADDR_CHARACTER_VALUES, "row 63");
// Row 60's walker writes 4 consecutive entries from GAME_ADDR_LEVEL_TABLE; an entry numbered
// closer than that would be overwritten.
static_assert(GAME_ADDR_CHARACTER_AGENT_FIELD == GAME_ADDR_LEVEL_TABLE + PATTERN_LEVEL_FUNCTIONS, "row 60 fills 4");
static_assert(GAME_ADDR_SET_VALUE_FIELD == GAME_ADDR_CHARACTER_VALUES + PATTERN_VALUE_COUNT, "row 63 fills 7");

// Indexed by kind, like pattern_walkers, so both must keep the order of the PATTERN_KIND_ values.
// The walking kinds have no applier, so their misses go uncounted.
static const pattern_applier pattern_appliers[] = {
    pattern_apply_hook,  pattern_apply_function_start, pattern_apply_rel32, pattern_apply_copy,
    pattern_apply_patch, nullptr,                      nullptr,
};
static const pattern_callback pattern_walkers[] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, pattern_walk_forward, pattern_walk_back_values,
};

// Relies on the zeroed table: found and, for hook rows, destination are not written here, and a
// leftover found would pass as a match.
u32 pattern_table_fill(pattern_row* table)
{
    for (u32 i = 0; i < PATTERN_ROW_COUNT; i++) {
        const pattern_row_spec& spec = pattern_row_specs[i];
        pattern_row* row = &table[i];
        row->pattern = spec.bytes;
        row->pattern_length = spec.length;
        row->size = spec.size;
        row->offset = spec.offset;
        row->skip = spec.skip;
        row->save_sse = (spec.flags & PATTERN_XMM) != 0;
        row->nonessential = (spec.flags & PATTERN_NONESSENTIAL) != 0;
        row->applier = pattern_appliers[spec.kind];
        row->callback = spec.kind == PATTERN_KIND_HOOK ? hook_stub_builders[i] : pattern_walkers[spec.kind];
        switch (spec.kind) {
        case PATTERN_KIND_HOOK:
            break;
        case PATTERN_KIND_PATCH:
            row->destination = (void*)spec.second; // the bytes written, a program constant
            break;
        default:
            row->destination = &g_core.hooks.game_addresses[spec.address];
            if (spec.second_length) {
                row->pattern2 = spec.second;
                row->length2 = spec.second_length;
            }
            break;
        }
    }
    return PATTERN_ROW_COUNT;
}

void pattern_count_missing(pattern_row* row)
{
    if (row->nonessential)
        g_core.hooks.missing_nonessential_patterns++;
    else
        g_core.hooks.missing_patterns++;
}

u32 pattern_row_apply(pattern_row* row)
{
    if (!row->applier)
        return 0;
    row->applier(row, row->destination);
    return 1;
}

// The 32-bit word at the row's target, the test every data row makes before
// it takes anything: 0 when it is 0 or cannot be read.
static u32 pattern_target_word(const pattern_row* row)
{
    u32 word = 0;
    // The offset can put target outside the matched bytes, so a match does not prove these 4 bytes
    // readable.
    if (code_readable(row->target, sizeof word))
        memcpy(&word, (const void*)row->target, sizeof word);
    return word;
}

void pattern_apply_function_start(pattern_row* row, void* destination)
{
    if (!row->found) {
        pattern_count_missing(row);
        return;
    }
    // The nearest prologue at or below the match is the function's entry; the
    // code start itself is never taken. None found stores 0, without a miss.
    *(u64*)destination = code_find_back(row->target, g_core.hooks.code_start, row->pattern2, row->length2);
}

void pattern_apply_rel32(pattern_row* row, void* destination)
{
    if (!row->found) {
        pattern_count_missing(row);
        return;
    }
    // The word is a signed displacement from the byte after it: target 0x140001000 with word
    // 0xFFFFFFF0 (-16) gives 0x140000FF4. A zero word stores nothing and counts no miss.
    if (u32 word = pattern_target_word(row))
        *(u64*)destination = row->target + 4 + (i64)(i32)word;
}

void pattern_apply_copy(pattern_row* row, void* destination)
{
    if (!row->found) {
        pattern_count_missing(row);
        return;
    }
    // The entry is one u64, hence the limit of 8 bytes. Bytes above size keep their old value:
    // size 4 with bytes 10 02 00 00 gives 0x210 in a zeroed entry.
    if (pattern_target_word(row) && row->size <= sizeof(u64))
        memcpy(destination, (const void*)row->target, row->size);
}

void pattern_apply_patch(pattern_row* row, void* destination)
{
    if (!row->found) {
        pattern_count_missing(row);
        return;
    }
    // Here destination is the source, the replacement bytes set by pattern_table_fill, and target
    // is the code overwritten. A failed write counts as a miss; a zero or unreadable word does
    // not.
    if (pattern_target_word(row) && !mem_write_code(destination, (void*)row->target, row->size))
        pattern_count_missing(row);
}

void pattern_walk_forward(pattern_row* row)
{
    if (!row->found)
        return;
    u64* functions = (u64*)row->destination;
    u64 code_end = g_core.hooks.code_start + g_core.hooks.code_size;
    if (code_end < row->pattern_length)
        return;
    u64 last = code_end - row->pattern_length;
    u64 at = row->target;
    // The scan's own match is occurrence 1. Occurrences 2 to 6 are only stepped over, and 7 to 10
    // go into functions[0] to functions[3].
    for (u32 occurrence = 2; occurrence < PATTERN_LEVEL_FIRST + PATTERN_LEVEL_FUNCTIONS; occurrence++) {
        at = code_find_next(at + 1, last, row->pattern, row->pattern_length);
        if (!at)
            return; // this entry and the following ones stay 0
        if (occurrence >= PATTERN_LEVEL_FIRST)
            functions[occurrence - PATTERN_LEVEL_FIRST] = at;
    }
}

void pattern_walk_back_values(pattern_row* row)
{
    if (!row->found)
        return;
    u64* values = (u64*)row->destination;
    u64 at = row->target;
    // The nearest occurrence fills the last slot, the next one the slot below.
    for (u32 slot = PATTERN_VALUE_COUNT; slot > 0; slot--) {
        at = code_find_back(at, g_core.hooks.code_start, row->pattern2, row->length2);
        if (!at)
            return; // the slots not yet filled stay 0
        // Reset for each slot, so an unreadable word stores 0 and still uses up its slot. The
        // value is the 4 bytes just before the pattern.
        u32 value = 0;
        if (code_readable(at - sizeof value, sizeof value))
            memcpy(&value, (const void*)(at - sizeof value), sizeof value);
        values[slot - 1] = value;
        // The backward search can return its starting address, so without this step the same
        // occurrence would fill every remaining slot.
        at -= 1;
    }
}
