// The scripted world of the combat benchmarks: a squad of players P0..Pn-1
// (P0 the own player, subgroups 1 to 10) against hostile targets T0..Tm-1
// of the given health, all entering combat at once, with the three skills
// the event mixes use (Might, Bleeding, Fireball).
#pragma once

#include "runtime/types.h"

#include <string>

inline std::string bench_squad_script(u32 squad, u32 targets, u64 target_health)
{
    std::string text = "skill 740 boon Might\nskill 736 condition Bleeding\nskill 5492 plain Fireball\n";
    for (u32 i = 0; i < squad; i++)
        text += "player P" + std::to_string(i) + (i == 0 ? " self" : "") + " squad " + std::to_string(1 + i % 10) +
                " at " + std::to_string(10 * i) + " 0 0\n";
    for (u32 i = 0; i < targets; i++)
        text += "npc T" + std::to_string(i) + " species " + std::to_string(20000 + i) + " hostile health " +
                std::to_string(target_health) + " at " + std::to_string(300 + 10 * i) + " 300 0\n";
    text += "at 0 enter";
    for (u32 i = 0; i < squad; i++)
        text += " P" + std::to_string(i);
    for (u32 i = 0; i < targets; i++)
        text += " T" + std::to_string(i);
    return text + "\n";
}
