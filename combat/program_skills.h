// The program-defined skill ids: they stand in for the skill of an event
// whose game message names none, or that has no game skill at all. The
// skill table names them from the UI string table (content_tables.cpp).
#pragma once

#define SKILL_PROGRAM_DODGE 23275
#define SKILL_PROGRAM_BREAKBAR 23276
#define SKILL_PROGRAM_SELF_CAST_A 23277     // "Self Cast OnActivate"
#define SKILL_PROGRAM_ENEMY_CAST_A 23278    // "Enemy Cast OnActivate"
#define SKILL_PROGRAM_SELF_CAST_B 23279
#define SKILL_PROGRAM_ENEMY_CAST_B 23280
#define SKILL_PROGRAM_SELF_CAST_C 23281
#define SKILL_PROGRAM_ENEMY_CAST_C 23282
#define SKILL_PROGRAM_WEAPON_DRAW 23284
#define SKILL_PROGRAM_WEAPON_STOW 23285
#define SKILL_PROGRAM_BLOCK 23286
#define SKILL_PROGRAM_DAMAGE 23287
#define SKILL_PROGRAM_KILL 23288
#define SKILL_PROGRAM_DOWN 23289
#define SKILL_PROGRAM_EVADE 23290
#define SKILL_PROGRAM_INTERRUPT 23291
#define SKILL_PROGRAM_ABSORB 23292
#define SKILL_PROGRAM_MISS 23293
#define SKILL_PROGRAM_KNOCKDOWN 23294
#define SKILL_PROGRAM_KNOCKBACK 23295
#define SKILL_PROGRAM_FLOAT 23296
#define SKILL_PROGRAM_LAUNCH 23297
#define SKILL_PROGRAM_WATER_FLOAT 23298
// 23299, the crowd-control hit without cast, is the producers'
// (SKILL_CROWD_CONTROL_HIT, combat/event_producers.h).
