// The set-up the window benchmarks share: the product's start-up over the
// fake game with default settings, a headless ImGui on the counted heap,
// and the agents of a squad world. Header-only: every benchmark is one
// program of its own.
#pragma once

#include "combat/agent.h"
#include "combat/agent_helpers.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/skill_table.h"
#include "fake_game/fake_world.h"
#include "fake_game/fake_world_agents.h"
#include "runtime/dll_state.h"
#include "runtime/lang.h"
#include "runtime/memory.h"
#include "runtime/pool.h"
#include "runtime/settings.h"
#include "stats/agent_stats.h"
#include "system/system_start.h"
#include "ui/appearance.h"
#include "ui/window_data.h"

#include <imgui.h>

#include <cstdio>

// The main settings as a fresh install has them, read from a temporary ini
// that only turns the version check off (a benchmark makes no requests).
// prefix names the temporary file (three letters).
inline void bench_settings_default(const wchar_t* prefix)
{
    wchar_t dir[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, prefix, 0, file);
    WritePrivateProfileStringW(L"session", L"check_version3", L"0", file);
    settings_load_main(file);
    DeleteFileW(file);
}

// The start-up of a window benchmark: the DLL's state, the default
// settings, the global objects, the fake game with its agents and its clock
// at clock_start, window-data passes without their sleeps, the history
// kinds and a skill table of skills rows.
inline void bench_windows_begin(const wchar_t* ini_prefix, u32 clock_start, u32 skills)
{
    dll_entry_attach(GetModuleHandleW(nullptr));
    bench_settings_default(ini_prefix);
    system_objects_init();
    fake_game_begin();
    fake_agents_begin();
    fake_clock_start(clock_start);
    window_data_sleeps = 0;
    history_kinds_fill(&g_combat);
    g_combat.skills = skill_table_alloc(skills);
    g_combat.skill_count = skills;
}

inline void* bench_imgui_alloc(size_t bytes, void*)
{
    return mem_alloc(bytes);
}

inline void bench_imgui_free(void* block, void*)
{
    mem_free(block);
}

// A headless ImGui context of width by height with its allocations on
// mem_alloc (counted, as in the product), its fonts built, no ini file, and
// the default language and appearance (whose style lives in the context).
inline void bench_imgui_begin(f32 width, f32 height)
{
    ImGui::SetAllocatorFunctions(bench_imgui_alloc, bench_imgui_free, nullptr);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    lang_defaults();
    settings_load_appearance(nullptr, 1);
}

// Agent i of a squad world, in combat with hits: with player a squad
// member in subgroup i / 5 + 1, else an NPC of the species. With own it is
// the own character.
inline agent* bench_agent_add(u32 i, bool player, u16 species, bool own = false)
{
    fake_agent* f = fake_agent_make((u16)(100 + i), player ? AGENT_KIND_PLAYER : AGENT_KIND_NPC);
    if (own)
        fake_agent_flags(f, CHARACTER_FLAG_OWN);
    agent* a = fake_agent_add(f);
    a->in_combat = 1;
    a->fight_has_hits = 1;
    if (player) {
        a->kind = AGENT_KIND_PLAYER;
        a->in_squad = 1;
        a->subgroup = (u16)(i / 5 + 1);
    } else {
        a->kind = AGENT_KIND_NPC;
        a->species = species;
    }
    return a;
}

// A strike of the squad player on the NPC near the squad, as the fights of
// the window benchmarks are made of.
inline void bench_strike(combat_event* e, const agent* player, const agent* npc, u64 time, u32 skill, i32 value)
{
    *e = {};
    e->time = time;
    e->all_near = 1;
    e->squad_involved = 1;
    e->src = player->serial;
    e->dst = npc->serial;
    e->src_kind = AGENT_KIND_PLAYER;
    e->dst_kind = AGENT_KIND_NPC;
    e->kind_mask = KIND_MASK_SRC_PLAYER | KIND_MASK_DST_NPC;
    e->attitude = ATTITUDE_FOE;
    e->category = CATEGORY_DIRECT_HIT;
    e->skill_id = skill;
    e->value = value;
}

// The strike turned into an application of the boon skill to the ally,
// its shield flag set as every boon of these fights has it.
inline void bench_boon(combat_event* e, const agent* ally, u32 skill, i32 value)
{
    e->category = CATEGORY_BUFF_APPLY;
    e->buff = 1;
    e->attitude = ATTITUDE_FRIEND;
    e->skill_id = skill;
    e->value = value;
    e->dst = ally->serial;
    e->dst_kind = AGENT_KIND_PLAYER;
    e->kind_mask = KIND_MASK_SRC_PLAYER | KIND_MASK_DST_PLAYER;
    e->shield = 1;
}

// One event per squad player at the world's next time step, made by make
// (world, player, step index, time, event): into the fight's list that the
// graphs read and, oriented for the player, into the player's own; then the
// step moves on by spacing_ms. World has squad[], next_time and next_index.
template <typename World>
void bench_append_step(World& w, void (*make)(World&, u32, u32, u64, combat_event*), u32 spacing_ms)
{
    combat_event e;
    for (u32 p = 0; p < sizeof w.squad / sizeof w.squad[0]; p++) {
        make(w, p, w.next_index, w.next_time, &e);
        pool_add(g_combat.fight_events, &e);
        event_orient_for_agent(w.squad[p], &e);
        pool_add(w.squad[p]->events, &e);
        w.squad[p]->combat_last = w.next_time;
    }
    w.next_index++;
    w.next_time += spacing_ms;
}

// The processor count the figures are reported with.
inline unsigned long bench_processors()
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return (unsigned long)si.dwNumberOfProcessors;
}
