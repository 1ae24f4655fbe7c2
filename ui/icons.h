// Profession and specialisation names and icons. Agent rows show a player's
// profession, or the elite specialisation the player uses, as a
// three-letter abbreviation (a UI text, so the language file can change
// it) and as a small icon: a PNG of the add-on folder's icons\ folder, else
// the DLL's built-in resource of type "PNG". The icons are decoded once, on
// the first frame that can hold them, into Direct3D 11 textures that ImGui
// draws through their views. Ids are the game's.
#pragma once

#include "runtime/types.h"

struct core;
struct ID3D11ShaderResourceView;

#define PROFESSION_COUNT 9
#define ELITES_PER_PROFESSION 3
#define ICON_COUNT (PROFESSION_COUNT * (1 + ELITES_PER_PROFESSION))
// Slot 10 + s holds specialisation s's icon; the table has bound + 11 slots.
#define ICON_ELITE_SLOT_BASE 10
#define ICON_TABLE_EXTRA_SLOTS 11
// The largest icon decoded: 512 × 512 BGRA pixels, 1 MiB.
#define ICON_MAX_SIDE 512
// What a profession that matches nothing shows.
#define PROFESSION_UNKNOWN_TEXT "???"

struct profession_elite {
    u32 specialisation;
    u32 text_id;
};
// One row per profession 1 to 9: the core abbreviation, then the three
// elite specialisations.
struct profession_row {
    u32 profession;
    u32 text_id;
    profession_elite elites[ELITES_PER_PROFESSION];
};
extern const profession_row profession_rows[PROFESSION_COUNT];

// One icon: the file and resource name, the resource id and the slot.
struct icon_row {
    const char* name;
    u32 resource_id;
    u32 slot;
};
// The 36 icons in load order: per profession its core, then its elites.
extern const icon_row icon_rows[ICON_COUNT];

// The abbreviation: the professions 1 to 9 in order; an elite of profession
// k matches first; then, when k is the profession asked for, k's core text
// for specialisation 0 and "???" otherwise. Nothing matching: "???".
const char* prof_abbrev(u32 profession, u32 specialisation, const char* const* texts);
// The view by the same walk: slot 10 + s for an elite, slot k for a core
// profession; null where prof_abbrev gives "???", for a specialisation past
// the bound, and while the table is not loaded.
ID3D11ShaderResourceView* prof_icon(u32 profession, u32 specialisation);

// Loads one icon into the slot: "%s\icons\%s.png" of the add-on folder, else
// (resource id not 0) the DLL's "PNG" resource of that id. Nothing is
// reported: a failure at any step leaves the slot null. Render thread.
void core_load_icon(core* c, u32 resource_id, u32 slot, const char* name);
// Allocates the table with bound + 11 null slots and loads the 36 icons.
void icons_load_all(core* c, u32 bound);
// The slots the table was allocated with; 0 before icons_load_all.
u32 icons_slot_count();
