#include "ui/panel.h"
#include "combat/agent.h"
#include "combat/combat_context.h"
#include "combat/map_state.h"
#include "runtime/core.h"
#include "runtime/lang.h"
#include "runtime/memory.h"
#include "runtime/message_log.h"
#include "runtime/pool.h"
#include "stats/stat_compare.h"
#include "ui/panel_kinds.h"
#include "ui/panel_settings.h"
#include "ui/panel_states.h"

#include <cstdio>
#include <cstring>

// Built by static construction; its destruction does nothing.
panel_registry g_panels;

// The numbered ids: "chcli" or "bufftable" and the window index.
#define PANEL_ID_BYTES 32

static panel* panel_take(panel_registry* r, const char* id);
static void panel_publish(panel* p);

static bool registry_ready(const panel_registry* r)
{
    return r && __atomic_load_n(&r->panels, __ATOMIC_ACQUIRE) != nullptr;
}

void panel_registry_init(panel_registry* r)
{
    if (registry_ready(r))
        return;
    memset(r, 0, sizeof *r);
    cs_init(&r->lock, LOCK_PANEL_REGISTRY);
    r->stats_windows = pool_create(PANEL_LIST_SLOTS, sizeof(u32), nullptr, nullptr);
    r->buff_windows = pool_create(PANEL_LIST_SLOTS, sizeof(u32), nullptr, nullptr);
    r->detail_windows = pool_create(PANEL_LIST_SLOTS, sizeof(u32), nullptr, nullptr);
    // Added to and sorted under the registry lock.
    cs_rank_set(&r->stats_windows->lock, LOCK_PANEL_LIST);
    cs_rank_set(&r->buff_windows->lock, LOCK_PANEL_LIST);
    cs_rank_set(&r->detail_windows->lock, LOCK_PANEL_LIST);
    panel** table = nullptr;
    mem_array_grow(&table, 0, &r->panel_capacity, PANEL_LIST_SLOTS);
    cs_enter(&r->lock);
    __atomic_store_n(&r->panels, table, __ATOMIC_RELEASE);
    for (u32 k = 0; k < PANEL_FIXED_COUNT; k++) {
        const panel_kind* kind = &panel_kinds[k];
        panel* p = panel_take(r, kind->id);
        // Settings blobs come with the ini sections (settings_load_panels):
        // one made now would keep the saved one from being read.
        panel_state_get(p, kind->state_bytes);
        p->draw = kind->draw;
        p->close = kind->close;
        p->visible = kind->visible;
        p->always_draw = kind->always_draw;
        p->escape_closes = kind->escape_closes;
        panel_publish(p);
    }
    cs_leave(&r->lock);
}

// ---- records --------------------------------------------------------------------------

// Twice the room. The replaced table is kept, not freed: a look-up without
// the lock may still read it (the tables replaced add up to less than the
// one in use). Under the lock.
static void table_grow(panel_registry* r)
{
    u32 capacity = r->panel_capacity * 2;
    auto** bigger = (panel**)mem_alloc((size_t)capacity * sizeof(panel*));
    memcpy((void*)bigger, (const void*)r->panels, (size_t)r->panel_count * sizeof(panel*));
    __atomic_store_n(&r->panels, bigger, __ATOMIC_RELEASE);
    r->panel_capacity = capacity;
}

// A free record (the lowest), else a new one at the end, published after
// the table that holds it. Under the lock.
static panel* slot_take(panel_registry* r)
{
    for (u32 i = 0; i < r->panel_count; i++)
        if (!r->panels[i]->in_use)
            return r->panels[i];
    if (r->panel_count == r->panel_capacity)
        table_grow(r);
    auto* p = (panel*)mem_alloc(sizeof(panel));
    p->index = r->panel_count;
    r->panels[r->panel_count] = p;
    __atomic_store_n(&r->panel_count, r->panel_count + 1, __ATOMIC_RELEASE);
    return p;
}

// Takes a slot and fills the record's own fields; in_use stays 0 until the
// caller has set the rest. Under the lock.
static panel* panel_take(panel_registry* r, const char* id)
{
    size_t length = strlen(id);
    if (length >= PANEL_TEXT_BYTES)
        return nullptr;
    panel* p = slot_take(r);
    p->id = (char*)mem_alloc(length + 1);
    memcpy(p->id, id, length + 1);
    p->title = (char*)mem_alloc(PANEL_TEXT_BYTES);
    p->anchor_window = (char*)mem_alloc(PANEL_TEXT_BYTES);
    p->pos[0] = p->pos[1] = PANEL_POS_UNSET;
    p->size[0] = -0.0f;
    p->size[1] = 0.0f;
    return p;
}

static void panel_publish(panel* p)
{
    __atomic_store_n(&p->in_use, 1u, __ATOMIC_RELEASE);
}

panel* panel_create(panel_registry* r, const char* id)
{
    if (!registry_ready(r))
        return nullptr;
    cs_enter(&r->lock);
    panel* p = panel_take(r, id);
    if (p)
        panel_publish(p);
    cs_leave(&r->lock);
    return p;
}

// Under the lock.
static panel* find_locked(panel_registry* r, const char* id)
{
    for (u32 i = r->panel_count; i-- > 0;) {
        panel* p = r->panels[i];
        if (p->in_use && p->id && strcmp(p->id, id) == 0)
            return p;
    }
    return nullptr;
}

panel* panel_find(panel_registry* r, const char* id)
{
    if (!registry_ready(r))
        return nullptr;
    cs_enter(&r->lock);
    panel* p = find_locked(r, id);
    cs_leave(&r->lock);
    return p;
}

// The count first: the table it was published with, or a later one, holds
// every record below it.
panel* panel_find_unlocked(panel_registry* r, const char* id)
{
    if (!registry_ready(r))
        return nullptr;
    u32 n = __atomic_load_n(&r->panel_count, __ATOMIC_ACQUIRE);
    panel** table = __atomic_load_n(&r->panels, __ATOMIC_ACQUIRE);
    for (u32 i = n; i-- > 0;) {
        panel* p = table[i];
        if (__atomic_load_n(&p->in_use, __ATOMIC_ACQUIRE) && p->id && strcmp(p->id, id) == 0)
            return p;
    }
    return nullptr;
}

panel* panel_at_unlocked(panel_registry* r, u32 index)
{
    if (!registry_ready(r))
        return nullptr;
    u32 n = __atomic_load_n(&r->panel_count, __ATOMIC_ACQUIRE);
    panel** table = __atomic_load_n(&r->panels, __ATOMIC_ACQUIRE);
    return index < n ? table[index] : nullptr;
}

panel* panel_at(panel_registry* r, u32 index)
{
    if (!registry_ready(r))
        return nullptr;
    cs_enter(&r->lock);
    panel* p = index < r->panel_count ? r->panels[index] : nullptr;
    cs_leave(&r->lock);
    return p;
}

static u8* blob_grow(u8** blob, u64* size, u64 n)
{
    if (*size < n) {
        u8* bigger = (u8*)mem_alloc(n);
        if (*blob)
            memcpy(bigger, *blob, *size);
        mem_free(*blob);
        *blob = bigger;
        *size = n;
    }
    return *blob;
}

u8* panel_params_get(panel* p, u64 n)
{
    return blob_grow(&p->params, &p->params_size, n);
}

u8* panel_state_get(panel* p, u64 n)
{
    return blob_grow(&p->state, &p->state_size, n);
}

void panel_kind_grow(panel* p, const panel_kind* kind)
{
    if (kind->params_bytes)
        panel_params_get(p, kind->params_bytes);
    if (kind->state_bytes)
        panel_state_get(p, kind->state_bytes);
}

// ---- open, toggle, close --------------------------------------------------------------------

void panel_toggle(panel* p)
{
    p->visible = (p->visible & 1) ? 0 : 1;
}

bool panel_close_top(panel_registry* r)
{
    if (!registry_ready(r))
        return false;
    bool closed = false;
    cs_enter(&r->lock);
    for (u32 i = r->panel_count; i-- > 0 && !closed;) {
        panel* p = r->panels[i];
        if (p->in_use && p->escape_closes && p->visible) {
            p->visible = 0;
            closed = true;
        }
    }
    cs_leave(&r->lock);
    return closed;
}

static u8* visible_byte(panel* p, u32 shift)
{
    return (u8*)&p->visible + shift / 8;
}

static void byte_flip(u8* b)
{
    *b = *b ? 0 : 1;
}

// A new numbered Area window: its section read, its blobs at full size, the
// state's links to the panel and its list, the kind's functions; published
// last, so a frame never sees half of it. Under the lock.
static void list_sort_locked(panel_registry* r, pool* list);

static panel* area_window_make(panel_registry* r, const char* id, u32 kind_index, u32 n, pool* list,
                               const wchar_t* file)
{
    panel* p = panel_take(r, id);
    if (!p)
        return nullptr;
    const panel_kind* kind = &panel_kinds[kind_index];
    // The kind first: reading the section ends the blob's texts by it.
    p->draw = kind->draw;
    p->close = kind->close;
    if (file)
        panel_settings_read(p, file);
    panel_kind_grow(p, kind);
    u32 index = p->index;
    auto* entry = (u32*)pool_add(list, &index);
    if (kind_index == PANEL_KIND_CHCLI) {
        auto* s = (chcli_state*)p->state;
        s->pve_byte = visible_byte(p, PANEL_VISIBLE_PVE_SHIFT);
        s->wvw_byte = visible_byte(p, PANEL_VISIBLE_WVW_SHIFT);
        s->list_entry = entry;
        s->window_number = n + 1;
    } else {
        auto* s = (bufftable_state*)p->state;
        s->pve_byte = visible_byte(p, PANEL_VISIBLE_PVE_SHIFT);
        s->wvw_byte = visible_byte(p, PANEL_VISIBLE_WVW_SHIFT);
        s->list_entry = entry;
        s->window_number = n + 1;
    }
    panel_publish(p);
    // The list stays in window-number order whenever a window joins it (at
    // start-up, from the options window's add button, from a hotkey): the
    // windows that follow another find it at its number's place.
    list_sort_locked(r, list);
    return p;
}

enum area_flip : u32 {
    FLIP_OPEN,   // the WvW byte on WvW maps, the PvE byte on PvE maps, else nothing
    FLIP_HOTKEY, // the WvW byte on WvW maps, the PvE byte on every other map
    FLIP_NONE,   // an existing window is left as it is
};

static panel* area_window_open(panel_registry* r, u32 kind_index, u32 n, u32 flip, const wchar_t* file)
{
    if (!registry_ready(r))
        return nullptr;
    char id[PANEL_ID_BYTES];
    snprintf(id, sizeof id, "%s%u", panel_kinds[kind_index].id, n);
    bool buffs = kind_index == PANEL_KIND_BUFFTABLE;
    cs_enter(&r->lock);
    panel* p = find_locked(r, id);
    if (!p) {
        p = area_window_make(r, id, kind_index, n, buffs ? r->buff_windows : r->stats_windows, file);
    } else if (flip != FLIP_NONE) {
        bool flipped = true;
        if (g_combat.map_wvw)
            byte_flip(visible_byte(p, PANEL_VISIBLE_WVW_SHIFT));
        else if (g_combat.map_pve || flip == FLIP_HOTKEY)
            byte_flip(visible_byte(p, PANEL_VISIBLE_PVE_SHIFT));
        else
            flipped = false;
        // A window shown again is rebuilt at the next pass, not 950 ms later.
        if (buffs && (flipped || flip == FLIP_HOTKEY))
            ((bufftable_state*)p->state)->last_build = 0;
    }
    cs_leave(&r->lock);
    return p;
}

panel* panel_open_bufftable(panel_registry* r, u32 n)
{
    return area_window_open(r, PANEL_KIND_BUFFTABLE, n, FLIP_OPEN, g_core.ini_path);
}

panel* panel_open_chcli(panel_registry* r, u32 n)
{
    return area_window_open(r, PANEL_KIND_CHCLI, n, FLIP_OPEN, g_core.ini_path);
}

u32 panel_toggle_bufftable(panel_registry* r, u32 n)
{
    area_window_open(r, PANEL_KIND_BUFFTABLE, n, FLIP_HOTKEY, g_core.ini_path);
    return 0;
}

u32 panel_toggle_chcli(panel_registry* r, u32 n)
{
    area_window_open(r, PANEL_KIND_CHCLI, n, FLIP_HOTKEY, g_core.ini_path);
    return 0;
}

panel* panel_area_window(panel_registry* r, u32 kind_index, u32 n, const wchar_t* file)
{
    if (kind_index != PANEL_KIND_CHCLI && kind_index != PANEL_KIND_BUFFTABLE)
        return nullptr;
    return area_window_open(r, kind_index, n, FLIP_NONE, file);
}

// The display options an Area Stats window hands to a details window opened
// from it.
static void detail_defaults_copy(detail_state* s, const u8* set)
{
    s->hide_scrollbar = set[CHCLI_SET_SCROLL_BAR];
    s->no_numbering = set[CHCLI_SET_INDEX_NUMBERS];
    s->friendly = set[CHCLI_SET_DETAIL_FRIENDLY];
    s->incoming = set[CHCLI_SET_DETAIL_INCOMING];
    memcpy(&s->log_activation, set + CHCLI_SET_DETAIL_LOG_FIRST, 6);     // 92 to 97
    memcpy(&s->carried_strikeheal, set + CHCLI_SET_DETAIL_LOG_SECOND, 3); // 98 to 100
    s->log_hide_breakbar = set[CHCLI_SET_DETAIL_BREAKBAR];
    s->log_hide_crowd_control = set[CHCLI_SET_DETAIL_CROWD_CONTROL];
    s->show_hidden_buffs = set[CHCLI_SET_DETAIL_HIDDEN_BUFFS];
    s->hide_target_line = set[CHCLI_SET_DETAIL_TARGET_LINE];
    memcpy(&s->rate_ms, set + CHCLI_SET_DETAIL_STRIDE_MS, sizeof s->rate_ms);
    if (s->skills_filter)
        s->skills_filter[0] = 0;
    if (s->targets_filter)
        s->targets_filter[0] = 0;
}
static_assert(offsetof(detail_state, log_hide_direct) - offsetof(detail_state, log_activation) == 5,
              "the six log bytes are consecutive");
static_assert(offsetof(detail_state, log_detailed) - offsetof(detail_state, carried_strikeheal) == 2,
              "the three log bytes are consecutive");

// The settings blob of the first Area Stats window, or null. Under the lock.
static const u8* first_chcli_settings(panel_registry* r)
{
    pool_iter it;
    for (auto* e = (u32*)pool_first(r->stats_windows, &it); e; e = (u32*)pool_next(r->stats_windows, &it)) {
        panel* p = *e < r->panel_count ? r->panels[*e] : nullptr;
        if (p && p->in_use && panel_is_chcli(p) && p->params_size >= CHCLI_PARAMS_BYTES)
            return p->params;
        break;
    }
    return nullptr;
}

panel* panel_open_detail(panel_registry* r, agent* a, const u8* chcli_settings)
{
    if (!registry_ready(r) || !a)
        return nullptr;
    const panel_kind* kind = &panel_kinds[PANEL_KIND_DETAIL];
    cs_enter(&r->lock);
    auto* p = (panel*)a->detail_panel;
    bool fresh = !p || !p->in_use || p->draw != kind->draw || ((detail_state*)p->state)->shown != a;
    if (fresh) {
        p = panel_take(r, kind->id);
        panel_kind_grow(p, kind);
        u32 index = p->index;
        ((detail_state*)p->state)->list_entry = (u32*)pool_add(r->detail_windows, &index);
    }
    auto* s = (detail_state*)p->state;
    s->shown = a;
    s->serial = a->serial;
    const u8* defaults = chcli_settings ? chcli_settings : first_chcli_settings(r);
    if (defaults)
        detail_defaults_copy(s, defaults);
    p->draw = kind->draw;
    p->close = kind->close;
    p->visible = 1;
    p->escape_closes = 1;
    p->not_saved = 1;
    p->destroy_when_closed = 1;
    a->detail_panel = p;
    if (fresh)
        panel_publish(p);
    cs_leave(&r->lock);
    return p;
}

panel* panel_open_hookerr(panel_registry* r)
{
    if (!registry_ready(r))
        return nullptr;
    const panel_kind* kind = &panel_kinds[PANEL_KIND_ERRORS];
    cs_enter(&r->lock);
    panel* p = find_locked(r, kind->id);
    bool fresh = !p;
    if (fresh) {
        p = panel_take(r, kind->id);
        panel_kind_grow(p, kind);
    }
    p->visible = 1;
    p->draw = kind->draw;
    p->not_saved = 1;
    p->always_draw = 1;
    if (fresh)
        panel_publish(p);
    panel* log = find_locked(r, panel_kinds[PANEL_KIND_LOG].id);
    if (log && log->state_size >= sizeof(log_state))
        __atomic_store_n(&((log_state*)log->state)->channel_names[LOG_CHANNEL_ERRORS],
                         lang_table_ensure()[LANG_ID_LOG_ERRORS], __ATOMIC_RELEASE);
    cs_leave(&r->lock);
    return p;
}

void panel_error_line()
{
    panel_open_hookerr(&g_panels);
}

// ---- per-frame pass and destruction -----------------------------------------------------

// The panels of one frame, collected under the lock and drawn outside it.
// Render thread only; kept from frame to frame.
static panel** frame_panels;
static u32 frame_capacity;

void panel_registry_frame(panel_registry* r)
{
    if (!registry_ready(r))
        return;
    if (r->show_ids_frames)
        r->show_ids_frames--;
    if (r->show_numbers_frames)
        r->show_numbers_frames--;

    // Before the combat context exists nobody is in the game.
    bool context_ready = g_combat.null_agent != nullptr;
    bool in_game = context_ready && core_in_game(&g_core);
    bool in_combat = context_ready && self_agent(&g_combat)->in_combat != 0;
    const core_settings* set = &g_core.settings;
    bool shown = in_game && !(set->hide_in_combat && in_combat);
    bool shown_now = (shown && !(set->show_in_combat && !in_combat)) || set->always_draw_windows;

    cs_enter(&r->lock);
    if (frame_capacity < r->panel_count) {
        mem_free(frame_panels);
        frame_capacity = r->panel_capacity;
        frame_panels = (panel**)mem_alloc((size_t)frame_capacity * sizeof(panel*));
    }
    u32 n = 0;
    for (u32 i = r->panel_count; i-- > 0;)
        if (r->panels[i]->in_use)
            frame_panels[n++] = r->panels[i];
    cs_leave(&r->lock);

    for (u32 i = 0; i < n; i++) {
        panel* p = frame_panels[i];
        if ((shown_now || p->always_draw) && p->draw)
            p->draw(p);
        panel_try_destroy(r, p);
    }
}

bool panel_try_destroy(panel_registry* r, panel* p)
{
    if (!p->destroy_when_closed || p->visible)
        return false;
    cs_enter(&r->lock);
    bool destroyed = p->in_use && p->destroy_when_closed && !p->visible;
    if (destroyed) {
        if (!p->not_saved && g_core.ini_path)
            panel_settings_write(p, g_core.ini_path);
        if (p->draw && p->close)
            p->close(p);
        mem_free(p->title);
        mem_free(p->id);
        mem_free(p->anchor_window);
        mem_free(p->params);
        mem_free(p->state);
        u32 index = p->index;
        memset(p, 0, sizeof *p);
        p->index = index;
    }
    cs_leave(&r->lock);
    return destroyed;
}

// ---- index lists --------------------------------------------------------------------------

// Points each window's list entry at its place after a sort. Under the lock.
static void list_entries_refresh(panel_registry* r, pool* list)
{
    pool_iter it;
    for (auto* e = (u32*)pool_first(list, &it); e; e = (u32*)pool_next(list, &it)) {
        panel* p = *e < r->panel_count ? r->panels[*e] : nullptr;
        if (!p || !p->in_use)
            continue;
        if (panel_is_chcli(p))
            ((chcli_state*)p->state)->list_entry = e;
        else if (panel_is_bufftable(p))
            ((bufftable_state*)p->state)->list_entry = e;
    }
}

// The comparators look the panels up, which takes the registry lock: the
// caller holds it, taken before the pool's, as always.
static void list_sort_locked(panel_registry* r, pool* list)
{
    pool_sort(list, list == r->buff_windows ? bufftable_list_cmp : chcli_list_cmp);
    list_entries_refresh(r, list);
}

void panel_lists_sort(panel_registry* r)
{
    if (!registry_ready(r))
        return;
    cs_enter(&r->lock);
    list_sort_locked(r, r->stats_windows);
    list_sort_locked(r, r->buff_windows);
    cs_leave(&r->lock);
}

u32 panel_window_number(u32 panel_index)
{
    panel_registry* r = &g_panels;
    if (!registry_ready(r))
        return 0;
    u32 number = 0;
    cs_enter(&r->lock);
    panel* p = panel_index < r->panel_count ? r->panels[panel_index] : nullptr;
    if (p && p->in_use && p->state) {
        if (panel_is_chcli(p))
            number = ((chcli_state*)p->state)->window_number;
        else if (panel_is_bufftable(p))
            number = ((bufftable_state*)p->state)->window_number;
    }
    cs_leave(&r->lock);
    return number;
}

static int window_number_cmp(const void* pa, const void* pb)
{
    u32 a = **(const u32* const*)pa, b = **(const u32* const*)pb;
    int c = cmp_asc_u64(panel_window_number(a), panel_window_number(b));
    return c ? c : cmp_asc_u64(a, b);
}

int bufftable_list_cmp(const void* a, const void* b)
{
    return window_number_cmp(a, b);
}

int chcli_list_cmp(const void* a, const void* b)
{
    return window_number_cmp(a, b);
}

// ---- kinds -------------------------------------------------------------------------------

bool panel_is_chcli(const panel* p)
{
    return p->draw == chcli_draw;
}

bool panel_is_bufftable(const panel* p)
{
    return p->draw == bufftable_draw;
}

static bool area_shown(const panel* p)
{
    const u8* v = (const u8*)&p->visible;
    return (v[PANEL_VISIBLE_PVE_SHIFT / 8] && g_combat.map_pve) || (v[PANEL_VISIBLE_WVW_SHIFT / 8] && g_combat.map_wvw);
}

bool chcli_is_shown(const panel* p)
{
    return area_shown(p);
}

bool bufftable_is_shown(const panel* p)
{
    return area_shown(p);
}
