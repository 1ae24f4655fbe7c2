#include "extensions/extension_slots.h"
#include "extensions/extension_entry.h"
#include "runtime/core.h"
#include "runtime/dll_state.h"
#include "runtime/debug_log.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/time.h"

extension_slot_state extension_slot_states[EXTENSION_SLOTS];
u32 exported_slot_count;

// The slot is zeroed word by word with single stores, so that a loop
// reading a callback field without the lock sees either the old pointer or
// null, never a torn one.
typedef u64 __attribute__((may_alias)) slot_word;
// A callback field read by its offset.
typedef void* __attribute__((may_alias)) slot_pointer;

static void slot_zero(extension_slot* slot)
{
    auto* words = (slot_word*)slot;
    for (u32 i = 0; i < EXTENSION_SLOT_BYTES / sizeof(slot_word); i++)
        __atomic_store_n(&words[i], 0, __ATOMIC_RELAXED);
    // Pairs with the count of extension_call_enter: either the caller sees
    // the zeroed field, or the release sees its call in flight.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

u32 extension_slot_index(core* c, const extension_slot* slot)
{
    return (u32)(slot - c->extensions.extension_slots);
}

extension_slot* core_reserve_extension_slot(core* c)
{
    core_extensions* e = &c->extensions;
    if (!e->extension_slots)
        return nullptr;
    extension_slot* found = nullptr;
    cs_enter(&g_dll.loader_lock);
    for (u32 i = 0; i < EXTENSION_SLOTS_USED; i++) {
        extension_slot* slot = &e->extension_slots[i];
        if (slot->size || extension_slot_states[i].releasing)
            continue;
        __atomic_store_n(&slot->size, EXTENSION_SLOT_RESERVED, __ATOMIC_RELEASE);
        slot->imgui_version = i;
        if (e->extension_slot_count < i + 1) {
            __atomic_store_n(&e->extension_slot_count, i + 1, __ATOMIC_RELEASE);
            __atomic_store_n(&exported_slot_count, i + 1, __ATOMIC_RELEASE);
        }
        found = slot;
        break;
    }
    cs_leave(&g_dll.loader_lock);
    return found;
}

static i32 slot_with_signature(core* c, u32 signature)
{
    core_extensions* e = &c->extensions;
    if (!signature || !e->extension_slots)
        return -1;
    u32 count = __atomic_load_n(&e->extension_slot_count, __ATOMIC_ACQUIRE);
    for (u32 i = 0; i < count && i < EXTENSION_SLOTS_USED; i++)
        if (__atomic_load_n(&e->extension_slots[i].signature, __ATOMIC_ACQUIRE) == signature)
            return (i32)i;
    return -1;
}

u64 core_find_extension(core* c, u32 signature, u32 minimum)
{
    i32 i = slot_with_signature(c, signature);
    if (i < 0)
        return 0;
    if (!minimum)
        return (u64)&c->extensions.extension_init_values[i];
    if (c->extensions.extension_init_sizes[i] < minimum)
        return 0;
    return c->extensions.extension_init_values[i];
}

u32 extension_signature_claim(core* c, extension_slot* slot, u32 signature, u64 init_value, u32 init_size)
{
    u32 claimed = 0;
    cs_enter(&g_dll.loader_lock);
    if (slot_with_signature(c, signature) < 0) {
        u32 i = extension_slot_index(c, slot);
        c->extensions.extension_init_values[i] = init_value;
        c->extensions.extension_init_sizes[i] = init_size;
        __atomic_store_n(&slot->signature, signature, __ATOMIC_RELEASE);
        claimed = 1;
    }
    cs_leave(&g_dll.loader_lock);
    return claimed;
}

// ---- calls in flight ----------------------------------------------------------------------------

// How many extension callbacks the thread is inside now: a release asked for
// from inside one must not wait for the calls to end.
static volatile LONG depth_tls = TLS_OUT_OF_INDEXES;

u32 extension_call_depth()
{
    DWORD index = tls_index_get(&depth_tls);
    return index == TLS_OUT_OF_INDEXES ? 0 : (u32)(uintptr_t)TlsGetValue(index);
}

static void depth_add(i32 step)
{
    DWORD index = tls_index_get(&depth_tls);
    if (index == TLS_OUT_OF_INDEXES)
        return;
    // TlsGetValue sets the last error; the callers' own must survive.
    DWORD error = GetLastError();
    uintptr_t depth = (uintptr_t)TlsGetValue(index);
    TlsSetValue(index, (void*)(depth + step));
    SetLastError(error);
}

// The owed part of a release: the extension's release function, then the
// unload. Runs once no call into the slot is in flight.
static void release_finish(u32 index)
{
    extension_slot_state* s = &extension_slot_states[index];
    HMODULE module = s->release_module;
    u32 unload = s->release_unload;
    // A release that faulted leaves its DLL mapped, as a load does whose
    // entry point faulted.
    if (module && !extension_call_release(&g_core, module) && unload)
        FreeLibrary(module);
    cs_enter(&g_dll.loader_lock);
    s->release_module = nullptr;
    s->release_unload = 0;
    __atomic_store_n(&s->releasing, 0, __ATOMIC_RELEASE);
    cs_leave(&g_dll.loader_lock);
}

// Whoever takes the owed release finishes it: the releasing thread or the
// last call out, never both.
static void release_try_finish(u32 index)
{
    if (__atomic_exchange_n(&extension_slot_states[index].release_owed, 0, __ATOMIC_ACQ_REL))
        release_finish(index);
}

void* extension_call_enter(u32 index, size_t offset)
{
    extension_slot_state* s = &extension_slot_states[index];
    __atomic_add_fetch(&s->in_flight, 1, __ATOMIC_SEQ_CST);
    auto* field = (slot_pointer*)((u8*)&g_core.extensions.extension_slots[index] + offset);
    void* callback = __atomic_load_n(field, __ATOMIC_SEQ_CST);
    if (!callback) {
        if (!__atomic_sub_fetch(&s->in_flight, 1, __ATOMIC_SEQ_CST) &&
            __atomic_load_n(&s->release_owed, __ATOMIC_SEQ_CST))
            release_try_finish(index);
        return nullptr;
    }
    depth_add(1);
    return callback;
}

void extension_call_leave(u32 index)
{
    depth_add(-1);
    extension_slot_state* s = &extension_slot_states[index];
    if (!__atomic_sub_fetch(&s->in_flight, 1, __ATOMIC_SEQ_CST) &&
        __atomic_load_n(&s->release_owed, __ATOMIC_SEQ_CST))
        release_try_finish(index);
}

// Zeroes the slot and notes what its release owes; under loader_lock.
static void release_begin(extension_slot* slot, HMODULE module, u32 unload)
{
    extension_slot_state* s = &extension_slot_states[extension_slot_index(&g_core, slot)];
    s->release_name = slot->name;
    slot_zero(slot);
    s->releasing = 1;
    s->release_module = module;
    s->release_unload = unload;
}

// Hands the finish to the last call out of the slot; finishes here when
// that call has already left.
static void release_leave_to_last_call(u32 index)
{
    extension_slot_state* s = &extension_slot_states[index];
    __atomic_store_n(&s->release_owed, 1, __ATOMIC_SEQ_CST);
    if (!__atomic_load_n(&s->in_flight, __ATOMIC_SEQ_CST))
        release_try_finish(index);
}

// A call into the extension has not returned within the bound: its code
// may still run, so it is never unloaded; its release function runs when
// that call returns, if ever.
static void release_give_up(u32 index)
{
    extension_slot_state* s = &extension_slot_states[index];
    const char* name = s->release_name ? s->release_name : "";
    debug_log_printf("error: release of extension \"%s\" given up after %u ms: a call into it has not returned, "
                     "its DLL stays loaded",
                     name, (u32)EXTENSION_RELEASE_WAIT_MS);
    log_add(&g_message_log, LOG_CHANNEL_ERRORS,
            "<c=#%s>error</c>: release of extension \"%s\" given up after %u ms: a call into it has not returned, "
            "its DLL stays loaded",
            COLOUR_ERROR, name, (u32)EXTENSION_RELEASE_WAIT_MS);
    // Nobody finishes before the hand-over below publishes this.
    s->release_unload = 0;
    release_leave_to_last_call(index);
}

// Outside the lock: waits (bounded) for the calls in flight and finishes,
// or, inside a callback, leaves the finish to the last call out.
static void release_end(u32 index)
{
    extension_slot_state* s = &extension_slot_states[index];
    if (extension_call_depth()) {
        release_leave_to_last_call(index);
        return;
    }
    // Wall time: the bound must hold whatever the game clock does.
    u64 deadline = GetTickCount64() + EXTENSION_RELEASE_WAIT_MS;
    while (__atomic_load_n(&s->in_flight, __ATOMIC_SEQ_CST)) {
        if (GetTickCount64() >= deadline) {
            release_give_up(index);
            return;
        }
        sleep_ms(1);
    }
    release_finish(index);
}

void extension_release(extension_slot* slot, HMODULE module, u32 unload)
{
    core* c = &g_core;
    if (!slot) {
        if (module && !extension_call_release(c, module) && unload)
            FreeLibrary(module);
        return;
    }
    cs_enter(&g_dll.loader_lock);
    release_begin(slot, module, unload);
    cs_leave(&g_dll.loader_lock);
    release_end(extension_slot_index(c, slot));
}

void extension_release_at_exit(u32 slot)
{
    extension_slot* slots = g_core.extensions.extension_slots;
    if (!slots || slot >= EXTENSION_SLOTS_USED)
        return;
    // A reserved slot (all ones) has no module yet: its load finishes it.
    u64 module = __atomic_load_n(&slots[slot].size, __ATOMIC_ACQUIRE);
    if (module && module != EXTENSION_SLOT_RESERVED)
        extension_release(&slots[slot], (HMODULE)module, 0);
}

HMODULE extension_release_signature(extension_slot* slots, u32 signature)
{
    if (!slots || !signature)
        return nullptr;
    i32 found = -1;
    HMODULE module = nullptr;
    cs_enter(&g_dll.loader_lock);
    u32 count = __atomic_load_n(&exported_slot_count, __ATOMIC_ACQUIRE);
    for (u32 i = 0; i < count && i < EXTENSION_SLOTS_USED; i++) {
        if (slots[i].signature == signature && slots[i].loaded == 1) {
            found = (i32)i;
            module = (HMODULE)slots[i].size;
            release_begin(&slots[i], module, 1);
            break;
        }
    }
    cs_leave(&g_dll.loader_lock);
    if (found >= 0)
        release_end((u32)found);
    return module;
}
