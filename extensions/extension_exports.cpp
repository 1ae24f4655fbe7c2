/*
 * Answers the extensions' calls into the host, mostly from two globals: a block of pointers into
 * the core and two words packed from its settings. extension_export_block_fill has to run before
 * the exports that read the block, and extension_words_rebuild again after a setting it packs has
 * changed, or e6 and e7 keep giving the old state. Injected events are copied and queued as an
 * APC, and a module that adds itself gets a reserved slot before extension_load runs.
 */
#include "extensions/extension_exports.h"
#include "combat/combat_event.h"
#include "combat/event_producers.h"
#include "extensions/extension_load.h"
#include "extensions/extension_slots.h"
#include "extensions/extension_table.h"
#include "runtime/core.h"
#include "runtime/debug_log.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/settings.h"
#include "runtime/worker_threads.h"

extension_export_block extension_exports_block;
extension_frame_words extension_words;

// Only addresses are stored, so colours changed in place show through without another fill, and
// the core has to outlive the block's users.
void extension_export_block_fill(core* c)
{
    extension_export_block* b = &extension_exports_block;
    b->ini_path = c->ini_path;
    b->kel_colours = c->appearance.kel_colours;
    b->colours[0] = c->appearance.kel_colours;
    b->colours[1] = c->settings.prof_b_colours;
    b->colours[2] = c->settings.prof_t_colours;
    b->colours[3] = c->settings.sq_b_colours;
    b->colours[4] = c->settings.sq_t_colours;
    b->extension_slots = c->extensions.extension_slots;
}

void extension_words_rebuild(core* c)
{
    const core_settings* s = &c->settings;
    u64 flags = 0;
    if (c->render.ui_hidden)
        flags |= UI_FLAG_HIDDEN;
    if (s->always_draw_windows)
        flags |= UI_FLAG_ALWAYS_DRAW;
    if (s->movelock_altui)
        flags |= UI_FLAG_MOVELOCK;
    if (s->clicklock_altui)
        flags |= UI_FLAG_CLICKLOCK;
    if (s->window_fastclose)
        flags |= UI_FLAG_FASTCLOSE;
    // Bits 0 to 15 hold the first modifier key, 16 to 31 the second, and 32 to 47 are all set.
    // Keys 0x12 and 0x10 give 0x0000FFFF00100012. The masks keep a wider binding from spilling
    // into its neighbour.
    u64 modifiers = (u64)(s->key_bindings[KEY_BINDING_MOD1] & 0xFFFF) |
                    (u64)(s->key_bindings[KEY_BINDING_MOD2] & 0xFFFF) << 16 | (u64)0xFFFF << 32;
    // Each word is stored whole, but the pair is not: a reader may see new flags beside old
    // modifiers.
    __atomic_store_n(&extension_words.ui_flags, flags, __ATOMIC_RELEASE);
    __atomic_store_n(&extension_words.modifier_word, modifiers, __ATOMIC_RELEASE);
}

// ---- injected events -----------------------------------------------------------------------

static void CALLBACK inject_accept(ULONG_PTR block)
{
    event_inject_accept((const void*)block);
    mem_free((void*)block);
}

u32 extension_inject_event(void* event64, u32 signature, u8 kind)
{
    if (!event64)
        return 0;
    // Only the caller's 64 bytes exist: the fields written lie within them.
    auto* e = (combat_event*)event64;
    // These writes go into the caller's own buffer before the copy is made, so the caller sees
    // them even when queueing fails.
    e->kind = kind;
    e->stack_id = signature;
    // The APC runs later, when the caller's buffer may be gone, so it gets its own block.
    // inject_accept frees that block; if nothing was queued, it is freed here.
    void* copy = mem_alloc(COMBAT_EVENT_FILE_BYTES);
    memcpy(copy, event64, COMBAT_EVENT_FILE_BYTES);
    u32 queued = apc_queue(inject_accept, (ULONG_PTR)copy);
    if (!queued)
        mem_free(copy);
    return queued;
}

// ---- the exports ---------------------------------------------------------------------------

extern "C" {

const wchar_t* e0()
{
    return extension_exports_block.ini_path;
}

void e3(const char* text)
{
    if (text)
        debug_log_printf("%s", text);
}

colour* e4()
{
    return extension_exports_block.kel_colours;
}

void e5(colour** out)
{
    if (!out)
        return;
    // The caller's array needs room for five pointers.
    for (u32 i = 0; i < 5; i++)
        out[i] = extension_exports_block.colours[i];
}

u64 e6()
{
    return __atomic_load_n(&extension_words.ui_flags, __ATOMIC_ACQUIRE);
}

u64 e7()
{
    return __atomic_load_n(&extension_words.modifier_word, __ATOMIC_ACQUIRE);
}

void e8(const char* text)
{
    if (text)
        log_add(&g_message_log, LOG_CHANNEL_EXTENSION, "%s", text);
}

u32 e9(void* event64, u32 signature)
{
    return extension_inject_event(event64, signature, KIND_EXTENSION_EVENT);
}

u32 e10(void* event64, u32 signature)
{
    return extension_inject_event(event64, signature, KIND_EXTENSION_SKILL_EVENT);
}

u32 addextension2(HMODULE module)
{
    core* c = &g_core;
    auto* path = (wchar_t*)mem_alloc(EXTENSION_PATH_CHARS * sizeof(wchar_t));
    DWORD n = module ? GetModuleFileNameW(module, path, EXTENSION_PATH_CHARS) : 0;
    // A result equal to the buffer size means the path was cut; it is then treated like a failed
    // lookup and becomes empty.
    path[n < EXTENSION_PATH_CHARS ? n : 0] = 0;
    extension_slot* slot = core_reserve_extension_slot(c);
    if (!slot) {
        if (path[0])
            extension_skip_no_slot(path, 1);
        mem_free(path);
        return EXTENSION_NOT_LOADED;
    }
    extension_slot_state* state = &extension_slot_states[extension_slot_index(c, slot)];
    // From here the slot's state holds the path buffer, so it is freed above only when no slot was
    // reserved.
    state->path = path;
    state->copy_limit = EXTENSION_COPY_LIMIT;
    state->quiet = 1;
    // The host's own reference, kept for the life of the extension.
    if (path[0])
        LoadLibraryW(path);
    return extension_load(slot);
}

HMODULE removeextension2(u32 signature)
{
    return extension_release_signature(extension_exports_block.extension_slots, signature);
}

void listextension(void (*callback)(extension_slot* slot))
{
    extension_slot* slots = extension_exports_block.extension_slots;
    if (!callback || !slots)
        return;
    // The count is read again on each pass, so a callback that adds a slot can still see it
    // listed. Slots with size 0 are passed over, and the callback gets the live slot, not a copy.
    for (u32 i = 0; i < __atomic_load_n(&exported_slot_count, __ATOMIC_ACQUIRE) && i < EXTENSION_SLOTS_USED; i++)
        if (__atomic_load_n(&slots[i].size, __ATOMIC_ACQUIRE))
            callback(&slots[i]);
}

} // extern "C"
