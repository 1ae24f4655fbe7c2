/*
 * Walks the extension slots, or takes one by index, and calls the callback field found at a given
 * offset in extension_slot. A loop peeks at the field, takes the pointer from
 * extension_call_enter, calls it and ends with extension_call_leave on the same index; when enter
 * gives null there is no call and no leave. The window-message and hotkey calls share one chain
 * that feeds a result into the next call, while the frame, options and combat calls pass their
 * arguments on unchanged.
 */
#include "extensions/extension_calls.h"
#include "extensions/extension_slots.h"
#include "extensions/extension_table.h"
#include "runtime/core.h"

const char* const extension_options_row_names[EXTENSION_OPTIONS_ROW_NAMES] = {"squad",   "dps",   "skills",
                                                                             "metrics", "error", nullptr};

// The count is capped at EXTENSION_SLOTS_USED, so a larger value cannot send a loop past that
// limit. The acquire load keeps the slot reads that follow from moving ahead of it.
static u32 slot_count()
{
    u32 count = __atomic_load_n(&g_core.extensions.extension_slot_count, __ATOMIC_ACQUIRE);
    return count < EXTENSION_SLOTS_USED ? count : EXTENSION_SLOTS_USED;
}

// Whether the slot's field at offset may hold a callback, read without
// counting the call: the loops skip empty slots at the cost of one load.
static bool field_set(u32 index, size_t offset)
{
    extension_slot* slots = g_core.extensions.extension_slots;
    typedef void* __attribute__((may_alias)) slot_pointer;
    // Relaxed is enough: the value is only compared with null, and the pointer that gets called
    // comes from extension_call_enter.
    return __atomic_load_n((slot_pointer*)((u8*)&slots[index] + offset), __ATOMIC_RELAXED) != nullptr;
}

static u32 message_chain(size_t offset, HWND window, u32 message, WPARAM wparam, LPARAM lparam, u32* changed)
{
    for (u32 i = 0; i < slot_count(); i++) {
        if (!field_set(i, offset))
            continue;
        auto fn = (extension_window_fn)extension_call_enter(i, offset);
        if (!fn)
            continue;
        u32 result = fn(window, message, wparam, lparam);
        extension_call_leave(i);
        // The flag is only ever set, so the caller clears it first. It stays 1 even when a message
        // is changed back: 7 turned into 5 and then into 7 returns 7 with *changed at 1.
        if (result != message && changed)
            *changed = 1;
        // A 0 does not end the chain: the extensions after it are called with message 0.
        message = result;
    }
    return message;
}

u32 extension_call_window_message(HWND window, u32 message, WPARAM wparam, LPARAM lparam, u32* changed)
{
    return message_chain(offsetof(extension_slot, window_message), window, message, wparam, lparam, changed);
}

u32 extension_call_hotkey(HWND window, u32 message, WPARAM wparam, LPARAM lparam, u32* changed)
{
    return message_chain(offsetof(extension_slot, hotkey), window, message, wparam, lparam, changed);
}

void extension_call_frame(u32 in_game, u32 hide_bits)
{
    const size_t offset = offsetof(extension_slot, per_frame);
    for (u32 i = 0; i < slot_count(); i++) {
        if (!field_set(i, offset))
            continue;
        auto fn = (extension_frame_fn)extension_call_enter(i, offset);
        if (!fn)
            continue;
        fn(in_game, hide_bits);
        extension_call_leave(i);
    }
}

void extension_call_game_frame_slot(u32 slot, agent* own_agent, u64 character, u64 player)
{
    const size_t offset = offsetof(extension_slot, game_frame);
    if (slot >= slot_count() || !field_set(slot, offset))
        return;
    auto fn = (extension_game_frame_fn)extension_call_enter(slot, offset);
    if (!fn)
        return;
    fn(own_agent, character, player);
    extension_call_leave(slot);
}

void extension_call_game_frame(agent* own_agent, u64 character, u64 player)
{
    for (u32 i = 0; i < slot_count(); i++)
        extension_call_game_frame_slot(i, own_agent, character, player);
}

u32 extension_call_options_page(u32 slot_index)
{
    const size_t offset = offsetof(extension_slot, options_page);
    if (slot_index >= slot_count())
        return 0;
    auto fn = (extension_options_page_fn)extension_call_enter(slot_index, offset);
    if (!fn)
        return 0;
    fn();
    extension_call_leave(slot_index);
    return 1;
}

void extension_call_options_rows()
{
    const size_t offset = offsetof(extension_slot, options_rows);
    // The null at the end is passed to the callbacks like the other names; the range loop covers
    // all six entries and does not take it as a terminator.
    for (const char* name : extension_options_row_names) {
        for (u32 i = 0; i < slot_count(); i++) {
            if (!field_set(i, offset))
                continue;
            auto fn = (extension_options_rows_fn)extension_call_enter(i, offset);
            if (!fn)
                continue;
            fn(name);
            extension_call_leave(i);
        }
    }
}

void extension_call_combat(u32 local, combat_event* event, agent_info* source, agent_info* target,
                           const char* skill_name, u64 id)
{
    const size_t offset = local ? offsetof(extension_slot, combat_local) : offsetof(extension_slot, combat);
    for (u32 i = 0; i < slot_count(); i++) {
        if (!field_set(i, offset))
            continue;
        auto fn = (extension_combat_fn)extension_call_enter(i, offset);
        if (!fn)
            continue;
        // The same record pointers go to each extension in turn, so a change one makes in them is
        // seen by the next.
        fn(event, source, target, skill_name, id, 1);
        extension_call_leave(i);
    }
}

u32 extension_loaded_count()
{
    extension_slot* slots = g_core.extensions.extension_slots;
    u32 n = 0;
    for (u32 i = 0; i < slot_count(); i++)
        n += __atomic_load_n(&slots[i].loaded, __ATOMIC_ACQUIRE) == 1;
    return n;
}
