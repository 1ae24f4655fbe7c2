// Caps on the counts the system reads from game memory. A count comes from
// an object the game may be changing or freeing, so a walk never trusts it
// beyond these: a larger count reads the cap. Each cap is far above what
// the game's own data holds.
#pragma once

// Attribute pairs of one stat set.
#define GAME_STAT_PAIRS_MAX 64
// Entries of an item's entry list, of one build list, and the nine single
// entries plus three lists of a build.
#define GAME_ENTRY_LIST_MAX 64
#define GAME_BUILD_LIST_MAX 64
// Facts and traited facts of one skill.
#define GAME_FACTS_MAX 256
#define GAME_TRAITED_FACTS_MAX 64
// Attribute conversion records of one trait.
#define GAME_CONVERSIONS_MAX 64
// Tiers of one upgrade.
#define GAME_UPGRADE_TIERS_MAX 16
// Members of the squad object's member array (a squad holds 50).
#define GAME_SQUAD_MEMBERS_MAX 64
// Characters of a traited fact's name that are read.
#define GAME_FACT_NAME_CHARS 64
